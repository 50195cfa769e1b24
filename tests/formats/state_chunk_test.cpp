/*
 * Pins down the JSON text of a saved plugin state, in both directions. Writer tests build the
 * optional parts by hand, call writeStateJson and compare the text, while reader tests feed small
 * documents through readState and inspect the StateChunk. The reading tables separate three
 * outcomes: a value that is taken, one that is ignored while the read succeeds, and one that fails
 * the whole document. Round-trip tests join both directions with the writeChunk and canonicalChunk
 * helpers, and the lookup tests cover the name tables for bank sources and zone programs.
 */
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "formats/base64.h"
#include "formats/json_reader.h"
#include "formats/state_chunk.h"
#include "support/case_name.h"
#include "support/state_chunk_roundtrip.h"
#include "test_support.h"

namespace tevlo::test::formats
{
namespace
{

using test::isStrictJson;

// Does not reset chunk. Callers pass a fresh one, so what they find in it comes from this text or
// from the chunk's initial values.
bool readState (const std::string& text, StateChunk& chunk)
{
    ExactBuffer buf (text);
    return parseStateJson (buf.data (), buf.size (), chunk);
}

// The parameter is a reference to an array, so the length is part of its type and an array of
// another size does not compile.
void defaultPlainValues (double (&params)[TEVLO_PARAM_COUNT])
{
    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
        params[i] = TEVLO_PARAMS[i].defaultPlain;
}

// Serves as the writer's expected output and as the reader's input. Its order is the parameter
// order the tests index by: five fields per band, so band b (from 1) starts at 5 * (b - 1).
// band1.freq is 2, band2.gain is 9, band5.enabled is 20, and output.gain comes last at 30. A
// changed default, name or order in TEVLO_PARAMS has to be matched here.
const char* const kDefaultStateText =
    "{\"params\":{\"band1.enabled\":1,\"band1.type\":3,\"band1.freq\":30,\"band1.q\":0.7071,\"band1.gain\":0,"
    "\"band2.enabled\":1,\"band2.type\":1,\"band2.freq\":120,\"band2.q\":0.7071,\"band2.gain\":0,"
    "\"band3.enabled\":1,\"band3.type\":0,\"band3.freq\":500,\"band3.q\":1,\"band3.gain\":0,"
    "\"band4.enabled\":1,\"band4.type\":0,\"band4.freq\":2000,\"band4.q\":1,\"band4.gain\":0,"
    "\"band5.enabled\":0,\"band5.type\":2,\"band5.freq\":8000,\"band5.q\":0.7071,\"band5.gain\":0,"
    "\"band6.enabled\":0,\"band6.type\":4,\"band6.freq\":18000,\"band6.q\":0.7071,\"band6.gain\":0,"
    "\"output.gain\":0},\"variation\":16}";

TEST (StateChunkWriting, DefaultStateText)
{
    double params[TEVLO_PARAM_COUNT];
    defaultPlainValues (params);
    // Null pointers and zero codes leave their members out, so only params and variation remain.
    const std::string text = writeStateJson (params, 16, nullptr, 0, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ (text, kDefaultStateText);
    EXPECT_TRUE (isStrictJson (text));
}

TEST (StateChunkWriting, DefaultStateRoundTrips)
{
    StateChunk chunk;
    ASSERT_TRUE (readState (kDefaultStateText, chunk));
    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
    {
        // The value alone would not prove that the parameter was read; the present flag does.
        EXPECT_TRUE (chunk.present[i]) << i;
        EXPECT_EQ (chunk.params[i], TEVLO_PARAMS[i].defaultPlain) << i;
    }
    EXPECT_EQ (chunk.variation, 16);
    EXPECT_FALSE (chunk.hasCcMap);
    EXPECT_FALSE (chunk.hasPads);
    EXPECT_FALSE (chunk.hasBankRef);
    EXPECT_FALSE (chunk.hasAuthored);
    // Writing the chunk again must give the same bytes, not merely equal values.
    EXPECT_EQ (test::writeChunk (chunk), kDefaultStateText);
}

// Fills each optional argument once, so the expected tail fixes the order of the members as well
// as their form.
TEST (StateChunkWriting, EveryMemberInOrder)
{
    double params[TEVLO_PARAM_COUNT];
    defaultPlainValues (params);
    // Index 30 is output.gain, the last parameter, so the changed value falls inside the compared
    // tail.
    params[30] = -1.5;
    CcMap map;
    map.count = 1;
    map.bindings[0].paramIndex = 30;
    map.bindings[0].cc = 7;
    SamplerPadOverrides pads;
    SamplerPadOverride pad;
    pad.key = "36";
    // Bit 4 selects gain, the one field of this pad that reaches the text.
    pad.mask = 4;
    pad.gain = 2;
    pads.pads.push_back (pad);
    BankStateRefOut bank;
    bank.bankId = "kit";
    bank.bankVersion = "1.2";
    bank.sha256 = "ab";
    bank.locator = "/banks/kit";
    bank.source = "user-folder";
    bank.instrumentId = "drums";
    bank.presetId = "p1";
    // These three bytes are "aGkh" in base64, which needs no padding.
    const std::uint8_t bytes[] = {'h', 'i', '!'};
    // The fields are data, size and version; the 2 comes out as "v":2.
    AuthoredStateOut authored{bytes, 3, 2};
    const std::string text =
        writeStateJson (params, 0, &map, SAMPLER_ASSET_MOVED_IN_MEMORY, 3, &bank, &pads, &authored);
    // Starts at the last parameter, because the ones before it hold the defaults already covered
    // by DefaultStateText. Zone program 3 is written by name, together with two fixed members for
    // the ABI and its version.
    const std::string tail =
        "\"output.gain\":-1.5},\"variation\":0,"
        "\"ccMap\":{\"version\":1,\"bindings\":[{\"cc\":7,\"path\":\"output.gain\"}]},"
        "\"samplerAssetFault\":\"moved-in-memory-asset\","
        "\"samplerZoneAbi\":\"tevlo-dual-stack-sampler/zone-layer/v1\",\"samplerZoneVersion\":1,"
        "\"samplerZoneProgram\":\"velocity-round-robin\","
        "\"sampler\":{\"v\":1,\"pads\":{\"36\":{\"gain\":2}}},"
        "\"bank\":{\"version\":1,\"id\":\"kit\",\"bankVersion\":\"1.2\",\"sha256\":\"ab\",\"locator\":\"/"
        "banks/kit\","
        "\"source\":\"user-folder\",\"instrument\":\"drums\",\"presetId\":\"p1\"},"
        "\"authoredState\":{\"v\":2,\"bytes\":\"aGkh\"}}";
    // Without this check a text shorter than the tail would make the subtraction wrap around and
    // substr throw.
    ASSERT_GE (text.size (), tail.size ());
    EXPECT_EQ (text.substr (text.size () - tail.size ()), tail);
    EXPECT_TRUE (isStrictJson (text));

    StateChunk chunk;
    ASSERT_TRUE (readState (text, chunk));
    // An empty difference means the chunk is already in canonical form, so writing it again can
    // reproduce the text exactly.
    EXPECT_EQ (test::chunkDifference (test::canonicalChunk (chunk), chunk), "");
    EXPECT_EQ (test::writeChunk (chunk), text);
}

struct WriterCase
{
    const char* name;
    // A function rather than a finished string, so that the structs a case passes by pointer live
    // in its own body until the write has returned.
    std::function<std::string ()> write;
    std::string expectedTail; // the text after the params object
};

class StateChunkWriterRules : public ::testing::TestWithParam<WriterCase>
{
};

// The params object holds plain numbers and no nested object, so the first closing brace in the
// text is its end. What follows is the optional members and the brace that closes the document;
// with nothing optional, that is just "}".
TEST_P (StateChunkWriterRules, OptionalMembers)
{
    const std::string text = GetParam ().write ();
    EXPECT_TRUE (isStrictJson (text)) << text;
    const std::size_t end = text.find ('}');
    ASSERT_NE (end, std::string::npos);
    EXPECT_EQ (text.substr (end + 1), GetParam ().expectedTail);
}

// Fixes the parameters at their defaults and passes no cc map, so a case names only what it is
// about. A variation of -1 leaves that member out.
std::string writeWith (std::int32_t variation, SamplerAssetDiagnostic fault, SamplerZoneProgram program,
                       const BankStateRefOut* bank = nullptr, const SamplerPadOverrides* pads = nullptr,
                       const AuthoredStateOut* authored = nullptr)
{
    double params[TEVLO_PARAM_COUNT];
    defaultPlainValues (params);
    return writeStateJson (params, variation, nullptr, fault, program, bank, pads, authored);
}

// A null source lets the writer choose its default. The empty bankVersion does not show up in the
// expected texts, so an empty string counts as not given.
BankStateRefOut bankRef (const char* id, const char* source = nullptr)
{
    BankStateRefOut b;
    b.bankId = id;
    b.source = source;
    b.bankVersion = "";
    return b;
}

// Zone program 0 and fault 0 write nothing, but a non-zero code that is unknown still writes its
// member: program 9 gets the name of program 0, and fault 7 becomes "none". For a bank the id
// decides, and for authored bytes both a pointer and a size are needed.
INSTANTIATE_TEST_SUITE_P (
    Table, StateChunkWriterRules,
    ::testing::Values (
        WriterCase{"NothingOptional", [] { return writeWith (-1, 0, 0); }, "}"},
        WriterCase{"ZoneProgramAboveSevenIsLegacy", [] { return writeWith (-1, 0, 9); },
                   ",\"samplerZoneAbi\":\"tevlo-dual-stack-sampler/zone-layer/v1\",\"samplerZoneVersion\":1,"
                   "\"samplerZoneProgram\":\"legacy-single-zone\"}"},
        WriterCase{"UnknownFaultIsNone", [] { return writeWith (-1, 7, 0); },
                   ",\"samplerAssetFault\":\"none\"}"},
        WriterCase{"BankWithEmptyIdLeftOut",
                   []
                   {
                       BankStateRefOut b = bankRef ("");
                       // A locator does not rescue a bank without an id; the whole member is left
                       // out.
                       b.locator = "/x";
                       return writeWith (-1, 0, 0, &b);
                   },
                   "}"},
        WriterCase{"BankWithNullIdLeftOut",
                   []
                   {
                       BankStateRefOut b;
                       return writeWith (-1, 0, 0, &b);
                   },
                   "}"},
        WriterCase{"BankSourceDefaultsToEmbedded",
                   []
                   {
                       BankStateRefOut b = bankRef ("a");
                       return writeWith (-1, 0, 0, &b);
                   },
                   ",\"bank\":{\"version\":1,\"id\":\"a\",\"source\":\"embedded\"}}"},
        WriterCase{"BankStringsEscaped",
                   []
                   {
                       BankStateRefOut b = bankRef ("a\"\x01\n", "x\\y");
                       return writeWith (-1, 0, 0, &b);
                   },
                   ",\"bank\":{\"version\":1,\"id\":\"a\\\"\\u0001\\n\",\"source\":\"x\\\\y\"}}"},
        WriterCase{"EmptyPadListLeftOut",
                   []
                   {
                       SamplerPadOverrides p;
                       return writeWith (-1, 0, 0, nullptr, &p);
                   },
                   "}"},
        WriterCase{"PadsWithOnlyEmptyKeysStillWriteTheMember",
                   []
                   {
                       SamplerPadOverrides p;
                       // The list is not empty, so the sampler member is written. Its single pad
                       // has an empty key and is skipped, which leaves "pads":{}.
                       p.pads.resize (1);
                       p.pads[0].mask = 4;
                       return writeWith (-1, 0, 0, nullptr, &p);
                   },
                   ",\"sampler\":{\"v\":1,\"pads\":{}}}"},
        WriterCase{"AuthoredWithoutBytesLeftOut",
                   []
                   {
                       const std::uint8_t b = 1;
                       // The pointer is valid but the size is 0, the reverse of the null-data case
                       // below.
                       AuthoredStateOut a{&b, 0, 3};
                       return writeWith (-1, 0, 0, nullptr, nullptr, &a);
                   },
                   "}"},
        WriterCase{"AuthoredWithNullDataLeftOut",
                   []
                   {
                       AuthoredStateOut a{nullptr, 5, 3};
                       return writeWith (-1, 0, 0, nullptr, nullptr, &a);
                   },
                   "}"}),
    CaseName{});

// JSON has no infinity or NaN, so the writer uses null, and the reader treats null as no value.
// The parameter therefore comes back as absent and not as some number.
TEST (StateChunkWriting, NonFiniteValueIsNullAndComesBackAbsent)
{
    double params[TEVLO_PARAM_COUNT];
    defaultPlainValues (params);
    params[2] = std::numeric_limits<double>::infinity ();
    params[3] = std::numeric_limits<double>::quiet_NaN ();
    const std::string text = writeStateJson (params, -1, nullptr, 0, 0, nullptr, nullptr, nullptr);
    EXPECT_NE (text.find ("\"band1.freq\":null,\"band1.q\":null,"), std::string::npos);
    EXPECT_TRUE (isStrictJson (text));
    StateChunk chunk;
    ASSERT_TRUE (readState (text, chunk));
    EXPECT_FALSE (chunk.present[2]);
    EXPECT_FALSE (chunk.present[3]);
    // The neighbour after the two nulls is still read.
    EXPECT_TRUE (chunk.present[4]);
}

// ------------------------------------------------------------ reading rules

struct ReadCase
{
    const char* name;
    std::string text;
    bool ok;
    // Null in failing cases, and also where it is enough that the document is accepted.
    std::function<void (const StateChunk&)> check;
};

class StateChunkMemberRules : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P (StateChunkMemberRules, Apply)
{
    const ReadCase& c = GetParam ();
    StateChunk chunk;
    // The text in the message is cut to 200 characters because authoredDoc builds documents of
    // more than a megabyte.
    ASSERT_EQ (readState (c.text, chunk), c.ok) << c.text.substr (0, 200);
    // After a failed read the chunk is not inspected, so these cases promise nothing about its
    // contents.
    if (c.ok && c.check)
        c.check (chunk);
}

std::string bankDoc (const std::string& members)
{
    return "{\"bank\":{" + members + "}}";
}

// Adds the quotes but escapes nothing, so s must hold no quote, backslash or control byte.
std::string quoted (const std::string& s)
{
    return "\"" + s + "\"";
}

// Takes the size before encoding, because the limit applies to decoded bytes. 1048576 and 1048577
// bytes both need 349526 base64 groups, the last one partial, so only the decoded size tells them
// apart clearly.
std::string authoredDoc (std::size_t decodedBytes)
{
    std::vector<std::uint8_t> bytes (decodedBytes, 0x5A);
    std::string b64;
    base64Append (b64, bytes.data (), bytes.size ());
    return "{\"authoredState\":{\"v\":4,\"bytes\":\"" + b64 + "\"}}";
}

// Only finite numbers and true or false set a parameter. Other well-formed values leave it absent,
// while a broken literal such as "tru" fails the document. Paths must match exactly: "band1.freq "
// with a trailing space is unknown. Values of unknown paths are still parsed, so their nesting
// counts: 31 arrays pass and 32 fail.
INSTANTIATE_TEST_SUITE_P (
    Params, StateChunkMemberRules,
    ::testing::Values (
        ReadCase{"NoParamsMemberSetsNothing", "{\"variation\":1}", true,
                 [] (const StateChunk& c)
                 {
                     for (bool p : c.present)
                         EXPECT_FALSE (p);
                 }},
        ReadCase{"StringAndNullValuesLeaveAbsent",
                 "{\"params\":{\"band1.freq\":\"100\",\"band1.q\":null,\"band1.gain\":[1],\"output.gain\":{"
                 "\"a\":1}}}",
                 true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_FALSE (c.present[2]);
                     EXPECT_FALSE (c.present[3]);
                     EXPECT_FALSE (c.present[4]);
                     EXPECT_FALSE (c.present[30]);
                 }},
        ReadCase{"LiteralsTrueAndFalse", "{\"params\":{\"band5.enabled\":true,\"band1.enabled\":false}}",
                 true,
                 [] (const StateChunk& c)
                 {
                     // Index 20 is band5.enabled, off by default, and index 0 is band1.enabled, on
                     // by default, so both literals differ from the default.
                     EXPECT_EQ (c.params[20], 1.0);
                     EXPECT_EQ (c.params[0], 0.0);
                     EXPECT_TRUE (c.present[0]);
                 }},
        ReadCase{"CutTrueFails", "{\"params\":{\"band1.enabled\":tru}}", false, nullptr},
        ReadCase{"WordStartingWithFFails", "{\"params\":{\"band1.enabled\":fa}}", false, nullptr},
        ReadCase{"NonFiniteValuesIgnored",
                 "{\"params\":{\"band1.freq\":nan,\"band1.q\":inf,\"band1.gain\":-1e999}}", true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_FALSE (c.present[2]);
                     EXPECT_FALSE (c.present[3]);
                     // -1e999 is a well-formed number but too large for a double, so it is ignored
                     // like the spelled-out inf.
                     EXPECT_FALSE (c.present[4]);
                 }},
        ReadCase{"ValuesStoredUnclamped", "{\"params\":{\"output.gain\":1e39,\"band1.type\":2.5}}", true,
                 [] (const StateChunk& c)
                 {
                     // 1e39 is beyond the range of a float, so it would not survive a detour
                     // through one.
                     EXPECT_EQ (c.params[30], 1e39);
                     // The fraction stays too, although the default types are whole numbers.
                     // Whoever uses the chunk has to apply range and step.
                     EXPECT_EQ (c.params[1], 2.5);
                 }},
        ReadCase{"UnknownPathDropped", "{\"params\":{\"band7.freq\":3,\"band1.freq \":4}}", true,
                 [] (const StateChunk& c)
                 {
                     for (bool p : c.present)
                         EXPECT_FALSE (p);
                 }},
        ReadCase{"ParamsOfOtherKindSkipped", "{\"params\":[1,2]}", true,
                 [] (const StateChunk& c) { EXPECT_FALSE (c.present[0]); }},
        ReadCase{"LaterParamsOverwrite",
                 "{\"params\":{\"band1.freq\":100,\"band1.q\":2},\"params\":{\"band1.freq\":200}}", true,
                 [] (const StateChunk& c)
                 {
                     // A second params object merges by path: freq goes from 100 to 200, while q
                     // keeps the value from the first.
                     EXPECT_EQ (c.params[2], 200.0);
                     EXPECT_EQ (c.params[3], 2.0);
                 }},
        ReadCase{"ParamValueNestingCountsFromTwo",
                 "{\"params\":{\"x\":" + std::string (31, '[') + std::string (31, ']') + "}}", true, nullptr},
        ReadCase{"ParamValueTooDeep",
                 "{\"params\":{\"x\":" + std::string (32, '[') + std::string (32, ']') + "}}", false,
                 nullptr}),
    CaseName{});

// These members are stricter than params: a value of the wrong JSON kind fails the document
// instead of being skipped. Variation drops its fraction, 3.9 to 3, and saturates at the 32-bit
// limits, with NaN giving 0. The lower limit is spelled -2147483647 - 1 because 2147483648 does
// not fit an int before the minus is applied.
INSTANTIATE_TEST_SUITE_P (
    Scalars, StateChunkMemberRules,
    ::testing::Values (
        ReadCase{"VariationTowardZero", "{\"variation\":3.9}", true,
                 [] (const StateChunk& c) { EXPECT_EQ (c.variation, 3); }},
        ReadCase{"NegativeVariationKept", "{\"variation\":-2}", true,
                 [] (const StateChunk& c) { EXPECT_EQ (c.variation, -2); }},
        ReadCase{"VariationSaturates", "{\"variation\":1e99}", true,
                 [] (const StateChunk& c) { EXPECT_EQ (c.variation, 2147483647); }},
        ReadCase{"VariationSaturatesLow", "{\"variation\":-inf}", true,
                 [] (const StateChunk& c) { EXPECT_EQ (c.variation, -2147483647 - 1); }},
        ReadCase{"VariationNaNIsZero", "{\"variation\":nan}", true,
                 [] (const StateChunk& c) { EXPECT_EQ (c.variation, 0); }},
        ReadCase{"VariationAsStringFails", "{\"variation\":\"3\"}", false, nullptr},
        ReadCase{"KnownFault", "{\"samplerAssetFault\":\"unsupported-stereo-source\"}", true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_EQ (c.assetFault, SAMPLER_ASSET_UNSUPPORTED_STEREO);
                     EXPECT_TRUE (c.hasAssetFault);
                 }},
        ReadCase{"UnknownFaultClearsAnEarlierOne",
                 "{\"samplerAssetFault\":\"moved-in-memory-asset\",\"samplerAssetFault\":\"lost\"}", true,
                 [] (const StateChunk& c)
                 {
                     // An unknown fault name resets the code and the flag, so the earlier fault
                     // does not survive.
                     EXPECT_EQ (c.assetFault, 0u);
                     EXPECT_FALSE (c.hasAssetFault);
                 }},
        ReadCase{"FaultAsNumberFails", "{\"samplerAssetFault\":1}", false, nullptr},
        ReadCase{"KnownZoneProgram", "{\"samplerZoneProgram\":\"voice-limit-steal\",\"samplerZoneAbi\":5}",
                 true,
                 [] (const StateChunk& c)
                 {
                     // 7 is the position of voice-limit-steal in the program table. The
                     // samplerZoneAbi member has the wrong kind here and still does no harm.
                     EXPECT_EQ (c.zoneProgram, 7u);
                     EXPECT_TRUE (c.hasZoneProgram);
                 }},
        ReadCase{"UnknownZoneProgramChangesNothing",
                 "{\"samplerZoneProgram\":\"one-shot-drum\",\"samplerZoneProgram\":\"two-shot\"}", true,
                 [] (const StateChunk& c)
                 {
                     // Unlike the fault, an unknown program name leaves the earlier one-shot-drum
                     // (1) in force.
                     EXPECT_EQ (c.zoneProgram, 1u);
                     EXPECT_TRUE (c.hasZoneProgram);
                 }},
        ReadCase{"ZoneProgramAsNullFails", "{\"samplerZoneProgram\":null}", false, nullptr}),
    CaseName{});

