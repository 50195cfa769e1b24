/*
 * Tests the text helpers: conversion between UTF-16 and UTF-8, class ids as hex, and number
 * parsing. The UTF-16 side works on fixed arrays with an explicit capacity, so the tests cover
 * truncation and missing terminators. Malformed text turns into replacement characters, whereas a
 * bad id or number is refused.
 */
#include "tools/vst3_hosting/text.h"

#include <gtest/gtest.h>

namespace tevlo::hosting
{
namespace
{

using Steinberg::Vst::TChar;

TEST (Text, Utf16ToUtf8HandlesPairsLoneSurrogatesAndMissingTerminator)
{
    // D83D DE00 is the surrogate pair for U+1F600, which takes four bytes in UTF-8.
    const TChar pair[] = {u'A', 0xD83D, 0xDE00, 0};
    EXPECT_EQ (toUtf8 (pair, 4), "A\xF0\x9F\x98\x80");
    const TChar lone[] = {0xD83D, u'B', 0};
    // The lone surrogate becomes U+FFFD and the B after it survives. The literal is split because
    // B is a hex digit and would join the escape before it.
    EXPECT_EQ (toUtf8 (lone, 3), "\xEF\xBF\xBD"
                                 "B");
    const TChar unterminated[] = {u'x', u'y'};
    // With no terminator, the given count of 2 is what stops the reading.
    EXPECT_EQ (toUtf8 (unterminated, 2), "xy");
}

TEST (Text, Utf8ToUtf16IsAlwaysTerminatedWithinCapacity)
{
    TChar out[4];
    // Four units hold three characters and the terminator, so def is cut off.
    toUtf16 ("abcdef", out, 4);
    EXPECT_EQ (toUtf8 (out, 4), "abc");
    TChar wide[8];
    toUtf16 ("d\xC3\xA9"
             "B",
             wide, 8);
    EXPECT_EQ (toUtf8 (wide, 8), "d\xC3\xA9"
                                 "B");
    toUtf16 ("\xF0\x9F\x98\x80", wide, 8);
    EXPECT_EQ (wide[0], 0xD83D);
    EXPECT_EQ (wide[1], 0xDE00);
    EXPECT_EQ (wide[2], 0);
}

TEST (Text, MalformedUtf8BecomesReplacementCharacters)
{
    TChar out[8];
    toUtf16 ("a\xC3(b", out, 8); // a lead byte without its continuation
    // Only the broken lead byte is replaced; the bracket after it is not swallowed as a
    // continuation.
    EXPECT_EQ (toUtf8 (out, 8), "a\xEF\xBF\xBD(b");
    toUtf16 ("\xC0\xAF", out, 8); // an overlong form
    EXPECT_EQ (out[0], 0xFFFD);
    toUtf16 ("\xE2\x82", out, 8); // cut short at the end
    EXPECT_EQ (out[0], 0xFFFD);
}

TEST (Text, UidHexRoundTrips)
{
    Steinberg::TUID uid = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, static_cast<char> (0xFF)};
    std::string hex = uidToHex (uid);
    EXPECT_EQ (hex, "000102030405060708090A0B0C0D0EFF");
    Steinberg::TUID back{};
    ASSERT_TRUE (uidFromHex (hex, back));
    // The length is given because the id starts with a zero byte, which would otherwise end the
    // string at once.
    EXPECT_EQ (std::string (back, 16), std::string (uid, 16));
    EXPECT_FALSE (uidFromHex ("00", back));
    EXPECT_FALSE (uidFromHex ("zz0102030405060708090A0B0C0D0EFF", back));
}

struct NumberCase
{
    const char* text;
    bool valid;
    double value;
};

class ParseNumber : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P (ParseNumber, AcceptsOnlyWholeFiniteNumbers)
{
    auto got = parseNumber (GetParam ().text);
    // The validity check comes first so that an empty result is never dereferenced.
    ASSERT_EQ (got.has_value (), GetParam ().valid) << GetParam ().text;
    if (got)
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (*got, GetParam ().value);
    }
}

// 1e999 is well formed but too large for a double, and 1.5dB fails for its trailing text even
// though a number leads it.
INSTANTIATE_TEST_SUITE_P (Cases, ParseNumber,
                          ::testing::Values (NumberCase{"6", true, 6}, NumberCase{"+6", true, 6},
                                             NumberCase{"-24.5", true, -24.5}, NumberCase{"1e-3", true, 1e-3},
                                             NumberCase{"", false, 0}, NumberCase{"1.5dB", false, 0},
                                             NumberCase{"nan", false, 0}, NumberCase{"inf", false, 0},
                                             NumberCase{"1e999", false, 0}, NumberCase{"0,5", false, 0}));

} // namespace
} // namespace tevlo::hosting
