// The shell's UTF-8 rules: well-formedness with either NUL choice, and a cut
// that never splits a code point.
#include <string>

#include <gtest/gtest.h>

#include "formats/hex_digit.h"
#include "formats/utf8_text.h"
#include "support/case_name.h"

namespace tevlo::test::formats
{
namespace
{

// Runs tables of byte strings through isUtf8 and utf8CutLength and compares each answer with the
// one stored in the row; hexDigitValue is checked with loops at the end. A validity row holds two
// expected answers, so its text is tried under both NUL choices. A cut row pairs a byte limit with
// the number of bytes that should remain.
struct Utf8Case
{
    const char* name;
    std::string text;
    bool withNul;    // Utf8Nul::allowed
    bool withoutNul; // Utf8Nul::refused
};

class Utf8Validity : public ::testing::TestWithParam<Utf8Case>
{
};

TEST_P (Utf8Validity, FollowsTheCallersNulChoice)
{
    const Utf8Case& c = GetParam ();
    EXPECT_EQ (isUtf8 (c.text, Utf8Nul::allowed), c.withNul);
    EXPECT_EQ (isUtf8 (c.text, Utf8Nul::refused), c.withoutNul);
}

using namespace std::string_literals;

// The NUL rows need the s suffix, because a std::string built from a plain literal would stop at
// the first NUL and "a\0b" would become "a". The refused sequences sit right on the limits: E0 9F
// BF would decode to U+07FF, which fits two bytes, ED A0 80 to U+D800, and F4 90 80 80 to
// U+110000.
INSTANTIATE_TEST_SUITE_P (
    Cases, Utf8Validity,
    ::testing::Values (Utf8Case{"Empty", "", true, true}, Utf8Case{"Ascii", "tevlo/pack", true, true},
                       Utf8Case{"EveryLength", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9", true, true},
                       Utf8Case{"HighestCodePoint", "\xF4\x8F\xBF\xBF", true, true},
                       Utf8Case{"NulInside", "a\0b"s, true, false}, Utf8Case{"NulLast", "ab\0"s, true, false},
                       Utf8Case{"OverlongNul", "\xC0\x80", false, false},
                       Utf8Case{"OverlongTwoByte", "\xC1\xBF", false, false},
                       Utf8Case{"OverlongThreeByte", "\xE0\x9F\xBF", false, false},
                       Utf8Case{"OverlongFourByte", "\xF0\x8F\xBF\xBF", false, false},
                       Utf8Case{"Surrogate", "\xED\xA0\x80", false, false},
                       Utf8Case{"PastU10FFFF", "\xF4\x90\x80\x80", false, false},
                       Utf8Case{"LeadPastF4", "\xF5\x80\x80\x80", false, false},
                       Utf8Case{"StrayContinuation", "a\x80", false, false},
                       Utf8Case{"TruncatedAtEnd", "a\xE2\x82", false, false},
                       Utf8Case{"AsciiInsideASequence", "\xE2\x82x", false, false}),
    CaseName{});

struct CutCase
{
    const char* name;
    std::string text;
    // Both numbers count bytes, not code points.
    std::size_t limit;
    std::size_t kept;
};

class Utf8Cut : public ::testing::TestWithParam<CutCase>
{
};

TEST_P (Utf8Cut, KeepsWholeCodePoints)
{
    EXPECT_EQ (utf8CutLength (GetParam ().text, GetParam ().limit), GetParam ().kept);
}

// In "a\xF0\x9F\x8E\xB9z" the long sequence fills bytes 1 to 4. A limit of 4 misses its last byte,
// so the cut falls back to 1, while a limit of 5 keeps it whole.
INSTANTIATE_TEST_SUITE_P (
    Cases, Utf8Cut,
    ::testing::Values (CutCase{"ShorterText", "abc", 8, 3}, CutCase{"ExactFit", "abc", 3, 3},
                       CutCase{"AsciiCut", "abcdef", 4, 4},
                       CutCase{"BeforeATwoByteSequence", "ab\xC3\xA9", 2, 2},
                       CutCase{"InsideATwoByteSequence", "ab\xC3\xA9", 3, 2},
                       CutCase{"InsideAFourByteSequence", "a\xF0\x9F\x8E\xB9z", 4, 1},
                       CutCase{"AfterAFourByteSequence", "a\xF0\x9F\x8E\xB9z", 5, 5},
                       CutCase{"AtTheStart", "\xE2\x82\xAC", 1, 0},
                       // Four continuation bytes: no start within reach, so a plain byte cut.
                       CutCase{"NotUtf8", "a\x80\x80\x80\x80\x80", 5, 5}),
    CaseName{});

TEST (HexDigit, ValuesOfBothCasesAndNothingElse)
{
    // Upper-case letters start at index 16, so taking off 6 gives their value: 'A' at 16 is 10,
    // 'F' at 21 is 15.
    const std::string digits = "0123456789abcdefABCDEF";
    for (std::size_t i = 0; i < digits.size (); ++i)
        EXPECT_EQ (hexDigitValue (digits[i]), static_cast<int> (i < 16 ? i : i - 6)) << digits[i];
    // Mostly the direct neighbours of the three digit ranges, where a bound that is off by one
    // would show.
    for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xFF'})
        EXPECT_EQ (hexDigitValue (c), -1) << static_cast<int> (c);
}

} // namespace
} // namespace tevlo::test::formats