// A member of another kind, such as "ccMap":5 or "sampler":true, is skipped, but a syntax error
// inside one fails the document. A version given as a string fails as well. Sampler pads are taken
// only with version 1, and authored bytes only when they decode to between 1 and 1048576 bytes.
INSTANTIATE_TEST_SUITE_P (
    Members, StateChunkMemberRules,
    ::testing::Values (
        ReadCase{"CcMapAsArray", "{\"ccMap\":[{\"cc\":1,\"path\":\"band1.q\"}]}", true,
                 [] (const StateChunk& c)
                 {
                     // A bare array is accepted in place of the object with a bindings member.
                     EXPECT_TRUE (c.hasCcMap);
                     EXPECT_EQ (c.ccMap.count, 1u);
                 }},
        ReadCase{"CcMapWithoutBindings", "{\"ccMap\":{\"version\":1}}", true,
                 [] (const StateChunk& c)
                 {
                     // The flag follows the bindings, not the mere presence of ccMap.
                     EXPECT_FALSE (c.hasCcMap);
                     EXPECT_EQ (c.ccMap.count, 0u);
                 }},
        ReadCase{"CcMapOfOtherKindSkipped", "{\"ccMap\":5}", true,
                 [] (const StateChunk& c) { EXPECT_FALSE (c.hasCcMap); }},
        ReadCase{"CcMapFailureFailsTheDocument", "{\"ccMap\":[{\"cc\":1,\"curve\":2}]}", false, nullptr},
        ReadCase{"SamplerVersionTwoIgnored", "{\"sampler\":{\"v\":2,\"pads\":{\"k\":{\"gain\":2}}}}", true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_FALSE (c.hasPads);
                     // Pads of another version must not leak into the chunk, even though they are
                     // well formed.
                     EXPECT_TRUE (c.pads.empty ());
                 }},
        ReadCase{"SamplerWithoutVersionIgnored", "{\"sampler\":{\"pads\":{\"k\":{\"gain\":2}}}}", true,
                 [] (const StateChunk& c) { EXPECT_FALSE (c.hasPads); }},
        ReadCase{"SamplerEmptyPadsTaken", "{\"sampler\":{\"v\":1,\"pads\":{}}}", true,
                 [] (const StateChunk& c)
                 {
                     // An empty map counts as given, so hasPads with an empty list differs from no
                     // sampler member at all. The writer leaves an empty list out, so that
                     // difference is lost when the state is saved again.
                     EXPECT_TRUE (c.hasPads);
                     EXPECT_TRUE (c.pads.empty ());
                 }},
        ReadCase{"SamplerPadsTaken", "{\"sampler\":{\"x\":[],\"pads\":{\"k\":{\"gain\":2}},\"v\":1}}", true,
                 [] (const StateChunk& c)
                 {
                     // The version comes after the pads here, so the reader cannot decide whether
                     // to take them until the sampler object ends.
                     EXPECT_TRUE (c.hasPads);
                     ASSERT_EQ (c.pads.size (), 1u);
                     EXPECT_EQ (c.pads.pads[0].gain, 2.0);
                 }},
        ReadCase{"SamplerPadsOfOtherKindNotTaken", "{\"sampler\":{\"v\":1,\"pads\":[]}}", true,
                 [] (const StateChunk& c) { EXPECT_FALSE (c.hasPads); }},
        ReadCase{"SamplerVersionAsStringFails", "{\"sampler\":{\"v\":\"1\"}}", false, nullptr},
        ReadCase{"SamplerPadSyntaxErrorFails", "{\"sampler\":{\"v\":1,\"pads\":{\"k\":}}}", false, nullptr},
        ReadCase{"SamplerOfOtherKindSkipped", "{\"sampler\":true}", true,
                 [] (const StateChunk& c) { EXPECT_FALSE (c.hasPads); }},
        ReadCase{"AuthoredBytesTaken", "{\"authoredState\":{\"v\":7.8,\"bytes\":\"aGkh\"}}", true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_TRUE (c.hasAuthored);
                     // 7.8 is cut to 7, toward zero like variation.
                     EXPECT_EQ (c.authoredVersion, 7);
                     EXPECT_EQ (c.authoredBytes, (std::vector<std::uint8_t>{'h', 'i', '!'}));
                 }},
        ReadCase{"AuthoredRepeatedBytesAreJoined", "{\"authoredState\":{\"bytes\":\"aG\",\"bytes\":\"kh\"}}",
                 true,
                 [] (const StateChunk& c)
                 {
                     // The two texts are joined before decoding. On its own each pair of
                     // characters carries 12 bits, just one whole byte, so separate decoding could
                     // not yield all three.
                     EXPECT_EQ (c.authoredBytes, (std::vector<std::uint8_t>{'h', 'i', '!'}));
                     EXPECT_EQ (c.authoredVersion, 0);
                 }},
        ReadCase{"AuthoredExactlyOneMebibyteTaken", authoredDoc (1048576), true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_TRUE (c.hasAuthored);
                     EXPECT_EQ (c.authoredBytes.size (), 1048576u);
                 }},
        ReadCase{"AuthoredOverOneMebibyteIgnored", authoredDoc (1048577), true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_FALSE (c.hasAuthored);
                     EXPECT_TRUE (c.authoredBytes.empty ());
                     // The document says version 4, but an oversized payload drops the whole
                     // member, version included.
                     EXPECT_EQ (c.authoredVersion, 0);
                 }},
        ReadCase{"AuthoredBadBase64Ignored", "{\"authoredState\":{\"v\":1,\"bytes\":\"a!==\"}}", true,
                 [] (const StateChunk& c) { EXPECT_FALSE (c.hasAuthored); }},
        ReadCase{"AuthoredEmptyBytesIgnored", "{\"authoredState\":{\"v\":1,\"bytes\":\"\"}}", true,
                 [] (const StateChunk& c) { EXPECT_FALSE (c.hasAuthored); }},
        ReadCase{"AuthoredBytesOfOtherKindSkipped", "{\"authoredState\":{\"bytes\":5}}", true,
                 [] (const StateChunk& c) { EXPECT_FALSE (c.hasAuthored); }},
        ReadCase{"AuthoredVersionAsStringFails", "{\"authoredState\":{\"v\":\"1\"}}", false, nullptr}),
    CaseName{});

