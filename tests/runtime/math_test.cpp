// Math: the special cases the runtime decides in front of fdlibm, compared
// bit for bit (so -0 and +0 differ and NaN equals NaN).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <string>

#include "kvr_fdlibm.h"
#include "kvr_math.h"
#include "number_test_support.h"

namespace
{

// Checks the kvr_math functions against tables of exact expected doubles and a few property tests.
// A table row carries a function pointer, its arguments and the wanted result. Two parameterised
// suites, one for unary and one for binary functions, call the pointer and compare through
// same_value, and a family of functions is one instantiation of a suite. The tests at the end
// cover what a table cannot: sweeps over many magnitudes, random draws, agreement with fdlibm_pow,
// and results checked within a tolerance.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();

using kvr_test::same_value;

// Hexadecimal floating point loses no bits, so a failure message separates neighbouring doubles
// that short decimal output would merge. The longest finite form, such as
// -0x1.fffffffffffffp+1023, is 24 characters and fits the buffer easily.
std::string show (double v)
{
    char buf[64];
    std::snprintf (buf, sizeof buf, "%a", v);
    return buf;
}

// The name goes into failure messages and into the generated test name, so it must keep to
// letters, digits and underscores, as GoogleTest requires.
struct UnaryCase
{
    const char* name;
    double (*fn) (double);
    double x;
    double expected;
};

class MathUnary : public ::testing::TestWithParam<UnaryCase>
{
};

TEST_P (MathUnary, GivesExactly)
{
    const UnaryCase& c = GetParam ();
    const double got = c.fn (c.x);
    EXPECT_TRUE (same_value (got, c.expected))
        << c.name << "(" << show (c.x) << ") = " << show (got) << ", want " << show (c.expected);
}

// Rows for the same function share a name, so the index makes the test name unique, as in round_0
// and round_1. The index is the row's position in its own table: inserting a row in the middle
// renames the tests after it.
std::string unary_name (const ::testing::TestParamInfo<UnaryCase>& info)
{
    return std::string (info.param.name) + "_" + std::to_string (info.index);
}

// Ties go towards plus infinity: 2.5 gives 3 but -2.5 gives -2. A negative input that rounds to
// zero gives -0. The value 0.49999999999999994 is the largest double below 0.5; adding 0.5 to it
// in double arithmetic yields 1.0, so a plain floor(x + 0.5) fails that row. The rows near
// 4503599627370495.5, which is 2^52 - 0.5, cover the last doubles that still have a fraction.
INSTANTIATE_TEST_SUITE_P (
    Round, MathUnary,
    ::testing::Values (
        UnaryCase{"round", kvr_math_round, 2.5, 3.0}, UnaryCase{"round", kvr_math_round, -2.5, -2.0},
        UnaryCase{"round", kvr_math_round, -0.4, -0.0}, UnaryCase{"round", kvr_math_round, -0.5, -0.0},
        UnaryCase{"round", kvr_math_round, 0.49999999999999994, 0.0},
        UnaryCase{"round", kvr_math_round, -0.49999999999999994, -0.0},
        UnaryCase{"round", kvr_math_round, 0.5, 1.0}, UnaryCase{"round", kvr_math_round, 1.5, 2.0},
        UnaryCase{"round", kvr_math_round, -1.5, -1.0},
        UnaryCase{"round", kvr_math_round, -0.5000000000000001, -1.0},
        UnaryCase{"round", kvr_math_round, 4503599627370495.5, 4503599627370496.0},
        UnaryCase{"round", kvr_math_round, -4503599627370495.5, -4503599627370495.0},
        UnaryCase{"round", kvr_math_round, 5e-324, 0.0}, UnaryCase{"round", kvr_math_round, -5e-324, -0.0},
        UnaryCase{"round", kvr_math_round, 0.0, 0.0}, UnaryCase{"round", kvr_math_round, -0.0, -0.0},
        UnaryCase{"round", kvr_math_round, kInf, kInf}, UnaryCase{"round", kvr_math_round, -kInf, -kInf},
        UnaryCase{"round", kvr_math_round, kNaN, kNaN},
        UnaryCase{"round", kvr_math_round, 5.4999999999999991, 5.0}),
    unary_name);

// Outside the domain the result is NaN, while atanh at -1 and 1 is an infinity of the same sign.
// tanh(22) differs from 1 by about 1.6e-19, far less than half an ulp, so exactly 1 is wanted. At
// 2^-40 the cubic term is too small to change the result. sinh and cosh overflow just past 710.47,
// hence 711.
INSTANTIATE_TEST_SUITE_P (
    Hyperbolic, MathUnary,
    ::testing::Values (
        UnaryCase{"acosh", kvr_math_acosh, 1.0, 0.0}, UnaryCase{"acosh", kvr_math_acosh, 0.5, kNaN},
        UnaryCase{"acosh", kvr_math_acosh, -kInf, kNaN}, UnaryCase{"acosh", kvr_math_acosh, kInf, kInf},
        UnaryCase{"acosh", kvr_math_acosh, kNaN, kNaN}, UnaryCase{"atanh", kvr_math_atanh, -1.0, -kInf},
        UnaryCase{"atanh", kvr_math_atanh, 1.0, kInf}, UnaryCase{"atanh", kvr_math_atanh, -0.0, -0.0},
        UnaryCase{"atanh", kvr_math_atanh, 0.0, 0.0}, UnaryCase{"atanh", kvr_math_atanh, 1.5, kNaN},
        UnaryCase{"atanh", kvr_math_atanh, -kInf, kNaN}, UnaryCase{"asinh", kvr_math_asinh, -0.0, -0.0},
        UnaryCase{"asinh", kvr_math_asinh, 0.0, 0.0}, UnaryCase{"asinh", kvr_math_asinh, kInf, kInf},
        UnaryCase{"asinh", kvr_math_asinh, -kInf, -kInf}, UnaryCase{"asinh", kvr_math_asinh, kNaN, kNaN},
        UnaryCase{"tanh", kvr_math_tanh, -kInf, -1.0}, UnaryCase{"tanh", kvr_math_tanh, kInf, 1.0},
        UnaryCase{"tanh", kvr_math_tanh, -0.0, -0.0}, UnaryCase{"tanh", kvr_math_tanh, kNaN, kNaN},
        UnaryCase{"tanh", kvr_math_tanh, 22.0, 1.0}, UnaryCase{"tanh", kvr_math_tanh, -1e300, -1.0},
        UnaryCase{"tanh", kvr_math_tanh, 0x1p-40, 0x1p-40}, UnaryCase{"sinh", kvr_math_sinh, -0.0, -0.0},
        UnaryCase{"sinh", kvr_math_sinh, -kInf, -kInf}, UnaryCase{"sinh", kvr_math_sinh, 711.0, kInf},
        UnaryCase{"cosh", kvr_math_cosh, -0.0, 1.0}, UnaryCase{"cosh", kvr_math_cosh, -kInf, kInf},
        UnaryCase{"cosh", kvr_math_cosh, -711.0, kInf}),
    unary_name);

// cbrt accepts negative input, unlike pow with an exponent of 1.0 / 3.0, which gives NaN for -8 in
// the Pow table. 2^-1071 lies below the normal range, and its root is exact because 1071 = 3 *
// 357.
INSTANTIATE_TEST_SUITE_P (Roots, MathUnary,
                          ::testing::Values (UnaryCase{"cbrt", kvr_math_cbrt, -8.0, -2.0},
                                             UnaryCase{"cbrt", kvr_math_cbrt, 27.0, 3.0},
                                             UnaryCase{"cbrt", kvr_math_cbrt, 0x1p-1071,
                                                       0x1p-357}, // subnormal, exact cube
                                             UnaryCase{"cbrt", kvr_math_cbrt, -0.0, -0.0},
                                             UnaryCase{"cbrt", kvr_math_cbrt, kInf, kInf},
                                             UnaryCase{"cbrt", kvr_math_cbrt, -kInf, -kInf},
                                             UnaryCase{"cbrt", kvr_math_cbrt, kNaN, kNaN}),
                          unary_name);

// Odd functions must hand back -0 for -0, whereas cos(-0) is 1. For tan(2^-30) the relative
// correction is about 2^-61.6, below rounding, so the argument itself is expected. The acos
// argument is the first double below -1, and atan(infinity) is pi/2 rounded to double.
INSTANTIATE_TEST_SUITE_P (
    Circular, MathUnary,
    ::testing::Values (
        UnaryCase{"tan", kvr_math_tan, -0.0, -0.0}, UnaryCase{"tan", kvr_math_tan, 0.0, 0.0},
        UnaryCase{"tan", kvr_math_tan, 0x1p-30, 0x1p-30}, UnaryCase{"tan", kvr_math_tan, kInf, kNaN},
        UnaryCase{"tan", kvr_math_tan, -kInf, kNaN}, UnaryCase{"tan", kvr_math_tan, kNaN, kNaN},
        UnaryCase{"sin", kvr_math_sin, -0.0, -0.0}, UnaryCase{"sin", kvr_math_sin, kInf, kNaN},
        UnaryCase{"cos", kvr_math_cos, -0.0, 1.0}, UnaryCase{"asin", kvr_math_asin, -0.0, -0.0},
        UnaryCase{"asin", kvr_math_asin, 1.5, kNaN}, UnaryCase{"acos", kvr_math_acos, 1.0, 0.0},
        UnaryCase{"acos", kvr_math_acos, -1.0000000000000002, kNaN},
        UnaryCase{"atan", kvr_math_atan, -0.0, -0.0},
        UnaryCase{"atan", kvr_math_atan, kInf, 0x1.921fb54442d18p+0},
        UnaryCase{"atan", kvr_math_atan, kNaN, kNaN}),
    unary_name);

// exp overflows a little above 709.78, so 710 is already infinite. The exact integer results for
// log2 and log10 leave no room for a last-bit error, even at the smallest subnormal, 2^-1074.
INSTANTIATE_TEST_SUITE_P (
    ExpLog, MathUnary,
    ::testing::Values (
        UnaryCase{"exp", kvr_math_exp, -kInf, 0.0}, UnaryCase{"exp", kvr_math_exp, 0.0, 1.0},
        UnaryCase{"exp", kvr_math_exp, 710.0, kInf}, UnaryCase{"expm1", kvr_math_expm1, -0.0, -0.0},
        UnaryCase{"expm1", kvr_math_expm1, -kInf, -1.0}, UnaryCase{"log", kvr_math_log, 0.0, -kInf},
        UnaryCase{"log", kvr_math_log, -1.0, kNaN}, UnaryCase{"log", kvr_math_log, 1.0, 0.0},
        UnaryCase{"log1p", kvr_math_log1p, -1.0, -kInf}, UnaryCase{"log1p", kvr_math_log1p, -0.0, -0.0},
        UnaryCase{"log2", kvr_math_log2, 1024.0, 10.0}, UnaryCase{"log2", kvr_math_log2, 0x1p-1074, -1074.0},
        UnaryCase{"log10", kvr_math_log10, 1000.0, 3.0}, UnaryCase{"log10", kvr_math_log10, 1e-300, -300.0},
        UnaryCase{"log10", kvr_math_log10, -0.0, -kInf}),
    unary_name);

struct BinaryCase
{
    const char* name;
    double (*fn) (double, double);
    double a;
    double b;
    double expected;
};

// Separate from MathUnary because the function pointer type differs; the arguments are passed in
// the order a, b, which for pow means base, then exponent.
class MathBinary : public ::testing::TestWithParam<BinaryCase>
{
};

TEST_P (MathBinary, GivesExactly)
{
    const BinaryCase& c = GetParam ();
    const double got = c.fn (c.a, c.b);
    EXPECT_TRUE (same_value (got, c.expected)) << c.name << "(" << show (c.a) << ", " << show (c.b)
                                               << ") = " << show (got) << ", want " << show (c.expected);
}

std::string binary_name (const ::testing::TestParamInfo<BinaryCase>& info)
{
    return std::string (info.param.name) + "_" + std::to_string (info.index);
}

// A zero exponent gives 1 even for a NaN base. A base of 1 or -1 with an infinite exponent gives
// NaN, and so does 1 with a NaN exponent; C's pow returns 1 in those cases, so forwarding them to
// it would break these rows. An odd integer exponent keeps the sign of a negative base: -0 to the
// -1 is -infinity, but to the -2 it is +infinity.
INSTANTIATE_TEST_SUITE_P (
    Pow, MathBinary,
    ::testing::Values (
        BinaryCase{"pow", kvr_math_pow, kNaN, 0.0, 1.0}, BinaryCase{"pow", kvr_math_pow, kNaN, -0.0, 1.0},
        BinaryCase{"pow", kvr_math_pow, 1.0, kInf, kNaN}, BinaryCase{"pow", kvr_math_pow, -1.0, -kInf, kNaN},
        BinaryCase{"pow", kvr_math_pow, 1.0, -kInf, kNaN}, BinaryCase{"pow", kvr_math_pow, -1.0, kInf, kNaN},
        BinaryCase{"pow", kvr_math_pow, 1.0, kNaN, kNaN}, BinaryCase{"pow", kvr_math_pow, kNaN, 1.0, kNaN},
        BinaryCase{"pow", kvr_math_pow, 2.0, 0.5, 0x1.6a09e667f3bcdp+0},
        BinaryCase{"pow", kvr_math_pow, 10.0, 0.0, 1.0}, BinaryCase{"pow", kvr_math_pow, 10.0, 2.0, 100.0},
        BinaryCase{"pow", kvr_math_pow, 0.0, -1.0, kInf}, BinaryCase{"pow", kvr_math_pow, -0.0, -1.0, -kInf},
        BinaryCase{"pow", kvr_math_pow, -0.0, -2.0, kInf},
        BinaryCase{"pow", kvr_math_pow, -8.0, 1.0 / 3.0, kNaN},
        BinaryCase{"pow", kvr_math_pow, -2.0, 3.0, -8.0}, BinaryCase{"pow", kvr_math_pow, 2.0, 1024.0, kInf},
        BinaryCase{"pow", kvr_math_pow, 0.5, kInf, 0.0}, BinaryCase{"pow", kvr_math_pow, 2.0, -kInf, 0.0},
        BinaryCase{"pow", kvr_math_pow, -kInf, 3.0, -kInf},
        BinaryCase{"pow", kvr_math_pow, -kInf, -3.0, -0.0},
        BinaryCase{"pow", kvr_math_pow, 0.999, kInf, 0.0}),
    binary_name);

// -0 counts as smaller than +0, although the two compare equal with <, so both argument orders are
// listed. NaN in either position wins, even over an infinity, unlike C's fmin and fmax.
INSTANTIATE_TEST_SUITE_P (
    MinMax, MathBinary,
    ::testing::Values (
        BinaryCase{"min", kvr_math_min, 0.0, -0.0, -0.0}, BinaryCase{"min", kvr_math_min, -0.0, 0.0, -0.0},
        BinaryCase{"min", kvr_math_min, 0.0, 0.0, 0.0}, BinaryCase{"min", kvr_math_min, -0.0, -0.0, -0.0},
        BinaryCase{"min", kvr_math_min, 1.0, kNaN, kNaN}, BinaryCase{"min", kvr_math_min, kNaN, 1.0, kNaN},
        BinaryCase{"min", kvr_math_min, -kInf, kInf, -kInf}, BinaryCase{"min", kvr_math_min, 2.0, 1.0, 1.0},
        BinaryCase{"min", kvr_math_min, -3.0, -2.0, -3.0}, BinaryCase{"max", kvr_math_max, -0.0, 0.0, 0.0},
        BinaryCase{"max", kvr_math_max, 0.0, -0.0, 0.0}, BinaryCase{"max", kvr_math_max, -0.0, -0.0, -0.0},
        BinaryCase{"max", kvr_math_max, 1.0, kNaN, kNaN}, BinaryCase{"max", kvr_math_max, kNaN, -kInf, kNaN},
        BinaryCase{"max", kvr_math_max, -kInf, kInf, kInf}, BinaryCase{"max", kvr_math_max, 1.0, 2.0, 2.0},
        BinaryCase{"max", kvr_math_max, -3.0, -2.0, -2.0}),
    binary_name);

// Operands are truncated and reduced modulo 2^32, and the low 32 bits of the product are read as
// signed. So 4294967295 acts as -1 and times 5 gives -5; 2147483647 * 2 = 4294967294 reads as -2;
// 4294967299 acts as 3 and times 2 gives 6. NaN and infinity count as 0, and a zero result is +0
// even for a -0 operand.
INSTANTIATE_TEST_SUITE_P (Imul, MathBinary,
                          ::testing::Values (BinaryCase{"imul", kvr_math_imul, 4294967295.0, 5.0, -5.0},
                                             BinaryCase{"imul", kvr_math_imul, 2147483648.0, 2.0, 0.0},
                                             BinaryCase{"imul", kvr_math_imul, 3.0, 4.0, 12.0},
                                             BinaryCase{"imul", kvr_math_imul, -5.0, 12.0, -60.0},
                                             BinaryCase{"imul", kvr_math_imul, -1.0, -1.0, 1.0},
                                             BinaryCase{"imul", kvr_math_imul, 2147483647.0, 2.0, -2.0},
                                             BinaryCase{"imul", kvr_math_imul, 4294967294.0, 4294967294.0,
                                                        4.0},
                                             BinaryCase{"imul", kvr_math_imul, 1.9, 3.0, 3.0},
                                             BinaryCase{"imul", kvr_math_imul, -1.9, 3.0, -3.0},
                                             BinaryCase{"imul", kvr_math_imul, 4294967299.0, 2.0, 6.0},
                                             BinaryCase{"imul", kvr_math_imul, 1e20, 1.0, 1661992960.0},
                                             BinaryCase{"imul", kvr_math_imul, kNaN, 5.0, 0.0},
                                             BinaryCase{"imul", kvr_math_imul, kInf, 2.0, 0.0},
                                             BinaryCase{"imul", kvr_math_imul, 9007199254740992.0, 3.0, 0.0},
                                             BinaryCase{"imul", kvr_math_imul, -0.0, 5.0, 0.0}),
                          binary_name);

// Doubles of magnitude 2^52 and more are integers already: round leaves every
// one of them alone, up to the largest finite double.
TEST (MathRound, LargeMagnitudesUnchanged)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 rng (12345);
    // The upper bound stops at the last finite exponent: 1023 is stored as 2046, and a stored 2047
    // would mean infinity or NaN.
    for (int exponent = 52; exponent <= 1023; ++exponent)
    {
        for (int i = 0; i < 16; ++i)
        {
            // The first two mantissas are the ends of the range for this exponent, 2^e and the
            // last double before 2^(e+1); the others are random 52-bit patterns.
            const uint64_t mantissa = (i == 0)   ? 0
                                      : (i == 1) ? 0xFFFFFFFFFFFFFULL
                                                 : (rng () & 0xFFFFFFFFFFFFFULL);
            // The stored exponent sits above the 52 mantissa bits, and the leading 1 is implicit.
            // Exponent 52 with mantissa 0 is stored as 1075 and gives exactly 2^52.
            const uint64_t bits = (static_cast<uint64_t> (exponent + 1023) << 52) | mantissa;
            for (uint64_t sign : {uint64_t{0}, uint64_t{1} << 63})
            {
                const double x = std::bit_cast<double> (bits | sign);
                ASSERT_TRUE (same_value (kvr_math_round (x), x)) << show (x);
            }
        }
    }
}

