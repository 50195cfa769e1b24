/*
 * Checks the base64 functions against fixed tables and against each other: a table of texts goes
 * through base64Decode, known inputs go through base64Append, and random bytes make the trip
 * through both. The digit lookup is then probed by itself at the edges of each alphabet range. The
 * tests share no state, since each builds its own buffers.
 */
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/base64.h"
#include "support/bytes_of.h"
#include "support/case_name.h"
#include "test_support.h"

namespace tevlo::test::formats
{
namespace
{

using Bytes = std::vector<std::uint8_t>;

using test::bytesOf;

// An empty optional in decoded means the text must be refused. That differs from an engaged but
// empty Bytes, which is a successful decode of nothing.
struct DecodeCase
{
    const char* name;
    std::string text;
    std::size_t limit;
    std::optional<Bytes> decoded;
};

class Base64Decoding : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P (Base64Decoding, FollowsTheGroupRules)
{
    const DecodeCase& c = GetParam ();
    test::formats::ExactBuffer buf (c.text);
    // The old contents show that a successful decode replaces the output: even the Empty case must
    // leave no 9 behind. After a refusal the contents are not checked.
    Bytes out = {9, 9, 9};
    const bool ok = base64Decode (std::string_view (buf.data (), buf.size ()), out, c.limit);
    ASSERT_EQ (ok, c.decoded.has_value ());
    if (ok)
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (out, *c.decoded);
    }
}

// The limit counts decoded bytes, not characters: QUJD yields three bytes, so 3 accepts it and 2
// refuses it. For +/+/ the digits are 62, 63, 62, 63, whose 24 bits regroup as FB FF BF.
INSTANTIATE_TEST_SUITE_P (
    Table, Base64Decoding,
    ::testing::Values (DecodeCase{"Empty", "", 0, Bytes{}},
                       DecodeCase{"TwoPadsGiveOneByte", "QQ==", 8, bytesOf ("A")},
                       DecodeCase{"OnePadGivesTwoBytes", "QUI=", 8, bytesOf ("AB")},
                       DecodeCase{"FullGroup", "QUJD", 8, bytesOf ("ABC")},
                       DecodeCase{"TwoGroups", "QUJDRA==", 8, bytesOf ("ABCD")},
                       DecodeCase{"AllSixBitValues", "+/+/", 8, Bytes{0xFB, 0xFF, 0xBF}},
                       DecodeCase{"ThreeCharacters", "QUJ", 8, std::nullopt},
                       DecodeCase{"PaddingAsSecondCharacter", "Q===", 8, std::nullopt},
                       DecodeCase{"PaddingBeforeTheLastGroup", "QQ==QQ==", 8, std::nullopt},
                       DecodeCase{"ByteOutsideTheAlphabet", "QU!D", 8, std::nullopt},
                       DecodeCase{"UrlAlphabetRefused", "QU-_", 8, std::nullopt},
                       DecodeCase{"WhiteSpaceRefused", "QU D", 8, std::nullopt},
                       DecodeCase{"PaddingThenDigitInLastGroup", "QQ=B", 8, Bytes{0x41, 0x00}},
                       DecodeCase{"ExactlyAtTheLimit", "QUJD", 3, bytesOf ("ABC")},
                       DecodeCase{"OverTheLimit", "QUJD", 2, std::nullopt},
                       DecodeCase{"OverTheLimitEvenWhenUndecodable", "!!!!", 2, std::nullopt}),
    CaseName{});

TEST (Base64Encoding, PadsTheLastGroup)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {"ABCD", "QUJDRA=="}};
    for (const auto& [in, expected] : cases)
    {
        // The leading x must survive, which proves that encoding appends to the string and does
        // not overwrite it.
        std::string out = "x";
        base64Append (out, reinterpret_cast<const std::uint8_t*> (in), std::strlen (in));
        EXPECT_EQ (out, std::string ("x") + expected);
    }
}

TEST (Base64Encoding, RoundTripsEveryLengthAndByte)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng (7);
    for (std::size_t n = 0; n < 70; ++n)
    {
        Bytes data (n);
        for (auto& b : data)
            b = static_cast<std::uint8_t> (rng ());
        std::string text;
        base64Append (text, data.data (), data.size ());
        // Each started group of three bytes costs four characters: 4 bytes give (4 + 2) / 3 * 4 =
        // 8, and 0 bytes give 0.
        EXPECT_EQ (text.size (), (n + 2) / 3 * 4);
        Bytes back;
        // The limit is exactly the original length, so this also covers a limit that is just large
        // enough, including 0.
        ASSERT_TRUE (base64Decode (text, back, n));
        EXPECT_EQ (back, data);
    }
}

TEST (Base64Digits, MapTheAlphabetOnly)
{
    EXPECT_EQ (base64Digit ('A'), 0);
    EXPECT_EQ (base64Digit ('Z'), 25);
    EXPECT_EQ (base64Digit ('a'), 26);
    EXPECT_EQ (base64Digit ('z'), 51);
    EXPECT_EQ (base64Digit ('0'), 52);
    EXPECT_EQ (base64Digit ('9'), 61);
    EXPECT_EQ (base64Digit ('+'), 62);
    EXPECT_EQ (base64Digit ('/'), 63);
    // The padding sign counts as no digit here. The values are held as int so that a failure
    // prints a number instead of a raw character.
    for (int c : {int ('='), int ('-'), int ('_'), int (' '), 0, 0x80, 0xFF})
        EXPECT_EQ (base64Digit (static_cast<unsigned char> (c)), -1) << c;
}

} // namespace
} // namespace tevlo::test::formats