// A text over its limit is emptied, never cut short. The longest kept are 127 bytes for the id, 31
// for bankVersion, 64 for sha256, 1023 for the locator and 63 for presetId and instrument. Without
// a usable id the rest of the bank object has no effect.
INSTANTIATE_TEST_SUITE_P (
    Bank, StateChunkMemberRules,
    ::testing::Values (
        ReadCase{"IdOf127BytesTakenWhole", bankDoc ("\"id\":" + quoted (std::string (127, 'i'))), true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_EQ (std::string (c.bankId), std::string (127, 'i'));
                     EXPECT_TRUE (c.hasBankRef);
                 }},
        ReadCase{"IdOf128BytesOnlyEmptiesTheId",
                 "{\"bank\":{\"id\":\"a\",\"bankVersion\":\"1\"},\"bank\":{\"id\":" +
                     quoted (std::string (128, 'i')) + ",\"bankVersion\":\"2\"}}",
                 true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_STREQ (c.bankId, "");
                     // Still "1" and not "2": the overlong id empties the stored id, and the other
                     // members of that second object are not applied.
                     EXPECT_STREQ (c.bankVersion, "1");
                     // The flag stays set from the first bank, so hasBankRef does not guarantee a
                     // non-empty bankId.
                     EXPECT_TRUE (c.hasBankRef);
                 }},
        ReadCase{"MissingIdHasNoEffect", bankDoc ("\"source\":\"hosted\",\"locator\":\"/x\""), true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_FALSE (c.hasBankRef);
                     // The locator was valid, yet it is not stored, because nothing of a bank
                     // without an id is.
                     EXPECT_FALSE (c.hasLocator);
                     EXPECT_STREQ (c.source, "");
                 }},
        ReadCase{"UnknownSourceLeavesSourceEmpty", bankDoc ("\"id\":\"b\",\"source\":\"cloud\""), true,
                 [] (const StateChunk& c)
                 {
                     // An unknown source is not replaced by a default and does not cost the bank
                     // its reference.
                     EXPECT_STREQ (c.source, "");
                     EXPECT_TRUE (c.hasBankRef);
                 }},
        ReadCase{"KnownSourceStored", bankDoc ("\"id\":\"b\",\"source\":\"module-relative\""), true,
                 [] (const StateChunk& c) { EXPECT_STREQ (c.source, "module-relative"); }},
        ReadCase{"VersionAndDigestLimits",
                 bankDoc ("\"id\":\"b\",\"bankVersion\":" + quoted (std::string (31, 'v')) +
                          ",\"sha256\":" + quoted (std::string (65, 'f'))),
                 true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_EQ (std::string (c.bankVersion), std::string (31, 'v'));
                     // 65 characters is one over the limit; the digest is emptied while the
                     // version beside it is kept.
                     EXPECT_STREQ (c.sha256, "");
                 }},
        ReadCase{"VersionOf32BytesEmptied",
                 bankDoc ("\"id\":\"b\",\"bankVersion\":" + quoted (std::string (32, 'v')) +
                          ",\"sha256\":" + quoted (std::string (64, 'f'))),
                 true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_STREQ (c.bankVersion, "");
                     EXPECT_EQ (std::string (c.sha256), std::string (64, 'f'));
                 }},
        ReadCase{"LocatorOf1023BytesKept",
                 bankDoc ("\"id\":\"b\",\"locator\":" + quoted (std::string (1023, 'l'))), true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_EQ (std::string (c.locator), std::string (1023, 'l'));
                     EXPECT_TRUE (c.hasLocator);
                 }},
        ReadCase{"LocatorOf1024BytesClears",
                 "{\"bank\":{\"id\":\"b\",\"locator\":\"/a\"},\"bank\":{\"id\":\"b\",\"locator\":" +
                     quoted (std::string (1024, 'l')) + "}}",
                 true,
                 [] (const StateChunk& c)
                 {
                     // An overlong locator also wipes the "/a" from the first bank, along with its
                     // flag.
                     EXPECT_STREQ (c.locator, "");
                     EXPECT_FALSE (c.hasLocator);
                 }},
        ReadCase{"EmptyLocatorLeavesTheEarlierOne",
                 "{\"bank\":{\"id\":\"b\",\"locator\":\"/a\"},\"bank\":{\"id\":\"c\",\"locator\":\"\"}}",
                 true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_STREQ (c.bankId, "c");
                     // An empty locator counts as not given, so the old path stays even though the
                     // id has moved on to "c".
                     EXPECT_STREQ (c.locator, "/a");
                     EXPECT_TRUE (c.hasLocator);
                 }},
        ReadCase{"PresetIdLimits",
                 "{\"bank\":{\"id\":\"b\",\"presetId\":\"p\",\"instrument\":\"i\"},\"bank\":{\"id\":\"b\","
                 "\"presetId\":" +
                     quoted (std::string (64, 'p')) + ",\"instrument\":" + quoted (std::string (63, 'i')) +
                     "}}",
                 true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_STREQ (c.presetId, "");
                     // The earlier "p" is cleared together with its flag, while the instrument,
                     // one byte shorter, is within its limit.
                     EXPECT_FALSE (c.hasPresetId);
                     EXPECT_EQ (std::string (c.instrumentId), std::string (63, 'i'));
                 }},
        ReadCase{"PresetIdOf63BytesKept",
                 bankDoc ("\"id\":\"b\",\"presetId\":" + quoted (std::string (63, 'p')) +
                          ",\"instrument\":" + quoted (std::string (64, 'i'))),
                 true,
                 [] (const StateChunk& c)
                 {
                     EXPECT_EQ (std::string (c.presetId), std::string (63, 'p'));
                     EXPECT_TRUE (c.hasPresetId);
                     EXPECT_STREQ (c.instrumentId, "");
                 }},
        ReadCase{"RepeatedIdTextsAreJoined", bankDoc ("\"id\":\"ab\",\"version\":9,\"id\":\"cd\""), true,
                 [] (const StateChunk& c) { EXPECT_STREQ (c.bankId, "abcd"); }},
        ReadCase{"IdOfOtherKindSkipped", bankDoc ("\"id\":5"), true,
                 [] (const StateChunk& c) { EXPECT_FALSE (c.hasBankRef); }},
        ReadCase{"BrokenIdStringFails", "{\"bank\":{\"id\":\"ab}}", false, nullptr},
        ReadCase{"BankOfOtherKindSkipped", "{\"bank\":\"kit\"}", true,
                 [] (const StateChunk& c) { EXPECT_FALSE (c.hasBankRef); }}),
    CaseName{});

