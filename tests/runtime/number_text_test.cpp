// Number to text: the shortest form, toExponential, the exact toFixed and its
// zero-digit fast form, the en-US format, ToUint32 and the bitwise operators,
// the number predicates. Every table runs under the "C" locale and under a
// decimal-comma locale, which a host may have set before loading us.
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <tuple>

#include "kvr_error.h"
#include "kvr_str.h"
#include "support/case_name.h"

namespace
{

using tevlo::test::CaseName;

// Feeds fixed tables of doubles to the kvr number functions and compares the text or number that
// comes back with literal expectations, then checks random doubles against std::to_chars and
// std::from_chars. A table suite built on LocaleTableTest crosses its rows with the two locales
// here: SetUp switches the process locale, the test body makes one or two calls, and TearDown puts
// "C" back. Functions returning a kvr_str hand the test a string it has to release, which take
// does while copying the text out. The predicate, digit-form and random tests sit outside that
// fixture and rely on the locale having been restored.
constexpr const char* kLocales[] = {"C", "de_DE.UTF-8"};

// Ends the string's life: the bytes are copied before the release, so s must not be used
// afterwards. There is no null check, so a call that can return null has to be checked before its
// result comes here.
std::string take (kvr_str* s)
{
    std::string out (s->bytes, static_cast<size_t> (s->len));
    // The terminator lies just past len and is not counted by it: "0" has len 1 and occupies two
    // bytes.
    EXPECT_EQ (s->bytes[s->len], '\0');
    kvr_str_release (s);
    return out;
}

// Makes a locale usable inside a test name, where googletest accepts only letters, digits and
// underscores: "de_DE.UTF-8" becomes "de_DE_UTF_8".
std::string locale_name (const char* l)
{
    std::string n;
    // The cast in the loop body matters because isalnum is undefined for negative values, which a
    // plain char can hold.
    for (const char* p = l; *p != '\0'; ++p)
        n += std::isalnum (static_cast<unsigned char> (*p)) ? *p : '_';
    return n;
}

// Sets the parameter's locale for the test's duration.
template <typename Case>
class LocaleTableTest : public ::testing::TestWithParam<std::tuple<const char*, Case>>
{
  protected:
    void SetUp () override
    {
        // The base class depends on Case, so GetParam is found only through this->.
        const char* locale = std::get<0> (this->GetParam ());
        // A fatal failure in SetUp makes googletest skip the test body. A machine without the
        // German locale therefore reports a failure instead of quietly running the row under "C"
        // twice.
        ASSERT_NE (std::setlocale (LC_ALL, locale), nullptr) << locale << " is not installed";
    }
    // The locale belongs to the whole process, so leaving it set would change the conditions of
    // every later test.
    void TearDown () override { std::setlocale (LC_ALL, "C"); }
    const Case& c () const { return std::get<1> (this->GetParam ()); }
};

// Joins the row name and the locale, as in "Zero_de_DE_UTF_8". Row names must differ within one
// table, because googletest rejects duplicate test names in a suite.
template <typename Info> std::string case_name (const Info& info)
{
    return std::string (std::get<1> (info.param).name) + "_" + locale_name (std::get<0> (info.param));
}

// Combine yields every pairing of locale and row, so the 15 rows of kExponential become 30 tests.
// The tuple order, locale first and row second, is what SetUp, c and case_name index by.
#define KVR_LOCALE_TABLE(suite, cases)                                                                       \
    INSTANTIATE_TEST_SUITE_P (                                                                               \
        Locales, suite, ::testing::Combine (::testing::ValuesIn (kLocales), ::testing::ValuesIn (cases)),    \
        [] (const auto& info) { return case_name (info); })

// Guards the meaning of the comma-locale runs: if this locale wrote a dot, those runs could not
// reveal a conversion that depends on the locale.
TEST (NumberTextLocaleTest, CommaLocaleReallyWritesDecimalCommas)
{
    ASSERT_NE (std::setlocale (LC_ALL, "de_DE.UTF-8"), nullptr);
    // The checks after the switch are EXPECT, not ASSERT, so that a failure still reaches the call
    // that restores "C"; no fixture does it here.
    EXPECT_STREQ (std::localeconv ()->decimal_point, ",");
    char buf[32];
    std::snprintf (buf, sizeof buf, "%.1f", 1.5);
    EXPECT_STREQ (buf, "1,5"); // what printf would have written
    std::setlocale (LC_ALL, "C");
}

// ---------------------------------------------------------------------------
struct TextCase
{
    const char* name;
    double value;
    const char* text;
};

// The rows straddle the two switches to exponent form: 1e20 is written out but 1e21 is not, and
// 0.000001 is written out but 1e-7 is not. Positions beyond the shortest digits are filled with
// zeros, so 2^60, exactly 1152921504606846976, reads 1152921504606847000. Minus zero loses its
// sign.
const TextCase kShortest[] = {
    {"Zero", 0.0, "0"},
    {"MinusZero", -0.0, "0"},
    {"NaN", NAN, "NaN"},
    {"Infinity", INFINITY, "Infinity"},
    {"MinusInfinity", -INFINITY, "-Infinity"},
    {"OneE21", 1e21, "1e+21"},
    {"OneE20", 1e20, "100000000000000000000"},
    {"JustBelow1e21", 9.999999999999999e20, "999999999999999900000"},
    {"Decimal", 123.456, "123.456"},
    {"Micro", 0.000001, "0.000001"},
    {"SmallPlain", 0.0000015, "0.0000015"},
    {"OneEMinus7", 1e-7, "1e-7"},
    {"NegativeSmall", -1.5e-10, "-1.5e-10"},
    {"MinSubnormal", 5e-324, "5e-324"},
    {"Subnormal", 1.5e-323, "1.5e-323"},
    {"MinNormal", 2.2250738585072014e-308, "2.2250738585072014e-308"},
    {"Max", 1.7976931348623157e308, "1.7976931348623157e+308"},
    {"TwoPow53", 9007199254740992.0, "9007199254740992"},
    {"TwoPow60", 1152921504606846976.0, "1152921504606847000"},
    {"PointOnePlusPointTwo", 0.1 + 0.2, "0.30000000000000004"},
    {"Integer", 123456789, "123456789"},
    {"Hundred", 100, "100"},
    {"NegativeInteger", -42, "-42"},
    {"Half", 0.5, "0.5"},
    {"NegativeFraction", -1.25, "-1.25"},
    {"BigExponent", 2.5e100, "2.5e+100"},
    {"OneDigitExponent", 1e-7 * 3, "3e-7"},
};

using ShortestTest = LocaleTableTest<TextCase>;

TEST_P (ShortestTest, NumberToStringText)
{
    char buf[32];
    // Filling the buffer with a non-zero byte means the terminator check below passes only if the
    // function wrote the terminator itself.
    std::memset (buf, 'x', sizeof buf);
    const size_t n = kvr_f64_to_str (c ().value, buf);
    EXPECT_EQ (std::string (buf, n), c ().text);
    EXPECT_EQ (buf[n], '\0');
    // Strictly less, because the terminator also has to fit in KVR_F64_STR_BUF bytes.
    EXPECT_LT (n, static_cast<size_t> (KVR_F64_STR_BUF));
    // The allocating variant must give the same text as the buffer variant.
    EXPECT_EQ (take (kvr_f64_to_scrstr (c ().value)), c ().text);
}

KVR_LOCALE_TABLE (ShortestTest, kShortest);

// ---------------------------------------------------------------------------
const TextCase kExponential[] = {
    {"Integer", 123456, "1.23456e+5"},
    {"Small", 0.00015, "1.5e-4"},
    {"One", 1, "1e+0"},
    {"Zero", 0, "0e+0"},
    {"MinusZero", -0.0, "0e+0"},
    {"NaN", NAN, "NaN"},
    {"Infinity", INFINITY, "Infinity"},
    {"MinusInfinity", -INFINITY, "-Infinity"},
    {"Negative", -1.5, "-1.5e+0"},
    {"ThreeDigitExponent", 1e100, "1e+100"},
    {"MinSubnormal", 5e-324, "5e-324"},
    {"NeedsSeventeenDigits", 0.1 + 0.2, "3.0000000000000004e-1"},
    {"Max", 1.7976931348623157e308, "1.7976931348623157e+308"},
    {"TieAtZeroDigits", 9.5, "9.5e+0"},
    {"Ten", 10, "1e+1"},
};

using ExponentialTest = LocaleTableTest<TextCase>;

// No digit count is passed, so all shortest digits appear: 9.5 stays "9.5e+0" and is not rounded
// to one digit. The exponent carries a sign even when it is zero and is not padded.
TEST_P (ExponentialTest, ToExponentialText)
{
    EXPECT_EQ (take (kvr_num_to_exponential (c ().value)), c ().text);
}

KVR_LOCALE_TABLE (ExponentialTest, kExponential);

// ---------------------------------------------------------------------------
struct FixedCase
{
    const char* name;
    double value;
    // A double, like the function's own argument, so that rows can pass NaN and fractions as the
    // digit count.
    double digits;
    // A std::string rather than a pointer because the hundred-digit row builds its text by
    // concatenation.
    std::string text;
};

// Rounding looks at the exact binary value, and only a true tie goes away from zero. 1.005 is
// stored slightly below the tie and gives "1.00", while 1.25 is exact and gives "1.3". The digit
// count is truncated first, with NaN taken as 0: 1.9 becomes 1, so 1.45, stored just below 1.45,
// gives "1.4". A negative value that rounds to zero keeps its sign, but minus zero does not.
const FixedCase kFixed[] = {
    {"BelowTheTie", 1.005, 2, "1.00"},
    {"HalfUp", 2.5, 0, "3"},
    {"HalfAwayFromZero", -2.5, 0, "-3"},
    {"NegativeHalfUp", -1.5, 0, "-2"},
    {"HalfToOne", 0.5, 0, "1"},
    {"ExactTieOneDigit", 1.25, 1, "1.3"},
    {"Large", 1e21, 2, "1e+21"},
    {"LargeNegative", -1e21, 2, "-1e+21"},
    {"JustBelow1e21", 1e20, 2, "100000000000000000000.00"},
    {"HundredDigits", 0.5, 100, "0." + std::string ("5") + std::string (99, '0')},
    {"NegativeRoundsToZero", -0.0001, 2, "-0.00"},
    {"MinusZero", -0.0, 2, "0.00"},
    {"Zero", 0, 0, "0"},
    {"NaNDigits", 1.45, NAN, "1"},
    {"FractionalDigits", 1.45, 1.9, "1.4"},
    {"NegativeFractionalDigits", 2.5, -0.9, "3"},
    {"Decimal", 123.456, 2, "123.46"},
    {"AboveTheTie", 999.995, 2, "1000.00"},
    {"LeadingZeros", 0.000001, 7, "0.0000010"},
    {"TinyWithManyDigits", 1e-10, 20, "0.00000000010000000000"},
    {"Subnormal", 5e-324, 2, "0.00"},
    {"ExactLargeInteger", 1152921504606846976.0, 0, "1152921504606846976"},
    {"NaN", NAN, 2, "NaN"},
    {"Infinity", INFINITY, 2, "Infinity"},
    {"Integer", 42, 3, "42.000"},
};

using FixedTest = LocaleTableTest<FixedCase>;

TEST_P (FixedTest, ToFixedIsExact)
{
    kvr_str* s = kvr_num_to_fixed (c ().value, c ().digits);
    // Both checks come before take, which would dereference a null result.
    ASSERT_FALSE (kvr_exc_pending ());
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (take (s), c ().text);
}

KVR_LOCALE_TABLE (FixedTest, kFixed);

class FixedRangeTest : public ::testing::TestWithParam<double>
{
};

// The values still lie outside 0 to 100 after truncation: 100.5 + 1 is 101.5, which becomes 101.
// Failure shows in two ways, a null result and a pending exception.
TEST_P (FixedRangeTest, DigitsOutsideZeroToHundredThrowRangeError)
{
    EXPECT_EQ (kvr_num_to_fixed (1.5, GetParam ()), nullptr);
    ASSERT_TRUE (kvr_exc_pending ());
    kvr_exc_cell* cell = kvr_exc_current_cell ();
    // The kind must be known to be an object before the cell's value is cast to an error pointer.
    ASSERT_EQ (cell->kind, static_cast<uint32_t> (KVR_EXC_OBJECT));
    auto* e = static_cast<kvr_error*> (cell->value);
    // The error's class is recognised by the address of its table in kvr_error_vts.
    EXPECT_EQ (e->vt, &kvr_error_vts[KVR_RANGE_ERROR]);
    EXPECT_EQ (std::string_view (e->message->bytes, e->message->len),
               "toFixed() digits argument must be between 0 and 100");
    // The pending exception outlives the call, so it is cleared here; otherwise a later check that
    // nothing is pending would fail.
    kvr_exc_clear ();
}

INSTANTIATE_TEST_SUITE_P (Digits, FixedRangeTest,
                          ::testing::Values (101.0, -1.0, 100.5 + 1, INFINITY, -INFINITY));

// Truncation happens before the range check, so 100.9 counts as 100 and -0.5 as 0.
TEST (FixedRangeEdgeTest, DigitsAtTheEdgesAreAccepted)
{
    for (double d : {0.0, 100.0, 100.9, -0.5})
    {
        kvr_str* s = kvr_num_to_fixed (1, d);
        ASSERT_FALSE (kvr_exc_pending ()) << d;
        ASSERT_NE (s, nullptr);
        kvr_str_release (s);
    }
}

// ---------------------------------------------------------------------------
const TextCase kFixed0[] = {
    {"HalfUp", 2.5, "3"},
    {"HalfAwayFromZero", -2.5, "-3"},
    {"NegativeRoundsToZero", -0.4, "-0"},
    {"MinusZero", -0.0, "0"},
    {"JustBelowHalf", 0.49999999999999994, "0"},
    {"ShortestDigitsOfLargeInteger", 1152921504606846976.0, "1152921504606847000"},
    {"HalfNear2Pow52", 4503599627370495.5, "4503599627370496"},
    {"Large", 1e21, "1e+21"},
    {"NaN", NAN, "NaN"},
    {"Infinity", INFINITY, "Infinity"},
    {"MinusInfinity", -INFINITY, "-Infinity"},
    {"Fraction", 123.456, "123"},
};

using Fixed0Test = LocaleTableTest<TextCase>;

// Differs from kvr_num_to_fixed with zero digits on large integers: 2^60 keeps its shortest digits
// here and reads 1152921504606847000, where the exact function gives 1152921504606846976. The row
// 0.49999999999999994 catches rounding done by adding 0.5, since that sum is 1.0 in double
// arithmetic.
TEST_P (Fixed0Test, ZeroDigitFastForm)
{
    EXPECT_EQ (take (kvr_num_to_fixed0 (c ().value)), c ().text);
}

KVR_LOCALE_TABLE (Fixed0Test, kFixed0);

// ---------------------------------------------------------------------------
const TextCase kEnUs[] = {
    {"Grouped", 1234.5678, "1,234.568"},
    {"RoundsToZero", 0.0004, "0"},
    {"RoundsUpFromNothing", 0.0005, "0.001"},
    {"CarryIntoNewDigit", 999.9996, "1,000"},
    {"NegativeRoundsToZero", -0.00001, "-0"},
    {"Huge", 1e21, "1,000,000,000,000,000,000,000"},
    {"NaN", NAN, "NaN"},
    {"Infinity", INFINITY, "\xE2\x88\x9E"},
    {"MinusInfinity", -INFINITY, "-\xE2\x88\x9E"},
    {"Zero", 0, "0"},
    {"MinusZero", -0.0, "-0"},
    {"OneFraction", 1.5, "1.5"},
    {"Thousandth", 0.001, "0.001"},
    {"Integer", 2, "2"},
    {"Million", 1234567, "1,234,567"},
    {"NegativeGrouped", -1234.5, "-1,234.5"},
    {"ThreeDigits", 123, "123"},
    {"Thousand", 1000, "1,000"},
    {"Sum", 0.1 + 0.2, "0.3"},
    {"HalfOnShortestDigits", 1.0005, "1.001"},
    {"NineTenThousandths", 0.0009, "0.001"},
    {"CarryToOne", 0.9995, "1"},
    {"Fraction", 12.3456, "12.346"},
    {"Tiny", 1e-7, "0"},
    {"NegativeTiny", -1e-7, "-0"},
};

using EnUsTest = LocaleTableTest<TextCase>;

// At most three fraction digits are kept and trailing zeros are dropped. Rounding works on the
// shortest decimal digits, not the binary value: 1.0005 is stored slightly below the tie, yet
// gives "1.001". A negative sign survives rounding to zero, and minus zero prints as "-0". The
// comma groups and the dot separates the fraction even under the German locale, which swaps the
// two.
TEST_P (EnUsTest, EnUsNumberFormat)
{
    EXPECT_EQ (take (kvr_intl_num_format_en_us (c ().value)), c ().text);
}

KVR_LOCALE_TABLE (EnUsTest, kEnUs);

// ---------------------------------------------------------------------------
struct BitCase
{
    const char* name;
    // One signature for all rows; the one-operand functions are wrapped below to fit it.
    double (*op) (double, double);
    double a;
    double b;
    double result;
};

// Ignores the second operand, which the rows set to 0.
double uint32_op (double a, double)
{
    return kvr_to_uint32 (a);
}

double not_op (double a, double)
{
    return kvr_bit_not (a);
}

// Operands are truncated and then reduced modulo 2^32: -1.9 becomes -1 and so 4294967295, and
// -2147483649 wraps to 2147483647 as a signed value. Shift counts use only their low five bits, so
// shifting -8 right by 33 shifts by 1 and gives -4, while the unsigned shift by 1 halves
// 4294967288 to 2147483644.
const BitCase kBits[] = {
    {"Uint32OfMinusOne", uint32_op, -1, 0, 4294967295.0},
    {"Uint32OfNaN", uint32_op, NAN, 0, 0},
    {"Uint32OfInfinity", uint32_op, INFINITY, 0, 0},
    {"Uint32OfMinusInfinity", uint32_op, -INFINITY, 0, 0},
    {"Uint32Truncates", uint32_op, -0.5, 0, 0},
    {"Uint32Wraps", uint32_op, 4294967296.5, 0, 0},
    {"Uint32OfHuge", uint32_op, 1e20, 0, 1661992960.0},
    {"Uint32OfNegativeFraction", uint32_op, -1.9, 0, 4294967295.0},
    {"OrWraps", kvr_bit_or, 4294967296.0 + 5, 0, 5},
    {"OrToInt32", kvr_bit_or, -2147483649.0, 0, 2147483647.0},
    {"AndNegative", kvr_bit_and, -1, 255, 255},
    {"AndNaN", kvr_bit_and, NAN, 1, 0},
    {"Xor", kvr_bit_xor, 5, 3, 6},
    {"XorSigned", kvr_bit_xor, -1, 0, -1},
    {"ShlIntoSign", kvr_bit_shl, 1, 31, -2147483648.0},
    {"ShlCountMasked", kvr_bit_shl, 1, 32, 1},
    {"ShlNegative", kvr_bit_shl, -1, 4, -16},
    {"UshrMinusOne", kvr_bit_ushr, -1, 0, 4294967295.0},
    {"UshrNegative", kvr_bit_ushr, -8, 1, 2147483644.0},
    {"ShrArithmetic", kvr_bit_shr, -8, 33, -4},
    {"ShrSignBit", kvr_bit_shr, 2147483648.0, 0, -2147483648.0},
    {"NotZero", not_op, 0, 0, -1},
    {"NotSignBit", not_op, 2147483648.0, 0, 2147483647.0},
};

using BitTest = LocaleTableTest<BitCase>;

TEST_P (BitTest, Int32Operators)
{
    const double r = c ().op (c ().a, c ().b);
    EXPECT_EQ (r, c ().result);
    // The equality above accepts -0 for 0, so the sign is checked separately. The -0.5 row is one
    // where truncating in double arithmetic alone would leave -0.
    EXPECT_FALSE (std::signbit (r) && r == 0);
}

KVR_LOCALE_TABLE (BitTest, kBits);

// ---------------------------------------------------------------------------
TEST (NumberPredicateTest, SameValueSeparatesZerosAndJoinsNaNs)
{
    // The == operator would answer the opposite for this line and the next: NaN differs from
    // itself, and 0.0 equals -0.0.
    EXPECT_TRUE (kvr_num_same_value (NAN, NAN));
    EXPECT_FALSE (kvr_num_same_value (0.0, -0.0));
    EXPECT_TRUE (kvr_num_same_value (-0.0, -0.0));
    EXPECT_TRUE (kvr_num_same_value (1.5, 1.5));
    EXPECT_FALSE (kvr_num_same_value (1, 2));
    EXPECT_FALSE (kvr_num_same_value (NAN, 0));
}

TEST (NumberPredicateTest, IntegerFiniteAndSafety)
{
    // 2^53 is already outside the range because 2^53 + 1 has no double of its own and rounds to
    // it; 2^53 - 1 is the last value accepted.
    EXPECT_FALSE (kvr_num_is_safe_integer (9007199254740992.0));
    EXPECT_TRUE (kvr_num_is_safe_integer (9007199254740991.0));
    EXPECT_TRUE (kvr_num_is_safe_integer (-9007199254740991.0));
    EXPECT_FALSE (kvr_num_is_safe_integer (1.5));
    EXPECT_TRUE (kvr_num_is_integer (-0.0));
    // A double this large has no fraction bits left, so it is an integer although far from a safe
    // one.
    EXPECT_TRUE (kvr_num_is_integer (1e300));
    // Infinity equals its own truncation, so comparing with the truncated value is not enough to
    // reject it.
    EXPECT_FALSE (kvr_num_is_integer (INFINITY));
    EXPECT_FALSE (kvr_num_is_integer (NAN));
    EXPECT_TRUE (kvr_num_is_finite (-1e308));
    EXPECT_FALSE (kvr_num_is_finite (INFINITY));
    EXPECT_FALSE (kvr_num_is_finite (NAN));
    EXPECT_TRUE (kvr_num_is_nan (NAN));
    EXPECT_FALSE (kvr_num_is_nan (INFINITY));
}

struct DigitsCase
{
    const char* name;
    double value;
    const char* digits;
    // Power of ten that scales digits, read as a whole number, back to value: 123.456 is 123456
    // times 10^-3.
    int32_t exponent;
};

class DigitFormTest : public ::testing::TestWithParam<DigitsCase>
{
};

// The digits carry no trailing zeros, so 100 gives "1" with exponent 2. The buffer must come back
// terminated, since it is compared as a C string.
TEST_P (DigitFormTest, ShortestDigitsAndPointPosition)
{
    const DigitsCase& c = GetParam ();
    char buf[KVR_F64_DIGITS_BUF];
    int32_t n = 0;
    const kvr_digits d = kvr_f64_digits (c.value, buf, &n);
    EXPECT_STREQ (buf, c.digits);
    EXPECT_EQ (d.k, static_cast<int32_t> (std::strlen (c.digits)));
    EXPECT_EQ (d.exponent, c.exponent);
    // n is the position of the decimal point counted from the first digit: 123.456 has 6 digits
    // and exponent -3, so n is 3.
    EXPECT_EQ (n, d.k + d.exponent);
}

INSTANTIATE_TEST_SUITE_P (
    Table, DigitFormTest,
    ::testing::Values (DigitsCase{"Decimal", 123.456, "123456", -3}, DigitsCase{"PowerOfTen", 1e21, "1", 21},
                       DigitsCase{"SmallInteger", 100, "1", 2},
                       DigitsCase{"LargestExactInteger", 9007199254740991.0, "9007199254740991", 0},
                       DigitsCase{"MinSubnormal", 5e-324, "5", -324}, DigitsCase{"Tenth", 0.1, "1", -1},
                       DigitsCase{"SeventeenDigits", 0.1 + 0.2, "30000000000000004", -17},
                       DigitsCase{"Max", 1.7976931348623157e308, "17976931348623157", 292}),
    CaseName{});

// ---------------------------------------------------------------------------
// Random doubles across the whole exponent range, against the library's own
// shortest and exact conversions.
double random_double (std::mt19937_64& rng)
{
    for (;;)
    {
        // Random bits rather than a random value spread the draws evenly over the exponents,
        // subnormals and negative numbers included.
        const uint64_t bits = rng ();
        double x;
        std::memcpy (&x, &bits, sizeof x);
        // Infinities and NaNs, 1 in 2048 bit patterns, are drawn again.
        if (std::isfinite (x))
            return x;
    }
}

TEST (NumberTextPropertyTest, ShortestTextReadsBackWithTheShortestDigitCount)
{
    // The seed is fixed, so a failing value turns up again on the next run.
    std::mt19937_64 rng (42);
    for (int i = 0; i < 20000; ++i)
    {
        const double x = random_double (rng);
        char buf[32];
        const size_t n = kvr_f64_to_str (x, buf);
        double back = 0;
        const auto r = std::from_chars (buf, buf + n, back);
        // The parse must consume the whole text; a stray character at the end would otherwise go
        // unnoticed.
        ASSERT_EQ (r.ptr, buf + n) << buf;
        ASSERT_EQ (back, x) << buf;
        char ref[40];
        // Without a precision, to_chars writes the fewest digits that read back to the same value.
        // The scientific form adds no padding zeros that would spoil the count.
        const char* end =
            std::to_chars (ref, ref + sizeof ref, std::fabs (x), std::chars_format::scientific).ptr;
        size_t ref_digits = 0;
        // Counts mantissa digits only, stopping at the exponent: "1.5e-10" gives 2.
        for (const char* p = ref; p < end && *p != 'e'; ++p)
            ref_digits += *p >= '0' && *p <= '9';
        char d[KVR_F64_DIGITS_BUF];
        int32_t point;
        if (x != 0)
        {
            // Braced: the assertion expands to an if/else of its own.
            ASSERT_EQ (static_cast<size_t> (kvr_f64_digits (std::fabs (x), d, &point).k), ref_digits) << buf;
        }
    }
}

TEST (NumberTextPropertyTest, ExponentialTextReadsBack)
{
    std::mt19937_64 rng (43);
    for (int i = 0; i < 5000; ++i)
    {
        const double x = random_double (rng);
        kvr_str* s = kvr_num_to_exponential (x);
        double back = 0;
        std::from_chars (s->bytes, s->bytes + s->len, back);
        ASSERT_EQ (back, x) << s->bytes;
        // Released by hand, not through take, because the assertion message above still reads the
        // bytes.
        kvr_str_release (s);
    }
}

TEST (NumberTextPropertyTest, FixedMatchesExactDecimalExpansionRoundedHalfUp)
{
    std::mt19937_64 rng (44);
    // Room for at most 21 integer digits, the point and 1100 decimals.
    static char exact[1500];
    for (int i = 0; i < 3000; ++i)
    {
        // Magnitudes below 1e21 (the exact path), many with short expansions so ties occur.
        double x = std::ldexp (static_cast<double> (rng () >> 11), static_cast<int> (rng () % 140) - 120);
        // A quarter of the draws are replaced by a fraction over a power of two up to 2^11. These
        // have at most 11 decimals, so ties such as 5/2 with zero digits do come up.
        if (rng () % 4 == 0)
            x = static_cast<double> (rng () % 100000) / static_cast<double> (1u << (rng () % 12));
        if (rng () % 2 == 0)
            x = -x;
        // The scaled draws reach almost 2^72, about 4.7e21, and from 1e21 on toFixed switches to
        // exponent form, which the reference does not.
        if (!(std::fabs (x) < 1e21))
            continue;
        const int digits = static_cast<int> (rng () % 30);
        kvr_str* s = kvr_num_to_fixed (x, digits);
        ASSERT_NE (s, nullptr);
        const std::string got (s->bytes, s->len);
        kvr_str_release (s);

        char ref[200];
        const char* end = std::to_chars (ref, ref + sizeof ref, x, std::chars_format::fixed, digits).ptr;
        const std::string want (ref, static_cast<size_t> (end - ref));
        if (got != want)
        {
            // Only an exact tie may differ (the library rounds it to even).
            const char* e_end =
                std::to_chars (exact, exact + sizeof exact, std::fabs (x), std::chars_format::fixed, 1100)
                    .ptr;
            const std::string full (exact, static_cast<size_t> (e_end - exact));
            // Index of the first dropped digit. For 2.5 with zero digits the point is at index 1
            // and cut is 2, where the '5' stands; got is "3" and want is "2".
            const size_t cut = full.find ('.') + 1 + static_cast<size_t> (digits);
            ASSERT_EQ (full[cut], '5') << x << " digits " << digits << ": " << got << " vs " << want;
            // Only zeros may follow the '5'. The smallest bit of x is 2^-120, which needs 120
            // decimals, so 1100 show the value in full and this proves an exact tie.
            ASSERT_EQ (full.find_first_not_of ('0', cut + 1), std::string::npos) << x;
        }
        // The text must be the larger-magnitude neighbour at a tie, so it never lies below the
        // library's in magnitude.
        double g = 0;
        double w = 0;
        std::from_chars (got.data (), got.data () + got.size (), g);
        std::from_chars (want.data (), want.data () + want.size (), w);
        ASSERT_GE (std::fabs (g), std::fabs (w)) << x;
    }
}

} // namespace
