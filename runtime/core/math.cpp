// Math: the script language's special cases in front of fdlibm. tan, tanh and
// cbrt follow fdlibm's algorithms here (on the exported tan kernel, argument
// reduction and expm1); asinh, acosh and atanh are formulas on log and log1p.
#include "kvr_math.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "kvr_fdlibm.h"
#include "kvr_str.h" // kvr_to_uint32

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();
constexpr double kLn2 = 0.6931471805599453;

// High word of the IEEE layout, as fdlibm's range tests read it.
inline int32_t high_word (double x)
{
    return static_cast<int32_t> (std::bit_cast<uint64_t> (x) >> 32);
}

} // namespace

extern "C"
{

    double kvr_math_min (double a, double b)
    {
        if (std::isnan (a) || std::isnan (b))
            return kNaN;
        if (a == 0.0 && b == 0.0)
            return std::signbit (a) ? a : b;
        return a < b ? a : b;
    }

    double kvr_math_max (double a, double b)
    {
        if (std::isnan (a) || std::isnan (b))
            return kNaN;
        if (a == 0.0 && b == 0.0)
            return std::signbit (a) ? b : a;
        return a > b ? a : b;
    }

    double kvr_math_round (double x)
    {
        if (!std::isfinite (x) || x == 0.0)
            return x;
        const double f = std::floor (x);
        // x - f is exact, so halfway cases are recognised without rounding error.
        const double r = (x - f < 0.5) ? f : f + 1.0;
        if (r == 0.0 && x < 0.0)
            return -0.0;
        return r;
    }

    double kvr_math_random (void)
    {
        uint64_t bits = 0;
        arc4random_buf (&bits, sizeof bits);
        return static_cast<double> (bits >> 11) * 0x1p-53;
    }

    double kvr_math_sin (double x)
    {
        return fdlibm_sin (x);
    }
    double kvr_math_cos (double x)
    {
        return fdlibm_cos (x);
    }

    double kvr_math_tan (double x)
    {
        const int32_t ix = high_word (x) & 0x7FFFFFFF;
        if (ix <= 0x3FE921FB)
        { // |x| <~ pi/4
            // Below 2^-27 tan(x) rounds to x; answering x also keeps the sign of -0,
            // which the kernel's polynomial would turn into +0.
            if (ix < 0x3E400000)
                return x;
            return fdlibm_kernel_tan (x, 0.0, 1);
        }
        if (ix >= 0x7FF00000)
            return x - x;
        double y[2];
        const int32_t n = fdlibm_rem_pio2 (x, y);
        return fdlibm_kernel_tan (y[0], y[1], 1 - ((n & 1) << 1));
    }

    double kvr_math_asin (double x)
    {
        return fdlibm_asin (x);
    }
    double kvr_math_acos (double x)
    {
        return fdlibm_acos (x);
    }
    double kvr_math_atan (double x)
    {
        return fdlibm_atan (x);
    }
    double kvr_math_atan2 (double y, double x)
    {
        return fdlibm_atan2 (y, x);
    }
    double kvr_math_sinh (double x)
    {
        return fdlibm_sinh (x);
    }
    double kvr_math_cosh (double x)
    {
        return fdlibm_cosh (x);
    }

    double kvr_math_tanh (double x)
    {
        const int32_t jx = high_word (x);
        const int32_t ix = jx & 0x7FFFFFFF;
        if (ix >= 0x7FF00000)
            return jx >= 0 ? 1.0 / x + 1.0 : 1.0 / x - 1.0;
        double z;
        if (ix < 0x40360000)
        { // |x| < 22
            if (ix < 0x3E300000)
                return x; // |x| < 2^-28
            if (ix >= 0x3FF00000)
            { // |x| >= 1
                const double t = fdlibm_expm1 (2.0 * std::fabs (x));
                z = 1.0 - 2.0 / (t + 2.0);
            }
            else
            {
                const double t = fdlibm_expm1 (-2.0 * std::fabs (x));
                z = -t / (t + 2.0);
            }
        }
        else
        {
            z = 1.0; // tanh(22) already rounds to 1
        }
        return jx >= 0 ? z : -z;
    }

    double kvr_math_asinh (double x)
    {
        if (!std::isfinite (x) || x == 0.0)
            return x;
        const double a = std::fabs (x);
        // Past 1e154 a*a would overflow; there asinh(a) = log(2a) to double precision.
        const double r =
            a > 1e154 ? fdlibm_log (a) + kLn2 : fdlibm_log1p (a + a * a / (std::sqrt (a * a + 1.0) + 1.0));
        return x < 0.0 ? -r : r;
    }

    double kvr_math_acosh (double x)
    {
        if (std::isnan (x) || x < 1.0)
            return kNaN;
        if (x == kInf)
            return kInf;
        if (x == 1.0)
            return 0.0;
        if (x > 1e154)
            return fdlibm_log (x) + kLn2; // x*x would overflow; acosh(x) = log(2x) there
        // log1p(t + sqrt(t(t + 2))) stays accurate down to t = 2^-52, so there is no
        // sqrt(2t) shortcut near 1: that first-order term alone is off by t/12
        // relative, millions of ulps for t just under 1e-8.
        const double t = x - 1.0;
        return fdlibm_log1p (t + std::sqrt (t * (x + 1.0)));
    }

    double kvr_math_atanh (double x)
    {
        if (std::isnan (x) || x == 0.0)
            return x;
        if (x == 1.0)
            return kInf;
        if (x == -1.0)
            return -kInf;
        const double a = std::fabs (x);
        if (a > 1.0)
            return kNaN;
        const double r = 0.5 * fdlibm_log1p (2.0 * a / (1.0 - a));
        return x < 0.0 ? -r : r;
    }

    double kvr_math_cbrt (double x)
    {
        constexpr uint32_t kB1 = 715094163; // (1023 - 1023/3 - 0.03306235651) * 2^20
        constexpr uint32_t kB2 = 696219795; // the same for subnormals scaled by 2^54
        constexpr double P0 = 1.87595182427177, P1 = -1.8849797954337717, P2 = 1.6214297201053545,
                         P3 = -0.758397934778766, P4 = 0.14599619288661245;

        const uint64_t bits = std::bit_cast<uint64_t> (x);
        const uint32_t sign = static_cast<uint32_t> (bits >> 32) & 0x80000000u;
        const uint32_t hx = static_cast<uint32_t> (bits >> 32) & 0x7FFFFFFFu;
        if (hx >= 0x7FF00000u)
            return x + x;
        if (x == 0.0)
            return x;

        // A first estimate good to about 5 bits: the exponent divided by 3.
        double t;
        if (hx < 0x00100000u)
        { // subnormal
            const double scaled = x * 0x1p54;
            const uint32_t high =
                static_cast<uint32_t> (std::bit_cast<uint64_t> (scaled) >> 32) & 0x7FFFFFFFu;
            t = std::bit_cast<double> (static_cast<uint64_t> (sign | (high / 3 + kB2)) << 32);
        }
        else
        {
            t = std::bit_cast<double> (static_cast<uint64_t> (sign | (hx / 3 + kB1)) << 32);
        }

        // Polynomial refinement to about 23 bits: cbrt(x) ~= t * P(t^3 / x).
        double r = (t * t) * (t / x);
        t = t * ((P0 + r * (P1 + r * P2)) + ((r * r) * r) * (P3 + r * P4));

        // Round t away from zero to 22 significant bits so that t*t below is exact.
        t = std::bit_cast<double> ((std::bit_cast<uint64_t> (t) + 0x80000000ULL) & 0xFFFFFFFFC0000000ULL);

        // One Newton step to 53 bits.
        const double s = t * t;
        r = x / s;
        const double w = t + t;
        r = (r - t) / (w + r);
        return t + t * r;
    }

    double kvr_math_exp (double x)
    {
        return fdlibm_exp (x);
    }
    double kvr_math_expm1 (double x)
    {
        return fdlibm_expm1 (x);
    }
    double kvr_math_log (double x)
    {
        return fdlibm_log (x);
    }
    double kvr_math_log1p (double x)
    {
        return fdlibm_log1p (x);
    }
    double kvr_math_log2 (double x)
    {
        return fdlibm_log2 (x);
    }
    double kvr_math_log10 (double x)
    {
        return fdlibm_log10 (x);
    }

    double kvr_math_pow (double x, double y)
    {
        if (y == 0.0)
            return 1.0;
        if (std::isnan (x) || std::isnan (y))
            return kNaN;
        if (std::isinf (y) && (x == 1.0 || x == -1.0))
            return kNaN;
        return fdlibm_pow (x, y);
    }

    double kvr_math_imul (double a, double b)
    {
        const uint32_t product = kvr_to_uint32 (a) * kvr_to_uint32 (b);
        return static_cast<double> (static_cast<int32_t> (product));
    }

} // extern "C"