// parseObject can be used on its own with a Reader. Called at level 0, it handles member names as
// those of a whole state document.
TEST (StateChunkReading, MemberReaderAtLevelZeroReadsTopLevelMembersOfAnEmbeddedState)
{
    const std::string text = "{\"variation\":5,\"params\":{\"band2.gain\":-3}}";
    ExactBuffer buf (text);
    Reader r (buf.data (), buf.size ());
    StateChunk chunk;
    ASSERT_TRUE (parseObject (r, &chunk, 0, false));
    EXPECT_EQ (chunk.variation, 5);
    // Index 9 is band2.gain: five parameters of band 1, then the fifth of band 2.
    EXPECT_EQ (chunk.params[9], -3.0);

    Reader skip (buf.data (), buf.size ());
    // With a null chunk nothing is stored, but the object is still parsed to its end, which makes
    // the call usable for skipping.
    ASSERT_TRUE (parseObject (skip, nullptr, 0, false));
    EXPECT_EQ (skip.cur, skip.end);
}

TEST (StateChunkLookups, BankSourceNames)
{
    for (const char* name : {"embedded", "module-relative", "user-folder", "hosted"})
        EXPECT_TRUE (bankSourceNameKnown (name)) << name;
    // The match is exact, so a capital letter or a trailing space is enough to miss.
    for (const char* name : {"Embedded", "", "hosted ", "cloud"})
        EXPECT_FALSE (bankSourceNameKnown (name)) << name;
    EXPECT_FALSE (bankSourceNameKnown (nullptr));
}

