// Text to number: Number(string), parseInt and parseFloat over every accepted
// form and the rejections, exact rounding of long integer digit runs, overflow
// to infinity and underflow to zero. The tables run under the "C" locale and
// under a decimal-comma locale, which a host may have set before loading us.
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "kvr_number_parse.h"

namespace
{

// Runs texts through the kvr_number_parse functions and compares the resulting doubles bit for
// bit. The Number and parseFloat tables share TextCase and go through with_string, which wraps a
// text in a kvr_str, inside in_each_locale, which repeats the check per locale. parseInt has its
// own row type because it takes a radix, and its table runs once, in the current locale. The last
// tests call kvr_digits_to_double directly and confirm that the comma locale really takes effect.
// The locale is process-wide state, so code that changes it sets it back to "C" at the end.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();
// 2^64, the first value that does not fit in 64 bits. Doubles from here up to 2^65 are 4096 apart,
// which is why the multi-word cases add 4096 or 8192 to it.
constexpr double kTwo64 = 18446744073709551616.0;
constexpr const char* kLocales[] = {"C", "de_DE.UTF-8"};

// In C++20 a u8 literal has type char8_t and does not convert to std::string, so its bytes are
// copied as char. The length comes from the view, not from a terminator.
std::string u8 (std::u8string_view s)
{
    return {reinterpret_cast<const char*> (s.data ()), s.size ()};
}

// Equal bit for bit, so that -0 differs from 0; any NaN matches NaN.
::testing::AssertionResult same_number (double actual, double expected)
{
    if ((std::isnan (actual) && std::isnan (expected)) ||
        std::bit_cast<uint64_t> (actual) == std::bit_cast<uint64_t> (expected))
        return ::testing::AssertionSuccess ();
    // The raw bits are printed as well because different doubles can look the same at the stream's
    // default precision.
    return ::testing::AssertionFailure ()
           << "got " << actual << " (bits " << std::hex << std::bit_cast<uint64_t> (actual) << "), expected "
           << expected << " (bits " << std::bit_cast<uint64_t> (expected) << ")";
}

// Joins pieces by appending (GCC 12 misreports -Wrestrict on chains of
// std::string operator+ at -O3).
std::string cat (std::initializer_list<std::string_view> parts)
{
    std::string out;
    // The views may point into temporary strings, such as the results of run; those live until the
    // end of the full expression that calls cat, so the copy made here is in time.
    for (std::string_view p : parts)
        out.append (p.data (), p.size ());
    return out;
}

std::string run (size_t n, char c)
{
    return std::string (n, c);
}

// Creates the string, hands it to fn and drops its own reference afterwards; the returned double
// does not depend on the string's lifetime. Passing the size explicitly lets a text with an
// embedded NUL, like the two bytes of NulAfterDigits, reach the parser whole.
double with_string (const std::string& text, double (*fn) (kvr_str*))
{
    kvr_str* s = kvr_str_new (text.data (), text.size ());
    const double v = fn (s);
    kvr_str_release (s);
    return v;
}

// Runs check once under each locale; a failure names the locale in effect.
template <typename Check> void in_each_locale (Check check)
{
    for (const char* locale : kLocales)
    {
        // A missing locale fails the test instead of being skipped. The assertion returns from
        // this helper at once, and as a failed setlocale leaves the locale as it was, "C" is still
        // in effect if the second entry is the missing one.
        ASSERT_NE (std::setlocale (LC_ALL, locale), nullptr) << locale << " is not installed";
        SCOPED_TRACE (locale);
        check ();
    }
    // Later tests in the same process would otherwise inherit the comma locale.
    std::setlocale (LC_ALL, "C");
}

// A template so that TextCase and IntCase tables can share it. No index is added, so names must be
// unique within a table and made of characters that GoogleTest accepts.
template <typename Info> std::string case_name (const Info& info)
{
    return info.param.name;
}

// The text is a std::string rather than a C string so that a row can contain a NUL byte.
struct TextCase
{
    const char* name;
    std::string text;
    double expected;
};

// ---------------------------------------------------------------------------
// Number(string)

class NumberTable : public ::testing::TestWithParam<TextCase>
{
};

TEST_P (NumberTable, ConvertsTheWholeText)
{
    const TextCase& c = GetParam ();
    in_each_locale (
        [&c]
        { EXPECT_TRUE (same_number (with_string (c.text, kvr_string_to_number), c.expected)) << c.text; });
}

// The whole text must be a number apart from surrounding white space, and white space alone or
// nothing gives 0. A radix prefix takes no sign, so "-0x1" is NaN. "3e-324" exceeds half the
// smallest subnormal and rounds up to it, while "1e-400" becomes 0 with its sign kept.
// 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one, 2^53.
// LongerThanTheStackCopy is a 103-character text worth 10^-101.
const TextCase kNumberCases[] = {
    {"Empty", "", 0},
    {"OnlyWhiteSpace", u8 (u8" \t\n\u00A0\u3000\uFEFF"), 0},
    {"HexPrefix", "0x1F", 31},
    {"UpperHexPrefix", "0X1f", 31},
    {"OctalPrefix", "0o17", 15},
    {"BinaryPrefix", "0B101", 5},
    {"BinaryWithBadDigit", "0b102", kNaN},
    {"SignBeforePrefix", "-0x1", kNaN},
    {"PlusBeforePrefix", "+0x1", kNaN},
    {"PrefixAlone", "0x", kNaN},
    {"PrefixOnlyZeros", "0x0000", 0},
    {"PrefixWithWhiteSpace", " 0x10\n", 16},
    {"PrefixThenFraction", "0x1.8", kNaN},
    {"HexAboveSixtyFourBits", "0x1FFFFFFFFFFFFFFFFF", std::ldexp (1.0, 69)},
    {"IntegerBetweenWhiteSpace", " 12\n", 12},
    {"ExponentWithoutDigits", "1e", kNaN},
    {"ExponentSignWithoutDigits", "1e+", kNaN},
    {"LeadingPoint", ".5", 0.5},
    {"TrailingPoint", "5.", 5},
    {"SignedPointExponent", "+.5e-3", 0.0005},
    {"UpperExponent", "25E-1", 2.5},
    {"LeadingZeros", "00012", 12},
    {"NegativeZero", "-0", -0.0},
    {"Infinity", "Infinity", kInf},
    {"PlusInfinity", "+Infinity", kInf},
    {"MinusInfinity", "-Infinity", -kInf},
    {"InfinityWithWhiteSpace", u8 (u8"\u2028-Infinity "), -kInf},
    {"LowerInfinity", "infinity", kNaN},
    {"UpperInfinity", "INFINITY", kNaN},
    {"InfinityWithTail", "Infinityx", kNaN},
    {"Inf", "inf", kNaN},
    {"NotANumberText", "NaN", kNaN},
    {"Overflow", "1e400", kInf},
    {"NegativeOverflow", "-1e400", -kInf},
    {"Underflow", "1e-400", 0},
    {"NegativeUnderflow", "-1e-400", -0.0},
    {"SmallestSubnormal", "5e-324", 4.9406564584124654e-324},
    {"RoundsUpToSmallestSubnormal", "3e-324", 4.9406564584124654e-324},
    {"LargestFinite", "1.7976931348623157e308", 1.7976931348623157e308},
    {"PastLargestRoundsToInfinity", "1.7976931348623159e308", kInf},
    {"TenthIsCorrectlyRounded", "0.1", 0.1},
    {"LongDigitRunIsCorrectlyRounded", "123456789012345678901234567890", 1.2345678901234568e29},
    {"HalfwayTieToEven", "9007199254740993", 9007199254740992.0},
    {"LongerThanTheStackCopy", cat ({"0.", run (100, '0'), "1"}), 1e-101},
    {"LoneSign", "-", kNaN},
    {"LonePoint", ".", kNaN},
    {"SignAndPoint", "+.", kNaN},
    {"TwoPoints", "1.2.3", kNaN},
    {"TextAfterLiteral", "12abc", kNaN},
    {"InnerWhiteSpace", "1 2", kNaN},
    {"ExponentAlone", "e5", kNaN},
    {"DoubleSign", "+-1", kNaN},
    {"Separator", "1_000", kNaN},
    {"DecimalComma", "1,5", kNaN},
    {"NextLineIsNotWhiteSpace", u8 (u8"\u00851"), kNaN},
    {"NulAfterDigits", std::string ("1\0", 2), kNaN},
    {"HexFloatIsNotALiteral", "0x1p3", kNaN},
};
// The template argument is spelled out because the macro needs a concrete function and cannot
// deduce one from a template name.
INSTANTIATE_TEST_SUITE_P (Number, NumberTable, ::testing::ValuesIn (kNumberCases),
                          case_name<::testing::TestParamInfo<TextCase>>);

// ---------------------------------------------------------------------------
// parseFloat

class ParseFloatTable : public ::testing::TestWithParam<TextCase>
{
};

TEST_P (ParseFloatTable, ReadsTheLongestLiteralPrefix)
{
    const TextCase& c = GetParam ();
    in_each_locale (
        [&c] { EXPECT_TRUE (same_number (with_string (c.text, kvr_parse_float), c.expected)) << c.text; });
}

// Reading stops where the text no longer continues a literal, and what was read so far counts:
// "1ex" gives 1 because an exponent without digits is left out, and "0x10" gives 0 because reading
// stops at the x. With no number at the start the result is NaN, so empty text differs here from
// the Number table, where it is 0.
const TextCase kParseFloatCases[] = {
    {"TextAfterFraction", "3.14abc", 3.14},
    {"TextAfterExponent", "1e5x", 100000},
    {"ExponentWithoutDigitsIsLeftOut", "1ex", 1},
    {"ExponentSignWithoutDigitsIsLeftOut", "1.5e+", 1.5},
    {"PointThenText", ".x", kNaN},
    {"NegativeLeadingPoint", "-.5", -0.5},
    {"HexIsZero", "0x10", 0},
    {"InfinityWithTail", "Infinityabc", kInf},
    {"MinusInfinity", "-Infinity", -kInf},
    {"LowerInfinity", "infinity", kNaN},
    {"WhiteSpaceAndSignedExponent", u8 (u8"\u3000 +1.5e+3z"), 1500},
    {"TrailingPoint", "5.", 5},
    {"StopsAtSecondPoint", "1.2.3", 1.2},
    {"StopsAtInnerWhiteSpace", "12 34", 12},
    {"DecimalCommaStops", "1,5", 1},
    {"Empty", "", kNaN},
    {"OnlyWhiteSpace", "  ", kNaN},
    {"ExponentAlone", "e5", kNaN},
    {"LoneSign", "+", kNaN},
    {"NegativeZero", "-0", -0.0},
    {"Overflow", "1e400", kInf},
    {"Underflow", "1e-400", 0},
    {"NegativeUnderflow", "-1e-400x", -0.0},
    {"NextLineIsNotWhiteSpace", u8 (u8"\u0085 1"), kNaN},
    {"LongerThanTheStackCopy", cat ({run (80, '1'), ".5z"}), 1.1111111111111111e79},
};
INSTANTIATE_TEST_SUITE_P (ParseFloat, ParseFloatTable, ::testing::ValuesIn (kParseFloatCases),
                          case_name<::testing::TestParamInfo<TextCase>>);

// ---------------------------------------------------------------------------
// parseInt

struct IntCase
{
    const char* name;
    std::string text;
    double radix;
    double expected;
};

class ParseIntTable : public ::testing::TestWithParam<IntCase>
{
};

TEST_P (ParseIntTable, ReadsTheLongestDigitRun)
{
    // Calls the parser directly, since with_string takes functions without a radix. The check is
    // an EXPECT, so the release below is reached even when it fails.
    kvr_str* s = kvr_str_new (GetParam ().text.data (), GetParam ().text.size ());
    EXPECT_TRUE (same_number (kvr_parse_int (s, GetParam ().radix), GetParam ().expected))
        << GetParam ().text;
    kvr_str_release (s);
}

// The radix is truncated and wrapped to 32 bits, and 0 selects the default: 4294967312 is 2^32 +
// 16 and acts as 16, and 8.9 acts as 8, so "77" is 63. By default a 0x prefix selects 16.
// 18446744073709553664 is 2^64 + 2048, a tie that falls to the even 2^64; one more gives 2^64 +
// 4096. In the 256-digit hex cases, 13 Fs and an 8 fill the 53 bits of the largest double; a C in
// place of the 8 adds half an ulp, which rounds to infinity.
INSTANTIATE_TEST_SUITE_P (
    ParseInt, ParseIntTable,
    ::testing::Values (
        IntCase{"LeadingZeroIsDecimal", "08", 0, 8}, IntCase{"HexPrefixWithoutRadix", "0x1A", 0, 26},
        IntCase{"HexPrefixWithRadix16", "0X1a", 16, 26}, IntCase{"HexPrefixWithRadix8", "0x1A", 8, 0},
        IntCase{"HexPrefixWithRadix10", "0x10", 10, 0}, IntCase{"RadixOne", "1", 1, kNaN},
        IntCase{"Radix37", "1", 37, kNaN}, IntCase{"NegativeRadix", "1", -16, kNaN},
        IntCase{"RadixZeroIsTen", "19", 0, 19}, IntCase{"RadixNaNIsTen", "0x10", kNaN, 16},
        IntCase{"RadixInfinityIsTen", "0x10", kInf, 16}, IntCase{"RadixMinusZeroIsTen", "77", -0.0, 77},
        IntCase{"RadixFractionTruncates", "77", 8.9, 63}, IntCase{"RadixBelowOneIsTen", "77", 0.5, 77},
        IntCase{"RadixWrapsModuloTwoToThe32", "ff", 4294967312.0, 255},
        IntCase{"NegativeRadixWraps", "ff", -4294967280.0, 255}, IntCase{"MinusZero", "-0", 0, -0.0},
        IntCase{"MinusZeros", "-000x", 0, -0.0}, IntCase{"PlusSign", "+7", 0, 7},
        IntCase{"TextAfterDigits", "12abc", 0, 12},
        IntCase{"WhiteSpaceThenSign", u8 (u8"\u00A0\n -42xyz"), 0, -42}, IntCase{"Radix36", "zZ", 36, 1295},
        IntCase{"Radix2", "1012", 2, 5}, IntCase{"Radix3", "120", 3, 15}, IntCase{"Empty", "", 0, kNaN},
        IntCase{"LoneSign", "-", 0, kNaN}, IntCase{"PrefixAlone", "0x", 0, kNaN},
        IntCase{"PrefixAloneRadix16", "0xg", 16, kNaN}, IntCase{"SignThenPrefix", "-0x10", 0, -16},
        IntCase{"NoDigitOfRadix", "9", 8, kNaN}, IntCase{"PointStops", "3.9", 0, 3},
        IntCase{"ExponentStops", "1e3", 0, 1},
        IntCase{"TwentyFiveDigits", "1234567890123456789012345", 0, 1234567890123456789012345.0},
        IntCase{"SixteenFs", "0xFFFFFFFFFFFFFFFF", 0, kTwo64},
        IntCase{"TieAboveTwoToThe53RoundsToEven", "9007199254740993", 0, 9007199254740992.0},
        IntCase{"TieAboveTwoToThe53RoundsUpToEven", "9007199254740995", 0, 9007199254740996.0},
        // Past 64 bits: the multi-word path with its own rounding.
        IntCase{"MultiWordTieToEvenDown", "18446744073709553664", 0, kTwo64},
        IntCase{"MultiWordJustAboveTie", "18446744073709553665", 0, kTwo64 + 4096},
        IntCase{"MultiWordTieToEvenUp", "18446744073709557760", 0, kTwo64 + 8192},
        IntCase{"MultiWordTieFarAboveSixtyFourBits", "1267650600228229542234191560704", 0,
                std::ldexp (1.0, 100)},
        IntCase{"MultiWordStickyBitFarBelow", "1267650600228229542234191560705", 0,
                std::ldexp (1.0, 100) + std::ldexp (1.0, 48)},
        IntCase{"HexTieToEven", "1000000000000080000", 16, std::ldexp (1.0, 72)},
        IntCase{"HexTieOddUp", "1000000000000180000", 16, std::ldexp (1.0, 72) + std::ldexp (1.0, 21)},
        IntCase{"HexCarryRenormalises", "1FFFFFFFFFFFFFFFFF", 16, std::ldexp (1.0, 69)},
        IntCase{"LargestFiniteInHex", cat ({run (13, 'F'), "8", run (242, '0')}), 16,
                std::numeric_limits<double>::max ()},
        IntCase{"HalfUlpAboveLargestIsInfinity", cat ({run (13, 'F'), "C", run (242, '0')}), 16, kInf},
        IntCase{"JustBelowHalfUlpIsLargest", cat ({run (13, 'F'), "B", run (242, 'F')}), 16,
                std::numeric_limits<double>::max ()},
        IntCase{"FourHundredDigitsOverflow", cat ({"1", run (400, '0')}), 0, kInf},
        IntCase{"MillionDigitsOverflow", run (1000000, '7'), 0, kInf},
        IntCase{"BinaryOverflow", std::string (1100, '1'), 2, kInf},
        IntCase{"LeadingZerosBeforeLongRun", cat ({run (50, '0'), "18446744073709553665"}), 0,
                kTwo64 + 4096}),
    case_name<::testing::TestParamInfo<IntCase>>);

// ---------------------------------------------------------------------------
// Digit runs

// Radix 10 and 16 are correctly rounded: compare with the C library's own
// correctly rounded reading of the same digits.
TEST (DigitsToDouble, RandomLongRunsAreCorrectlyRounded)
{
    std::mt19937_64 rng (12345);
    const char kHex[] = "0123456789abcdef";
    for (int round = 0; round < 2000; ++round)
    {
        // Lengths of 1 to 60 digits fall on both sides of 64 bits, and even 60 hex digits stay
        // below 2^240, so overflow plays no part here.
        const size_t n = 1 + rng () % 60;
        for (uint32_t radix : {10u, 16u})
        {
            // The first digit is nonzero, 1 to 9 for radix 10, so the value really has n
            // significant digits.
            std::string digits (1, kHex[1 + rng () % (radix - 1)]);
            for (size_t i = 1; i < n; ++i)
                digits += kHex[rng () % radix];
            // strtod needs the 0x to read hex, while kvr_digits_to_double gets the bare digits and
            // the radix.
            const std::string literal = cat ({radix == 16 ? "0x" : "", digits});
            const double expected = std::strtod (literal.c_str (), nullptr);
            ASSERT_TRUE (same_number (kvr_digits_to_double (digits.data (), digits.size (), radix), expected))
                << literal;
        }
    }
}

TEST (DigitsToDouble, OtherRadixesAreClose)
{
    // Twenty z digits in radix 36 are 36^20 - 1, about 1.3e31 and well beyond 64 bits. The ratio
    // is checked to 1e-14, which allows several ulps of accumulated rounding, unlike the exact
    // comparison for radix 10 and 16.
    const std::string zs (20, 'z');
    const double v = kvr_digits_to_double (zs.data (), zs.size (), 36);
    EXPECT_NEAR (v / (std::pow (36.0, 20) - 1), 1.0, 1e-14);
    EXPECT_EQ (kvr_digits_to_double ("2222222222222", 13, 3), 1594322.0); // 3^13 - 1, exact in every group
    // 36^300 is about 10^467, past the largest double.
    const std::string many (300, 'z');
    EXPECT_EQ (kvr_digits_to_double (many.data (), many.size (), 36), kInf);
}

TEST (DigitsToDouble, RadixOutsideTwoToThirtySixIsNaN)
{
    // These radixes lie just outside both ends of the range, plus 0. The digit 1 is valid in radix
    // 2 and up, so the NaN must come from the radix.
    for (uint32_t radix : {0u, 1u, 37u})
        EXPECT_TRUE (std::isnan (kvr_digits_to_double ("1", 1, radix))) << radix;
}

// Guards the tables above: if this locale read a decimal point, their second pass would show
// nothing about commas.
TEST (NumberParseLocale, CommaLocaleReallyReadsDecimalCommas)
{
    ASSERT_NE (std::setlocale (LC_ALL, "de_DE.UTF-8"), nullptr);
    EXPECT_EQ (std::strtod ("1,5", nullptr), 1.5); // what plain strtod would have read
    EXPECT_EQ (with_string ("1.5", kvr_string_to_number), 1.5);
    EXPECT_EQ (with_string ("1.5", kvr_parse_float), 1.5);
    std::setlocale (LC_ALL, "C");
}

} // namespace