// Results lie in [0, 1) on the grid of 2^-53 and use all 53 bits.
TEST (MathRandom, UniformOnTheTwoToMinus53Grid)
{
    constexpr int kDraws = 100000;
    double sum = 0.0;
    bool odd_multiple = false;
    std::set<double> distinct;
    for (int i = 0; i < kDraws; ++i)
    {
        const double r = kvr_math_random ();
        ASSERT_GE (r, 0.0);
        ASSERT_LT (r, 1.0);
        const double scaled = r * 0x1p53; // exact: r has at most 53 significant bits
        ASSERT_EQ (scaled, std::floor (scaled)) << show (r);
        // A generator with just 52 random bits would produce even multiples of 2^-53 and leave
        // this flag false.
        if (std::fmod (scaled, 2.0) == 1.0)
            odd_multiple = true;
        sum += r;
        distinct.insert (r);
    }
    EXPECT_TRUE (odd_multiple) << "the lowest of the 53 bits never set";
    // Allows up to 9 repeats. With 2^53 equally likely values even one repeat in 100000 draws is
    // very improbable, while a much coarser source would collide often.
    EXPECT_GT (distinct.size (), static_cast<size_t> (kDraws - 10));
    // The mean of this many uniform draws has a standard deviation of about 0.0009, so the
    // tolerance is roughly eleven deviations wide and chance failures are negligible.
    EXPECT_NEAR (sum / kDraws, 0.5, 0.01);
}