// The result is 2 when the chunk names a bank and 0 when it does not. The index starts at 77, a
// value chosen only so that a write to it would show.
TEST (StateChunkLookups, ResolveBankStateRefNeverFindsABankAndNeverWritesTheIndex)
{
    StateChunk named;
    ASSERT_TRUE (readState (bankDoc ("\"id\":\"kit\""), named));
    std::uint32_t index = 77;
    EXPECT_EQ (resolveBankStateRef (named, index), 2);
    EXPECT_EQ (index, 77u);
    StateChunk none;
    EXPECT_EQ (resolveBankStateRef (none, index), 0);
    StateChunk emptied;
    ASSERT_TRUE (readState (
        "{\"bank\":{\"id\":\"a\"},\"bank\":{\"id\":" + quoted (std::string (200, 'x')) + "}}", emptied));
    // The flag is still set while the overlong id has emptied bankId, so the 0 below shows that
    // the lookup goes by the id text and not by the flag.
    EXPECT_TRUE (emptied.hasBankRef);
    EXPECT_EQ (resolveBankStateRef (emptied, index), 0);
    EXPECT_EQ (index, 77u);
}

TEST (StateChunkLookups, ZoneProgramNames)
{
    // The order matters: the position in this list is the program number that gets saved and
    // looked up.
    const char* names[] = {"legacy-single-zone",   "one-shot-drum",    "looped-pad-release",
                           "velocity-round-robin", "key-zones-pitch",  "stereo-multi-mic",
                           "choke-and-sustain",    "voice-limit-steal"};
    for (SamplerZoneProgram i = 0; i < 8; ++i)
    {
        EXPECT_TRUE (samplerZoneProgramNameKnown (names[i]));
        EXPECT_EQ (samplerZoneProgramFromName (names[i]), i);
        EXPECT_STREQ (samplerZoneProgramName (i), names[i]);
    }
    EXPECT_FALSE (samplerZoneProgramNameKnown ("one-shot"));
    EXPECT_FALSE (samplerZoneProgramNameKnown (nullptr));
    // An unknown name or null gives 0, the same as legacy-single-zone. Code that must tell them
    // apart has to ask samplerZoneProgramNameKnown.
    EXPECT_EQ (samplerZoneProgramFromName ("one-shot"), 0u);
    EXPECT_EQ (samplerZoneProgramFromName (nullptr), 0u);
}

