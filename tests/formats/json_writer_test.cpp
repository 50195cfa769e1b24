/*
 * Checks the functions that append JSON text to a string: quoted strings, keys and numbers in two
 * precisions. Most cases compare the exact bytes first and then ask an independent strict parser
 * whether the text is valid and yields the same value, so an error shared by this project's reader
 * and writer would still show. The writers only add to the end of the string and keep no state
 * between calls; separators are the caller's business.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "formats/json_writer.h"
#include "support/case_name.h"
#include "test_support.h"

namespace tevlo::test::formats
{
namespace
{

using test::isStrictJson;
using test::strictParse;

struct QuotedCase
{
    const char* name;
    std::string input;
    std::string expected;
};

class QuotedText : public ::testing::TestWithParam<QuotedCase>
{
};

TEST_P (QuotedText, EscapesOnlyWhatJsonRequires)
{
    const QuotedCase& c = GetParam ();
    // Text already in the string shows that the writer appends and does not overwrite.
    std::string out = "prefix:";
    jsonAppendQuoted (out, std::string_view (c.input));
    EXPECT_EQ (out, "prefix:" + c.expected);

    // An independent parser reads the same bytes back (up to the first NUL).
    std::string quoted;
    // Needs a string of its own, because the prefix above is not JSON.
    jsonAppendQuoted (quoted, std::string_view (c.input));
    ASSERT_TRUE (isStrictJson (quoted));
    // c_str stops at the first NUL, just as the writer does, so "ab", NUL, "cd" is expected back
    // as "ab" although the view has length 5.
    EXPECT_EQ (strictParse (quoted).get<std::string> (), std::string (c.input.c_str ()));
}

INSTANTIATE_TEST_SUITE_P (Table, QuotedText,
                          ::testing::Values (QuotedCase{"QuoteBetweenLetters", "a\"b", "\"a\\\"b\""},
                                             QuotedCase{"Backslash", "a\\b", "\"a\\\\b\""},
                                             QuotedCase{"SlashAndHighBytesRaw", "a/\xC3\xA9\x7F",
                                                        "\"a/\xC3\xA9\x7F\""},
                                             QuotedCase{"Empty", "", "\"\""},
                                             QuotedCase{"NamedControls", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
                                             QuotedCase{"OtherControls", std::string ("\x01\x1f\x0b", 3),
                                                        "\"\\u0001\\u001f\\u000b\""},
                                             QuotedCase{"EndsAtNul", std::string ("ab\0cd", 5), "\"ab\""}),
                          CaseName{});

TEST (QuotedText, NullPointerIsEmptyString)
{
    std::string out;
    // The cast gives the null the type of a C string. The writer has to test for it before it
    // reads any byte.
    jsonAppendQuoted (out, static_cast<const char*> (nullptr));
    EXPECT_EQ (out, "\"\"");
}

TEST (QuotedText, EveryAsciiByteReadsBackThroughAStrictParser)
{
    std::string ascii;
    // Starts at 1 because a NUL would end the text, and includes 127, which JSON allows unescaped.
    for (int c = 1; c < 128; ++c)
        ascii.push_back (static_cast<char> (c));
    std::string quoted;
    jsonAppendQuoted (quoted, ascii.c_str ());
    ASSERT_TRUE (isStrictJson (quoted));
    EXPECT_EQ (strictParse (quoted).get<std::string> (), ascii);
}

// Where char is signed these bytes are negative, so a careless test for values below 0x20 would
// take them for controls. They are compared as bytes only, because a run of them is not valid
// UTF-8 and a strict parser would refuse it.
TEST (QuotedText, BytesAboveAsciiAreCopiedRaw)
{
    std::string high;
    for (int c = 0x80; c < 0x100; ++c)
        high.push_back (static_cast<char> (c));
    std::string out;
    jsonAppendQuoted (out, high.c_str ());
    EXPECT_EQ (out, "\"" + high + "\"");
}

struct NumberCase
{
    const char* name;
    double value;
    const char* expected;
};

class NumberText : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P (NumberText, ShortestRoundTripForm)
{
    const NumberCase& c = GetParam ();
    std::string out;
    jsonAppendNumber (out, c.value);
    EXPECT_EQ (out, c.expected);
    // Applies to NaN and the infinities as well: they are written as null, which is valid JSON but
    // has no number to compare, hence the condition below.
    ASSERT_TRUE (isStrictJson (out));
    if (std::isfinite (c.value))
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (strictParse (out).get<double> (), c.value);
    }
}

// The shorter of the plain and the scientific form wins: 1e+05 has five characters against six for
// 100000. At equal length, as with 20000 and 2e+04, the plain form is taken. Exponents have at
// least two digits. For negative zero only the text comparison counts, since -0.0 == 0.0.
INSTANTIATE_TEST_SUITE_P (
    Table, NumberText,
    ::testing::Values (NumberCase{"OneTenth", 0.1, "0.1"}, NumberCase{"TenToThe21", 1e21, "1e+21"},
                       NumberCase{"TenToTheMinus7", 1e-7, "1e-07"}, NumberCase{"Integral", 120, "120"},
                       NumberCase{"Sixteen", 16, "16"}, NumberCase{"One", 1, "1"},
                       NumberCase{"NegativeZero", -0.0, "-0"}, NumberCase{"Zero", 0.0, "0"},
                       NumberCase{"TieGoesToPlain", 20000, "20000"},
                       NumberCase{"ScientificWhenShorter", 100000, "1e+05"},
                       NumberCase{"PlainWhenShorter", 123456, "123456"},
                       NumberCase{"Fraction", 0.7071, "0.7071"}, NumberCase{"Negative", -2.5, "-2.5"},
                       NumberCase{"SeventeenDigits", 0.30000000000000004, "0.30000000000000004"},
                       NumberCase{"SmallestSubnormal", 5e-324, "5e-324"},
                       NumberCase{"Largest", 1.7976931348623157e308, "1.7976931348623157e+308"},
                       NumberCase{"NaN", std::numeric_limits<double>::quiet_NaN (), "null"},
                       NumberCase{"Infinity", std::numeric_limits<double>::infinity (), "null"},
                       NumberCase{"MinusInfinity", -std::numeric_limits<double>::infinity (), "null"}),
    CaseName{});

// This variant does not look for the shortest form: 0.1 shows all 17 digits of the stored double.
// Trailing zeros are still dropped, so 1 and -2.5 stay short.
TEST (NumberText, SeventeenSignificantDigits)
{
    const std::pair<double, const char*> cases[] = {{0.1, "0.10000000000000001"},
                                                    {1.0, "1"},
                                                    {1e21, "1e+21"},
                                                    {-2.5, "-2.5"},
                                                    {std::numeric_limits<double>::quiet_NaN (), "null"}};
    for (const auto& [v, expected] : cases)
    {
        std::string out;
        jsonAppendNumber17 (out, v);
        EXPECT_EQ (out, expected);
        EXPECT_TRUE (isStrictJson (out));
    }
}

TEST (NumberText, WritersOnlyAppend)
{
    std::string out = "{\"a\":";
    jsonAppendNumber (out, 1.5);
    jsonAppendKey (out, "b");
    // There is no comma between 1.5 and the key: neither function looks at what is already there,
    // so the caller must add separators. The key writer supplies the quotes and the colon.
    EXPECT_EQ (out, "{\"a\":1.5\"b\":");
}

} // namespace
} // namespace tevlo::test::formats