// pow hands everything the special cases leave to fdlibm unchanged.
TEST (MathPow, OrdinaryArgumentsAreFdlibms)
{
    // The negative base meets both integer and fractional exponents, so NaN results are compared
    // too.
    for (double x : {0.1, 2.0, 10.0, 1.0001, 123.456, -3.0})
    {
        for (double y : {-300.5, -2.0, -0.05, 0.5, 1.0 / 3.0, 3.0, 40.25})
        {
            EXPECT_TRUE (same_value (kvr_math_pow (x, y), fdlibm_pow (x, y)))
                << show (x) << " ^ " << show (y);
        }
    }
    // The equaliser's 0 dB gain is exactly 1.
    EXPECT_EQ (kvr_math_pow (10.0, 0.0 / 20.0), 1.0);
}

// Just above 1, acosh keeps full precision (the first-order sqrt(2t) term
// alone would be off by about t/12 relative).
TEST (MathAcosh, AccurateJustAboveOne)
{
    // acosh(1 + 2^-30) and acosh(1 + 2^-52), exact values rounded (mpmath).
    EXPECT_NEAR (kvr_math_acosh (1.0 + 0x1p-30), 0x1.6a09e6677b0edp-15, 0x1p-66);
    // 1 + 2^-52 is the next double after 1. The tolerance 2^-77 is two ulps of the expected value,
    // as 2^-66 is for the check above. There t/12 is about 7.8e-11, far outside the tolerance.
    EXPECT_NEAR (kvr_math_acosh (1.0 + 0x1p-52), 0x1.6a09e667f3bccp-26, 0x1p-77);
}

} // namespace