// Some bytes change on the way through the writer and reader, so the result is compared with
// canonicalChunk and not with the chunk first read.
TEST (StateChunkRoundTrip, ControlBytesAndNulsComeBackInTheirCanonicalForm)
{
    // The NUL is spelled as a JSON escape, since a raw one would end the C string early. Each \x
    // escape is followed by a character that is no hex digit, which would otherwise become part of
    // the escape.
    const std::string text =
        std::string ("{\"bank\":{\"id\":\"k\x01\ty\",\"locator\":\"\\u0000abc\"},"
                     "\"sampler\":{\"v\":1,\"pads\":{\"a\x02\":{\"gain\":2},\"a\x03\":{\"pan\":1},"
                     "\"\":{\"gain\":3}}}}");
    StateChunk chunk;
    ASSERT_TRUE (readState (text, chunk));
    const std::string written = test::writeChunk (chunk);
    EXPECT_TRUE (isStrictJson (written)) << written;
    StateChunk back;
    ASSERT_TRUE (readState (written, back));
    EXPECT_EQ (test::chunkDifference (back, test::canonicalChunk (chunk)), "");
    // The control byte 0x01 comes back as a question mark, while the tab survives because it has
    // its own short escape.
    EXPECT_STREQ (back.bankId, "k?\ty");
    // Three pads shrink to one. The empty key is not written, and "a\x02" and "a\x03" both come
    // back as "a?", so the later replaces the earlier and only its pan bit, 8, is left.
    ASSERT_EQ (back.pads.size (), 1u);
    EXPECT_EQ (back.pads.pads[0].key, "a?");
    EXPECT_EQ (back.pads.pads[0].mask, 8u);
}

} // namespace
} // namespace tevlo::test::formats
