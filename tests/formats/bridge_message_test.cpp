/*
 * Feeds JSON texts to parseBridgeMessage and inspects the BridgeMessage it fills, mostly through
 * readMessage, which supplies a buffer of the exact size. The tables cover plain strings and
 * numbers, the diagnostic command derived from the type, feed masks, nested objects and overall
 * syntax. Repeated keys are a recurring theme: depending on the key, a later value replaces the
 * earlier one, adds to it or leaves it alone. Another is whether a value of the wrong kind is
 * skipped or fails the whole message. Each parse starts from a fresh message, because values
 * accumulate in the record.
 */
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "formats/bridge_message.h"
#include "formats/json_reader.h"
#include "support/case_name.h"
#include "test_support.h"

namespace tevlo::test::formats
{
namespace
{

// Exactly the text's bytes, so a reader looking past the length trips ASan.
bool readMessage (const std::string& text, BridgeMessage& m)
{
    // The buffer ends with this call, so callers examine the message after the text it was read
    // from is gone.
    ExactBuffer buf (text);
    return parseBridgeMessage (buf.data (), buf.size (), m);
}

TEST (BridgeMessageReading, EmptyObjectKeepsEveryDefault)
{
    BridgeMessage m;
    // All four JSON white space characters appear before the object, and blanks inside and after
    // it are accepted too.
    ASSERT_TRUE (readMessage (" \t\r\n{ }\n ", m));
    EXPECT_TRUE (m.type.empty ());
    EXPECT_EQ (m.diagCommand, kDiagCommandNone);
    EXPECT_FALSE (m.hasValue);
    EXPECT_FALSE (m.hasState);
    EXPECT_FALSE (m.hasMap);
    EXPECT_FALSE (m.hasPads);
    // The default is -1 and not 0, so a message without a variation can be told apart from one
    // that names variation 0.
    EXPECT_EQ (m.state.variation, -1);
    EXPECT_EQ (m.map.count, 0u);
    EXPECT_EQ (m.feeds, 0u);
    EXPECT_TRUE (m.stimulusKind.empty ());
    // Several stimulus defaults are not zero. A message that leaves these members out still
    // carries 440 Hz, 4/4 and 65536 samples, while kind and amplitude start at zero.
    EXPECT_EQ (m.stimulus.frequencyHz, 440.0);
    EXPECT_EQ (m.stimulus.numerator, 4);
    EXPECT_EQ (m.stimulus.denominator, 4);
    EXPECT_EQ (m.stimulus.lengthSamples, 65536u);
    EXPECT_EQ (m.stimulus.kind, 0u);
    EXPECT_EQ (m.stimulus.amplitude, 0.0);
}

// The member pointer ties a JSON key to the field it must fill, so one test body serves the whole
// table.
struct StringKey
{
    const char* key;
    std::string BridgeMessage::*field;
};

class BridgeMessageStringKeys : public ::testing::TestWithParam<StringKey>
{
};

TEST_P (BridgeMessageStringKeys, StoreTheLaterStringAndRefuseOtherKinds)
{
    const StringKey& c = GetParam ();
    const std::string key = std::string ("\"") + c.key + "\":";
    BridgeMessage m;
    // The key occurs twice in one object and the second string wins. Its escaped quote must be
    // decoded, leaving the three characters a, quote, b.
    ASSERT_TRUE (readMessage ("{" + key + "\"first\"," + key + "\"a\\\"b\"}", m));
    EXPECT_EQ (m.*c.field, "a\"b");

    // A value of another kind fails the whole message here, null included. That is stricter than
    // for state, map or pads, where such a value is skipped.
    for (const char* other : {"1", "null", "true", "{}", "[]"})
    {
        BridgeMessage bad;
        EXPECT_FALSE (readMessage ("{" + key + other + "}", bad)) << other;
    }
}

// The key doubles as the test name, so a key added here must consist of characters that GoogleTest
// accepts in names and must not repeat.
INSTANTIATE_TEST_SUITE_P (
    Table, BridgeMessageStringKeys,
    ::testing::Values (StringKey{"type", &BridgeMessage::type}, StringKey{"path", &BridgeMessage::path},
                       StringKey{"id", &BridgeMessage::id}, StringKey{"source", &BridgeMessage::source},
                       StringKey{"bankPath", &BridgeMessage::bankPath}, StringKey{"url", &BridgeMessage::url},
                       StringKey{"sha256", &BridgeMessage::sha256},
                       StringKey{"instrument", &BridgeMessage::instrument}),
    [] (const auto& info) { return std::string (info.param.key); });

// setsHasValue is true for the value key alone. The other numbers leave hasValue false, so their
// absence cannot be told from an explicit 0 by that flag.
struct NumberKey
{
    const char* key;
    double BridgeMessage::*field;
    bool setsHasValue;
};

class BridgeMessageNumberKeys : public ::testing::TestWithParam<NumberKey>
{
};

TEST_P (BridgeMessageNumberKeys, StoreTheNumberAsReadAndRefuseOtherKinds)
{
    const NumberKey& c = GetParam ();
    const std::string key = std::string ("\"") + c.key + "\":";
    BridgeMessage m;
    // Unclamped and unrounded: limits are the dispatcher's.
    ASSERT_TRUE (readMessage ("{" + key + "7," + key + " -123456.789e3 }", m));
    // -123456.789e3 equals -123456789, so sign, fraction and exponent are all honoured, the blank
    // before the number is skipped and the earlier 7 is replaced.
    EXPECT_EQ (m.*c.field, -123456789.0);
    EXPECT_EQ (m.hasValue, c.setsHasValue);

    // A quoted number is not converted, and a one-element array is not unwrapped.
    for (const char* other : {"\"5\"", "null", "true", "{}", "[1]", "x"})
    {
        BridgeMessage bad;
        EXPECT_FALSE (readMessage ("{" + key + other + "}", bad)) << other;
    }
}

TEST_P (BridgeMessageNumberKeys, IgnoreNonFiniteNumbers)
{
    const NumberKey& c = GetParam ();
    const std::string key = std::string ("\"") + c.key + "\":";
    // The words for NaN and infinity are accepted as numbers although strict JSON has none. 1e999
    // and -1e400 are well-formed but exceed the range of a double, so they end up in the same
    // group.
    for (const char* nonFinite : {"nan", "NaN", "inf", "-Infinity", "1e999", "-1e400"})
    {
        BridgeMessage absent;
        ASSERT_TRUE (readMessage ("{" + key + nonFinite + "}", absent)) << nonFinite;
        EXPECT_EQ (absent.*c.field, 0.0) << nonFinite;
        // Even the value key leaves the flag unset here: a number that was ignored counts as one
        // that was never sent.
        EXPECT_FALSE (absent.hasValue) << nonFinite;

        // An earlier finite value stays.
        BridgeMessage kept;
        ASSERT_TRUE (readMessage ("{" + key + "0.25," + key + nonFinite + "}", kept)) << nonFinite;
        EXPECT_EQ (kept.*c.field, 0.25) << nonFinite;
        // The flag comes from the 0.25 that was read first; the ignored number neither sets nor
        // clears it.
        EXPECT_EQ (kept.hasValue, c.setsHasValue) << nonFinite;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, BridgeMessageNumberKeys,
                          ::testing::Values (NumberKey{"value", &BridgeMessage::value, true},
                                             NumberKey{"note", &BridgeMessage::note, false},
                                             NumberKey{"velocity", &BridgeMessage::velocity, false},
                                             NumberKey{"hz", &BridgeMessage::hz, false}),
                          [] (const auto& info) { return std::string (info.param.key); });

struct CommandCase
{
    const char* type;
    std::uint8_t command;
};

class BridgeMessageCommands : public ::testing::TestWithParam<CommandCase>
{
};

// The command is not a JSON member of its own. Reading the type string sets it, so a dispatcher
// can switch on a small number.
TEST_P (BridgeMessageCommands, DeriveTheDiagnosticCommandFromTheExactType)
{
    BridgeMessage m;
    ASSERT_TRUE (readMessage (std::string ("{\"type\":\"") + GetParam ().type + "\"}", m));
    EXPECT_EQ (m.diagCommand, GetParam ().command);
}

// Matching is exact: a capital S or one trailing blank already gives no command. There is no name
// generator, so the cases are numbered, as dots and blanks are not allowed in GoogleTest names.
INSTANTIATE_TEST_SUITE_P (Table, BridgeMessageCommands,
                          ::testing::Values (CommandCase{"tevlo.diag.subscribe", kDiagCommandSubscribe},
                                             CommandCase{"tevlo.diag.unsubscribe", kDiagCommandUnsubscribe},
                                             CommandCase{"tevlo.diag.stimulus", kDiagCommandStimulus},
                                             CommandCase{"tevlo.diag.Subscribe", kDiagCommandNone},
                                             CommandCase{"tevlo.diag.subscribe ", kDiagCommandNone},
                                             CommandCase{"tevlo.ready", kDiagCommandNone},
                                             CommandCase{"", kDiagCommandNone}));

TEST (BridgeMessageReading, LaterTypeDecidesTheCommand)
{
    BridgeMessage m;
    // The second type must reset the command as well as replace the string; otherwise the message
    // would say ready and still act as a subscription.
    ASSERT_TRUE (readMessage ("{\"type\":\"tevlo.diag.subscribe\",\"type\":\"tevlo.ready\"}", m));
    EXPECT_EQ (m.type, "tevlo.ready");
    EXPECT_EQ (m.diagCommand, kDiagCommandNone);
}

struct FeedCase
{
    const char* name;
    std::uint32_t bit;
};

class DiagnosticFeedNames : public ::testing::TestWithParam<FeedCase>
{
};

TEST_P (DiagnosticFeedNames, MapToTheirBit)
{
    EXPECT_EQ (diagnosticFeedBit (GetParam ().name), GetParam ().bit);
}

// Each known feed owns one bit, from 1 up to 1024, so names combine with a bitwise or. Unknown
// names give 0, which adds nothing to a mask. Case matters, and a longer word such as hosts does
// not match by its prefix.
INSTANTIATE_TEST_SUITE_P (Table, DiagnosticFeedNames,
                          ::testing::Values (FeedCase{"host", 1}, FeedCase{"transport", 2},
                                             FeedCase{"midiIn", 4}, FeedCase{"midiOut", 8},
                                             FeedCase{"meters", 16}, FeedCase{"scope", 32},
                                             FeedCase{"lifecycle", 64}, FeedCase{"counters", 128},
                                             FeedCase{"params", 256}, FeedCase{"presets", 512},
                                             FeedCase{"clock", 1024}, FeedCase{"Host", 0},
                                             FeedCase{"midiin", 0}, FeedCase{"", 0}, FeedCase{"hosts", 0}));

TEST (DiagnosticFeedNames, ComparesEveryByteIncludingNul)
{
    // The explicit length 6 keeps the NUL and the x in the view. A comparison that stopped at the
    // NUL would see host and return its bit.
    EXPECT_EQ (diagnosticFeedBit (std::string_view ("host\0x", 6)), 0u);
}

// The check runs only after an expected success. It may be null when acceptance itself is the
// whole point, as in the case with 32 nested arrays.
struct MessageCase
{
    const char* name;
    std::string text;
    bool ok;
    std::function<void (const BridgeMessage&)> check;
};

class BridgeMessageMembers : public ::testing::TestWithParam<MessageCase>
{
};

TEST_P (BridgeMessageMembers, FollowTheMemberRules)
{
    const MessageCase& c = GetParam ();
    BridgeMessage m;
    // This must be the fatal form: when the outcome differs from the expected one, the test ends
    // before the check looks at a half-filled message.
    ASSERT_EQ (readMessage (c.text, m), c.ok) << c.text;
    if (c.ok && c.check)
        c.check (m);
}

// lifecycle is 64 and transport is 2, giving 66, while the unknown name adds nothing. A second
// feeds array adds to the first: 1 for host plus 1024 for clock is 1025. A feeds value that is no
// array is skipped, but a number inside the array fails the message.
INSTANTIATE_TEST_SUITE_P (
    Feeds, BridgeMessageMembers,
    ::testing::Values (MessageCase{"NamedFeedsOrTogether",
                                   "{\"feeds\":[\"lifecycle\",\"transport\",\"nosuch\"]}", true,
                                   [] (const BridgeMessage& m) { EXPECT_EQ (m.feeds, 66u); }},
                       MessageCase{"RepeatedFeedsAccumulate", "{\"feeds\":[\"host\"],\"feeds\":[\"clock\"]}",
                                   true, [] (const BridgeMessage& m) { EXPECT_EQ (m.feeds, 1025u); }},
                       MessageCase{"FeedNumberFails", "{\"feeds\":[\"host\",3]}", false, nullptr},
                       MessageCase{"FeedTrailingCommaFails", "{\"feeds\":[\"host\",]}", false, nullptr},
                       MessageCase{"FeedsOfOtherKindSkipped", "{\"feeds\":\"host\"}", true,
                                   [] (const BridgeMessage& m) { EXPECT_EQ (m.feeds, 0u); }},
                       MessageCase{"SubscribeHzStoredUnlimited",
                                   "{\"type\":\"tevlo.diag.subscribe\",\"feeds\":[],\"hz\":120}", true,
                                   [] (const BridgeMessage& m)
                                   {
                                       // The rate is kept as sent; reading the message puts no
                                       // upper bound on it.
                                       EXPECT_EQ (m.hz, 120.0);
                                       EXPECT_EQ (m.diagCommand, kDiagCommandSubscribe);
                                   }}),
    CaseName{});

// For these keys a value of the wrong kind is skipped and leaves the earlier contents alone, while
// a syntax error inside the nested value fails the whole message. Keys are case-sensitive, so Type
// counts as unknown and is skipped together with whatever its value contains.
INSTANTIATE_TEST_SUITE_P (
    Nested, BridgeMessageMembers,
    ::testing::Values (
        MessageCase{"StateObjectRead", "{\"state\":{\"params\":{\"band1.freq\":1000},\"variation\":2}}", true,
                    [] (const BridgeMessage& m)
                    {
                        EXPECT_TRUE (m.hasState);
                        // band1.freq occupies parameter slot 2 and band1.q slot 3. The present
                        // flag tells a parameter that was sent from one that was left out.
                        EXPECT_TRUE (m.state.present[2]);
                        EXPECT_EQ (m.state.params[2], 1000.0);
                        EXPECT_EQ (m.state.variation, 2);
                    }},
        MessageCase{"StateNullSkipped", "{\"state\":null}", true,
                    [] (const BridgeMessage& m) { EXPECT_FALSE (m.hasState); }},
        MessageCase{"BrokenStateFails", "{\"state\":{\"params\":{\"band1.freq\":}}}", false, nullptr},
        MessageCase{"RepeatedStateFillsOneRecord",
                    "{\"state\":{\"params\":{\"band1.freq\":100}},\"state\":{\"params\":{\"band1.q\":2}}}",
                    true,
                    [] (const BridgeMessage& m)
                    {
                        // The second state object does not clear the first: slot 2 from the
                        // earlier object is still present beside slot 3.
                        EXPECT_TRUE (m.state.present[2]);
                        EXPECT_TRUE (m.state.present[3]);
                    }},
        MessageCase{"MapWithoutBindingsLeavesNoMap", "{\"map\":{\"version\":1}}", true,
                    [] (const BridgeMessage& m)
                    {
                        // hasMap depends on bindings having been found, not on the map key having
                        // occurred, so an object with only a version leaves it false.
                        EXPECT_FALSE (m.hasMap);
                        EXPECT_EQ (m.map.count, 0u);
                    }},
        MessageCase{"MapObjectWithBindings", "{\"map\":{\"bindings\":[{\"cc\":7,\"path\":\"band1.gain\"}]}}",
                    true,
                    [] (const BridgeMessage& m)
                    {
                        EXPECT_TRUE (m.hasMap);
                        ASSERT_EQ (m.map.count, 1u);
                        EXPECT_EQ (m.map.bindings[0].cc, 7);
                    }},
        MessageCase{"MapBareArray",
                    "{\"map\":[{\"cc\":1,\"path\":\"band1.gain\"},{\"cc\":2,\"path\":\"band1.q\"}]}", true,
                    [] (const BridgeMessage& m)
                    {
                        // A bare array of bindings is taken just like an object that holds them
                        // under bindings.
                        EXPECT_TRUE (m.hasMap);
                        EXPECT_EQ (m.map.count, 2u);
                    }},
        MessageCase{"MapOfOtherKindKeepsEarlierMap",
                    "{\"map\":[{\"cc\":1,\"path\":\"band1.gain\"}],\"map\":null}", true,
                    [] (const BridgeMessage& m)
                    {
                        // A later null does not withdraw the map; the flag and the one binding
                        // both stay.
                        EXPECT_TRUE (m.hasMap);
                        EXPECT_EQ (m.map.count, 1u);
                    }},
        MessageCase{"BrokenMapFails", "{\"map\":[{\"cc\":}]}", false, nullptr},
        MessageCase{"PadsAddUp", "{\"pads\":{\"a\":{\"gain\":2}},\"pads\":{\"b\":{\"pan\":0.5}}}", true,
                    [] (const BridgeMessage& m)
                    {
                        EXPECT_TRUE (m.hasPads);
                        ASSERT_EQ (m.pads.size (), 2u);
                        // Pads from both objects share one list, in the order in which they were
                        // read.
                        EXPECT_EQ (m.pads.pads[0].key, "a");
                        EXPECT_EQ (m.pads.pads[1].key, "b");
                    }},
        MessageCase{"PadsOfOtherKindSkipped", "{\"pads\":[1]}", true,
                    [] (const BridgeMessage& m) { EXPECT_FALSE (m.hasPads); }},
        MessageCase{"BrokenPadsFail", "{\"pads\":{\"a\":{\"gain\":}}}", false, nullptr},
        MessageCase{
            "StimulusKindsJoin",
            "{\"stimulus\":{\"kind\":\"tone\",\"hz\":\"x\"},\"stimulus\":{\"level\":[1],\"kind\":\"burst\"}}",
            true,
            [] (const BridgeMessage& m)
            {
                // Unlike the top-level strings, a repeated kind is appended: tone followed by
                // burst gives toneburst.
                EXPECT_EQ (m.stimulusKind, "toneburst");
                EXPECT_EQ (m.hz, 0.0); // the stimulus's own members are not the message's
                // Neither hz nor level reaches the stimulus record. Their values are skipped
                // whatever their kind, so the string in hz does no harm here, although a top-level
                // hz would fail on it.
                EXPECT_EQ (m.stimulus.frequencyHz, 440.0);
            }},
        MessageCase{"StimulusKindNumberFails", "{\"stimulus\":{\"kind\":1}}", false, nullptr},
        MessageCase{"StimulusOfOtherKindSkipped", "{\"stimulus\":\"tone\"}", true,
                    [] (const BridgeMessage& m) { EXPECT_TRUE (m.stimulusKind.empty ()); }},
        MessageCase{"UnknownKeysSkipped",
                    "{\"Type\":\"x\",\"extra\":{\"a\":[1,{\"b\":null}]},\"type\":\"tevlo.ready\"}", true,
                    [] (const BridgeMessage& m) { EXPECT_EQ (m.type, "tevlo.ready"); }}),
    CaseName{});

// Builds arrays nested to the given depth, for example [[]] for 2, to probe the nesting limit from
// both sides.
std::string nestedArrays (int depth)
{
    return std::string (static_cast<std::size_t> (depth), '[') +
           std::string (static_cast<std::size_t> (depth), ']');
}

// The text must be exactly one object, with nothing but JSON white space around it. The NUL case
// passes its length of 3, since the string would otherwise end before the NUL and be a valid empty
// object. Under the key x, 32 nested arrays are still accepted and 33 are refused, even though the
// value itself is unwanted.
INSTANTIATE_TEST_SUITE_P (
    Syntax, BridgeMessageMembers,
    ::testing::Values (MessageCase{"EmptyTextFails", "", false, nullptr},
                       MessageCase{"WhiteSpaceOnlyFails", " \n", false, nullptr},
                       MessageCase{"ArrayFails", "[]", false, nullptr},
                       MessageCase{"StringFails", "\"tevlo.ready\"", false, nullptr},
                       MessageCase{"NullFails", "null", false, nullptr},
                       MessageCase{"SecondObjectFails", "{\"type\":\"a\"}{\"type\":\"b\"}", false, nullptr},
                       MessageCase{"TrailingByteFails", "{}x", false, nullptr},
                       MessageCase{"TrailingNulFails", std::string ("{}\0", 3), false, nullptr},
                       MessageCase{"FormFeedBeforeFails", "\f{}", false, nullptr},
                       MessageCase{"TrailingCommaFails", "{\"type\":\"a\",}", false, nullptr},
                       MessageCase{"MissingColonFails", "{\"type\" \"a\"}", false, nullptr},
                       MessageCase{"NonStringKeyFails", "{type:\"a\"}", false, nullptr},
                       MessageCase{"UnclosedObjectFails", "{\"type\":\"a\"", false, nullptr},
                       MessageCase{"Nesting32Accepted", "{\"x\":" + nestedArrays (32) + "}", true, nullptr},
                       MessageCase{"Nesting33Fails", "{\"x\":" + nestedArrays (33) + "}", false, nullptr}),
    CaseName{});

TEST (BridgeMessageReading, NeverReadsPastTheGivenLength)
{
    // The final brace closes the outer object, so every shorter prefix is unfinished. Strings, a
    // number, an array and nested objects are included so that the cuts fall inside each of them.
    const std::string full =
        "{\"type\":\"tevlo.setParam\",\"path\":\"band1.freq\",\"value\":1000,\"feeds\":[\"host\"],"
        "\"state\":{\"params\":{\"band1.q\":2}},\"stimulus\":{\"kind\":\"tone\"}}";
    BridgeMessage whole;
    ASSERT_TRUE (readMessage (full, whole));
    EXPECT_EQ (whole.value, 1000.0);
    // Every cut of the message is incomplete and fails, from its exact buffer.
    for (std::size_t n = 0; n < full.size (); ++n)
    {
        BridgeMessage m;
        EXPECT_FALSE (readMessage (full.substr (0, n), m)) << n;
    }
    // Bytes beyond the length do not count.
    const std::string padded = "{\"value\":12}trailing";
    BridgeMessage m;
    // The object {"value":12} is exactly 12 bytes long, so the parse ends at its brace and never
    // meets the word after it.
    ASSERT_TRUE (parseBridgeMessage (padded.data (), 12, m));
    EXPECT_EQ (m.value, 12.0);
    // A number cut by the end is read from the bytes before it only.
    BridgeMessage cut;
    // Ten bytes end after the digit 1. The object is then unclosed and the parse fails, even
    // though 2} follows in memory.
    EXPECT_FALSE (parseBridgeMessage ("{\"value\":12}", 10, cut));
}

TEST (BridgeMessageReading, NullTextIsNoMessage)
{
    BridgeMessage m;
    // A null pointer with length zero is treated like empty text: it is refused without being
    // read.
    EXPECT_FALSE (parseBridgeMessage (nullptr, 0, m));
}

TEST (BridgeMessageReading, FeedArrayReaderAddsToTheMaskItIsGiven)
{
    const std::string text = "[\"scope\",\"meters\"]";
    Reader r (text.data (), text.size ());
    // The mask starts with a bit that the array does not name, which shows that the reader adds
    // bits instead of assigning a new mask.
    std::uint32_t mask = kDiagFeedHost;
    ASSERT_TRUE (parseDiagnosticFeedArray (r, mask));
    EXPECT_EQ (mask, kDiagFeedHost | kDiagFeedScope | kDiagFeedMeters);
    // The reader must stop right after the closing bracket, because a caller goes on reading the
    // enclosing object from there.
    EXPECT_EQ (r.cur, r.end);
}

} // namespace
} // namespace tevlo::test::formats
