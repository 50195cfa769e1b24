/*
 * Checks the JSON reader from its smallest parts up to a whole document. The first tables run
 * parseString, parseNumber and skipValue on a Reader, a cursor with an end, and look at the result
 * and often at where the cursor stopped. The later tests go through parseStateJson, since nesting
 * depth, trailing text and unknown keys show only in a complete document. The reader is lenient
 * about the spelling of numbers and escapes, but strict about structure and about staying inside
 * the given length.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "formats/json_reader.h"
#include "formats/state_chunk.h"
#include "support/case_name.h"
#include "test_support.h"

namespace tevlo::test::formats
{
namespace
{

struct StringCase
{
    const char* name;
    std::string text;
    std::optional<std::string> decoded; // nullopt: the read fails
};

class StringReading : public ::testing::TestWithParam<StringCase>
{
};

TEST_P (StringReading, DecodesEscapesWithinTheGivenLength)
{
    const StringCase& c = GetParam ();
    ExactBuffer buf (c.text);
    Reader r (buf.data (), buf.size ());
    std::string out;
    const bool ok = parseString (r, &out);
    ASSERT_EQ (ok, c.decoded.has_value ());
    if (ok)
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (out, *c.decoded);
    }
    // Holds for failed reads too: a text that breaks off inside an escape must not carry the
    // cursor past the end.
    EXPECT_LE (r.cur, r.end);
}

INSTANTIATE_TEST_SUITE_P (
    Table, StringReading,
    ::testing::Values (StringCase{"Plain", "\"abc\"", "abc"},
                       StringCase{"LeadingWhiteSpace", " \t\r\n\"a\"", "a"},
                       StringCase{"UnicodeEscapeIsQuestionMark", "\"\\u0041x\"", "?x"},
                       StringCase{"UnicodeEscapeIsNotChecked", "\"\\uZZZZx\"", "?x"},
                       StringCase{"UnicodeEscapeSwallowsTheQuote", "\"\\u12\"", std::nullopt},
                       StringCase{"UnicodeEscapeCutByTheEnd", "\"\\u1", std::nullopt},
                       StringCase{"UnknownEscapeStandsForItself", "\"\\q\"", "q"},
                       StringCase{"EscapedQuoteBackslashSlash", "\"\\\"\\\\\\/\"", "\"\\/"},
                       StringCase{"NamedEscapes", "\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
                       StringCase{"RawControlBytesTaken", std::string ("\"\t\x01\0\"", 5),
                                  std::string ("\t\x01\0", 3)},
                       StringCase{"NoClosingQuote", "\"abc", std::nullopt},
                       StringCase{"BackslashLastByte", "\"abc\\", std::nullopt},
                       StringCase{"NotAString", "abc", std::nullopt}, StringCase{"Empty", "", std::nullopt},
                       StringCase{"FormFeedIsNotWhiteSpace", "\f\"a\"", std::nullopt}),
    CaseName{});

struct NumberCase
{
    const char* name;
    std::string text;
    std::optional<double> value;
    // Counts from the start of the text, leading white space included. Rows that expect a failure
    // return before it is compared.
    std::size_t consumed;
};

class NumberReading : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P (NumberReading, ConvertsTheLongestAcceptedPrefix)
{
    const NumberCase& c = GetParam ();
    ExactBuffer buf (c.text);
    Reader r (buf.data (), buf.size ());
    // No row expects this number, so a read that reports success without storing a value is
    // noticed.
    double v = -12345.0;
    const bool ok = parseNumber (r, &v);
    ASSERT_EQ (ok, c.value.has_value ());
    if (!ok)
        return;
    // NaN is not equal to itself, so it needs a test of its own.
    if (std::isnan (*c.value))
        EXPECT_TRUE (std::isnan (v));
    else
        EXPECT_EQ (v, *c.value);
    // The cursor must stop right behind the number, so that the caller finds the comma or bracket
    // that follows.
    EXPECT_EQ (static_cast<std::size_t> (r.cur - buf.data ()), c.consumed);
}

constexpr double kInf = std::numeric_limits<double>::infinity ();

// Conversion takes the longest prefix that forms a number: "1e" gives 1 and leaves the e, and
// "1,5" stops at the comma. Out-of-range input still succeeds, as infinity or 0. The long run of
// 300 ones is about 1.1e299, and e-290 brings it down to about 1.1e9; a reader that cut the digits
// short would get another value and another length than 300 + 5.
INSTANTIATE_TEST_SUITE_P (
    Table, NumberReading,
    ::testing::Values (
        NumberCase{"Integer", "12", 12.0, 2}, NumberCase{"AtTheVeryEnd", "1.5", 1.5, 3},
        NumberCase{"ExponentCutByTheEnd", "1e", 1.0, 1}, NumberCase{"Signs", "+7", 7.0, 2},
        NumberCase{"Negative", "-0.25,", -0.25, 5}, NumberCase{"CommaIsNotADecimalPoint", "1,5", 1.0, 1},
        NumberCase{"HexFloat", "0x1p3", 8.0, 5}, NumberCase{"Inf", "inf", kInf, 3},
        NumberCase{"Infinity", "-Infinity", -kInf, 9},
        NumberCase{"NaN", "NaN", std::numeric_limits<double>::quiet_NaN (), 3},
        NumberCase{"Overflow", "1e999", kInf, 5}, NumberCase{"Underflow", "1e-999", 0.0, 6},
        NumberCase{"LeadingPoint", ".5", 0.5, 2},
        NumberCase{"LongDigitRun", std::string (300, '1') + "e-290", 1.1111111111111111e+9, 305},
        NumberCase{"WhiteSpaceFirst", " \n7", 7.0, 3}, NumberCase{"Letters", "abc", std::nullopt, 0},
        NumberCase{"SignOnly", "-", std::nullopt, 0}, NumberCase{"Empty", "", std::nullopt, 0}),
    CaseName{});

struct SkipCase
{
    const char* name;
    std::string text;
    bool ok;
};

class ValueSkipping : public ::testing::TestWithParam<SkipCase>
{
};

TEST_P (ValueSkipping, AcceptsExactlyOneValue)
{
    const SkipCase& c = GetParam ();
    ExactBuffer buf (c.text);
    Reader r (buf.data (), buf.size ());
    // finishDocument runs only when the value was accepted and then rejects leftover bytes, so
    // "nullx" has to fail in one call or the other.
    EXPECT_EQ (skipValue (r, 1) && finishDocument (r), c.ok);
}

// Skipping still checks the syntax: a value that nobody wants must be well formed, with no
// trailing comma, no missing colon and no key that is not a string.
INSTANTIATE_TEST_SUITE_P (
    Table, ValueSkipping,
    ::testing::Values (
        SkipCase{"True", "true", true}, SkipCase{"False", "false", true}, SkipCase{"Null", "null", true},
        SkipCase{"CutLiteral", "tru", false}, SkipCase{"CutFalse", "fals", false},
        SkipCase{"LiteralFollowedByLetters", "nullx", false}, SkipCase{"Number", "-1.5e3", true},
        SkipCase{"String", "\"x\"", true}, SkipCase{"EmptyArray", "[ ]", true},
        SkipCase{"EmptyObject", "{ }", true}, SkipCase{"Nested", "[1,{\"a\":[true,null]},\"s\"]", true},
        SkipCase{"TrailingCommaInArray", "[1,]", false},
        SkipCase{"TrailingCommaInObject", "{\"a\":1,}", false}, SkipCase{"MissingColon", "{\"a\" 1}", false},
        SkipCase{"NonStringKey", "{1:2}", false}, SkipCase{"UnclosedArray", "[1", false},
        SkipCase{"UnclosedObject", "{\"a\":1", false}, SkipCase{"Nothing", "", false},
        SkipCase{"OnlyWhiteSpace", "  ", false}, SkipCase{"BareWord", "abc", false}),
    CaseName{});

std::string nestedArrays (int depth)
{
    // The parentheses matter: braces would select the constructor that takes a list of characters
    // instead of a count and a character.
    return std::string (depth, '[') + std::string (depth, ']');
}

// `depth` nested objects, the innermost empty.
std::string nestedObjects (int depth)
{
    // The innermost {} counts as one level, so the loop opens depth - 1 others; a depth of 3 gives
    // {"a":{"a":{}}}. The depth must be at least 1, because depth - 1 becomes an unsigned length
    // below.
    std::string s;
    for (int i = 1; i < depth; ++i)
        s += "{\"a\":";
    s += "{}";
    s += std::string (depth - 1, '}');
    return s;
}

// Reports only whether the text was accepted. The chunk is new on each call and is thrown away.
bool stateAccepts (const std::string& text)
{
    ExactBuffer buf (text);
    StateChunk chunk;
    return parseStateJson (buf.data (), buf.size (), chunk);
}

TEST (NestingDepth, ThirtyTwoArraysBelowATopLevelMemberPassAndThirtyThreeFail)
{
    // The outer object is not part of the 32: the count starts with the value of its member.
    EXPECT_TRUE (stateAccepts ("{\"x\":" + nestedArrays (32) + "}"));
    EXPECT_FALSE (stateAccepts ("{\"x\":" + nestedArrays (33) + "}"));
}

TEST (NestingDepth, ObjectsCountLikeArrays)
{
    EXPECT_TRUE (stateAccepts ("{\"x\":" + nestedObjects (32) + "}"));
    EXPECT_FALSE (stateAccepts ("{\"x\":" + nestedObjects (33) + "}"));
}

TEST (NestingDepth, DeepInputFailsWithoutExhaustingTheStack)
{
    // The depth limit has to stop the descent at level 33. Without it, one level of recursion per
    // bracket would go 100000 deep.
    EXPECT_FALSE (stateAccepts ("{\"x\":" + nestedArrays (100000) + "}"));
}

struct DocumentCase
{
    const char* name;
    std::string text;
    bool ok;
};

class TopLevelRule : public ::testing::TestWithParam<DocumentCase>
{
};

TEST_P (TopLevelRule, OnlyWhiteSpaceMayFollowTheDocument)
{
    EXPECT_EQ (stateAccepts (GetParam ().text), GetParam ().ok);
}

// A state document has to be an object, so "[]" fails here although it is valid JSON and an empty
// CC map. A NUL after the closing brace is an ordinary extra byte, and the explicit length of 3
// keeps it in the text. An error inside an unknown key still fails the whole document.
INSTANTIATE_TEST_SUITE_P (
    Table, TopLevelRule,
    ::testing::Values (
        DocumentCase{"EmptyObject", "{}", true},
        DocumentCase{"TrailingSpacesAndLineFeeds", "{}  \n\n\r\t", true},
        DocumentCase{"LeadingWhiteSpace", " \n{}", true}, DocumentCase{"LeadingFormFeed", "\f{}", false},
        DocumentCase{"TrailingByte", "{}x", false}, DocumentCase{"SecondDocument", "{} {}", false},
        DocumentCase{"TrailingNul", std::string ("{}\0", 3), false}, DocumentCase{"NotAnObject", "[]", false},
        DocumentCase{"Empty", "", false},
        DocumentCase{"UnknownKeysSkipped", "{\"zz\":[1,{\"q\":\"\\u0000\"}],\"yy\":null}", true},
        DocumentCase{"CutLiteralInUnknownKey", "{\"zz\":nul}", false},
        DocumentCase{"LiteralCutByTheEnd", "{\"zz\":nul", false}),
    CaseName{});

TEST (UnknownKeys, NestedKnownNamesAreNotRecognised)
{
    const std::string text =
        "{\"zz\":{\"params\":{\"band1.freq\":99},\"variation\":4},\"params\":{\"band1.freq\":50}}";
    ExactBuffer buf (text);
    StateChunk chunk;
    ASSERT_TRUE (parseStateJson (buf.data (), buf.size (), chunk));
    // Index 2 is band1.freq. The 99 and the 4 belong to the unknown key zz, so they are skipped
    // along with it, and variation keeps its initial -1.
    EXPECT_EQ (chunk.params[2], 50.0);
    EXPECT_EQ (chunk.variation, -1);
}

TEST (ReaderObjects, KeysAreComparedByteForByte)
{
    // Only the third key is exactly "variation"; the others differ by a capital letter and by a
    // trailing space.
    const std::string text = "{\"Variation\":4,\"variation \":5,\"variation\":6}";
    ExactBuffer buf (text);
    StateChunk chunk;
    ASSERT_TRUE (parseStateJson (buf.data (), buf.size (), chunk));
    EXPECT_EQ (chunk.variation, 6);
}

TEST (ReaderObjects, TryParseNumberLeavesANonNumberForSkipping)
{
    const std::string text = "\"x\"";
    ExactBuffer buf (text);
    Reader r (buf.data (), buf.size ());
    double v = 0.0;
    EXPECT_FALSE (tryParseNumber (r, v));
    // The cursor has not moved, so the caller can still skip the value as a whole. That is how a
    // member of the wrong kind can be passed over without failing the document.
    EXPECT_EQ (r.cur, buf.data ());
    EXPECT_TRUE (skipValue (r, 1));
}

} // namespace
} // namespace tevlo::test::formats
