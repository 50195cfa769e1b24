// The runtime's fdlibm exports. Most are thin wrappers over the FreeBSD-lineage
// C ports built into tevlo_fdlibm, so results never depend on the machine's C
// library. The npm ports of asin, acos, atan, atan2, sinh and cosh follow
// Cephes rather than fdlibm (their results differ, and their cosh and sinh
// overflow to infinity just below the true overflow threshold), so those six
// are fdlibm's algorithms written out here, on the ports' exp and expm1.
#include "kvr_fdlibm.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "stdlib/math/base/special/cos.h"
#include "stdlib/math/base/special/exp.h"
#include "stdlib/math/base/special/expm1.h"
#include "stdlib/math/base/special/kernel_tan.h"
#include "stdlib/math/base/special/ln.h"
#include "stdlib/math/base/special/log10.h"
#include "stdlib/math/base/special/log1p.h"
#include "stdlib/math/base/special/log2.h"
#include "stdlib/math/base/special/pow.h"
#include "stdlib/math/base/special/rempio2.h"
#include "stdlib/math/base/special/sin.h"

namespace
{

// fdlibm reasons about the IEEE layout through its two 32-bit words.
inline int32_t high_word (double x)
{
    // The result is signed, so the sign bit of x becomes the sign of the word: 1.0 gives
    // 0x3FF00000 and -1.0 gives a negative number, as does -0. Callers mask with 0x7FFFFFFF to
    // drop the sign; the masked words then order as the magnitudes do, and integer compares can
    // pick a range.
    return static_cast<int32_t> (std::bit_cast<uint64_t> (x) >> 32);
}
inline uint32_t low_word (double x)
{
    return static_cast<uint32_t> (std::bit_cast<uint64_t> (x));
}
inline double with_low_word_cleared (double x)
{
    // This leaves the implicit one and the top 20 fraction bits, 21 significant bits in all, so
    // the square of the result fits a double exactly. The asin and acos corrections depend on that
    // exact square.
    return std::bit_cast<double> (std::bit_cast<uint64_t> (x) & 0xFFFFFFFF00000000ULL);
}

constexpr double kPio2Hi = 0x1.921fb54442d18p+0;  // pi/2, leading part
// Each head and tail pair holds more bits of the constant than one double can. The tail has to be
// merged with the small terms of a sum before the head is added, or rounding loses it.
constexpr double kPio2Lo = 0x1.1a62633145c07p-54; // pi/2 - kPio2Hi
constexpr double kPio4Hi = 0x1.921fb54442d18p-1;
constexpr double kPi = 0x1.921fb54442d18p+1;
constexpr double kPiLo = 0x1.1a62633145c07p-53;

// Rational approximation of (asin(x) - x) / x^3 on [0, 0.5], shared by asin and acos.
double asin_ratio (double t)
{
    constexpr double pS0 = 0x1.5555555555555p-3, pS1 = -0x1.4d61203eb6f7dp-2, pS2 = 0x1.9c1550e884455p-3,
                     pS3 = -0x1.48228b5688f3bp-5, pS4 = 0x1.9efe07501b288p-11, pS5 = 0x1.23de10dfdf709p-15;
    constexpr double qS1 = -0x1.33a271c8a2d4bp+1, qS2 = 0x1.02ae59c598ac8p+1, qS3 = -0x1.6066c1b8d0159p-1,
                     qS4 = 0x1.3b8c5b12e9282p-4;
    // The argument is x squared, and p carries a factor t, so for small t the result is near t/6.
    // Callers therefore scale it by x alone: asin(x) = x + x * asin_ratio(x * x).
    const double p = t * (pS0 + t * (pS1 + t * (pS2 + t * (pS3 + t * (pS4 + t * pS5)))));
    const double q = 1.0 + t * (qS1 + t * (qS2 + t * (qS3 + t * qS4)));
    return p / q;
}

} // namespace

extern "C"
{

    double fdlibm_exp (double x)
    {
        return stdlib_base_exp (x);
    }
    double fdlibm_expm1 (double x)
    {
        return stdlib_base_expm1 (x);
    }
    double fdlibm_log (double x)
    {
        return stdlib_base_ln (x);
    }
    double fdlibm_log1p (double x)
    {
        return stdlib_base_log1p (x);
    }
    double fdlibm_log2 (double x)
    {
        return stdlib_base_log2 (x);
    }
    double fdlibm_log10 (double x)
    {
        return stdlib_base_log10 (x);
    }
    double fdlibm_pow (double x, double y)
    {
        return stdlib_base_pow (x, y);
    }
    double fdlibm_sin (double x)
    {
        return stdlib_base_sin (x);
    }
    double fdlibm_cos (double x)
    {
        return stdlib_base_cos (x);
    }

    int32_t fdlibm_rem_pio2 (double x, double* y)
    {
        // The caller's y must have room for two doubles. They receive the remainder as head and
        // tail, and the return value counts the multiples of pi/2 that were taken off.
        return stdlib_base_rempio2 (x, &y[0], &y[1]);
    }

    double fdlibm_kernel_tan (double x, double y, int32_t k)
    {
        // This takes the head and tail that fdlibm_rem_pio2 stores as x and y. In fdlibm's
        // convention k is 1 for tan and -1 for -1/tan, which serves the odd multiples of pi/2.
        return stdlib_base_kernel_tan (x, y, k);
    }

    double fdlibm_asin (double x)
    {
        const int32_t hx = high_word (x);
        const int32_t ix = hx & 0x7FFFFFFF;
        // The branch takes |x| >= 1, the infinities and NaN.
        if (ix >= 0x3FF00000)
        {
            // Both words cancel to zero only for |x| exactly 1, where multiplying by x gives pi/2
            // its sign. For the rest, (x - x) / (x - x) produces NaN.
            if (((ix - 0x3FF00000) | static_cast<int32_t> (low_word (x))) == 0)
                return x * kPio2Hi + x * kPio2Lo;
            return (x - x) / (x - x);
        }
        if (ix < 0x3FE00000)
        {
            if (ix < 0x3E400000)
                return x; // |x| < 2^-27: asin(x) rounds to x
            return x + x * asin_ratio (x * x);
        }
        // 0.5 <= |x| < 1: asin(x) = pi/2 - 2 asin(sqrt((1 - |x|) / 2)).
        const double t = (1.0 - std::fabs (x)) * 0.5;
        // Here t is at most 0.25 and s at most 0.5, which keeps asin_ratio in its range. For x =
        // 0.5, s is 0.5, and pi/2 - 2 * pi/6 gives pi/6.
        const double s = std::sqrt (t);
        double result;
        // Close to 1, s is small (about 0.11 at 0.975), so its rounding error hardly counts
        // against pi/2 and the split below is not needed.
        if (ix >= 0x3FEF3333)
        { // |x| > 0.975
            result = kPio2Hi - (2.0 * (s + s * asin_ratio (t)) - kPio2Lo);
        }
        else
        {
            // Split s into a head with 26 significant bits and a correction, so 2s
            // subtracts from pi/4 without losing the tail.
            const double head = with_low_word_cleared (s);
            // Since s * s is t, (t - head * head) / (s + head) equals s - head. It restores the
            // bits cut from head, and it works because head * head is exact.
            const double c = (t - head * head) / (s + head);
            // p collects the small terms and q the large one. Expanded, the result is pi/2 - 2 *
            // head - 2 * c - 2 * s * asin_ratio(t) plus the tail; regrouping the sums would give
            // up the last bits.
            const double p = 2.0 * s * asin_ratio (t) - (kPio2Lo - 2.0 * c);
            const double q = kPio4Hi - 2.0 * head;
            result = kPio4Hi - (p - q);
        }
        return hx > 0 ? result : -result;
    }

    double fdlibm_acos (double x)
    {
        const int32_t hx = high_word (x);
        const int32_t ix = hx & 0x7FFFFFFF;
        if (ix >= 0x3FF00000)
        {
            // acos(1) is exactly 0 and acos(-1) is pi; every other input of this branch ends as
            // NaN.
            if (((ix - 0x3FF00000) | static_cast<int32_t> (low_word (x))) == 0)
                return hx > 0 ? 0.0 : kPi + 2.0 * kPio2Lo;
            return (x - x) / (x - x);
        }
        if (ix < 0x3FE00000)
        {
            if (ix <= 0x3C600000)
                return kPio2Hi + kPio2Lo; // |x| <= 2^-57
            // This is pi/2 - asin(x), with the tail and the series term joined first so that they
            // survive the subtraction from kPio2Hi.
            return kPio2Hi - (x - (kPio2Lo - x * asin_ratio (x * x)));
        }
        if (hx < 0)
        { // x < -0.5: pi - 2 asin(sqrt((1 + x) / 2))
            // For x = -0.5, z is 0.25 and s is 0.5, so the result is pi - 2 * pi/6 = 2pi/3.
            const double z = (1.0 + x) * 0.5;
            const double s = std::sqrt (z);
            const double w = asin_ratio (z) * s - kPio2Lo;
            return kPi - 2.0 * (s + w);
        }
        // x > 0.5: 2 asin(sqrt((1 - x) / 2)), with sqrt split into head and correction.
        const double z = (1.0 - x) * 0.5;
        const double s = std::sqrt (z);
        const double head = with_low_word_cleared (s);
        // As x nears 1 the result nears 0 and no large constant hides the rounding error of s, so
        // the correction c is always added on this path.
        const double c = (z - head * head) / (s + head);
        const double w = asin_ratio (z) * s + c;
        return 2.0 * (head + w);
    }

    double fdlibm_atan (double x)
    {
        // atan of the breakpoints 0.5, 1, 1.5 and infinity, each as head and tail.
        static constexpr double kAtanHi[] = {0x1.dac670561bb4fp-2, 0x1.921fb54442d18p-1, 0x1.f730bd281f69bp-1,
                                             0x1.921fb54442d18p+0};
        static constexpr double kAtanLo[] = {0x1.a2b7f222f65e2p-56, 0x1.1a62633145c07p-55,
                                             0x1.007887af0cbbdp-56, 0x1.1a62633145c07p-54};
        static constexpr double aT[] = {
            0x1.555555555550dp-2, -0x1.999999998ebc4p-3, 0x1.24924920083ffp-3, -0x1.c71c6fe231671p-4,
            0x1.745cdc54c206ep-4, -0x1.3b0f2af749a6dp-4, 0x1.10d66a0d03d51p-4, -0x1.dde2d52defd9ap-5,
            0x1.97b4b24760debp-5, -0x1.2b4442c6a6c2fp-5, 0x1.0ad3ae322da11p-6,
        };
        const int32_t hx = high_word (x);
        const int32_t ix = hx & 0x7FFFFFFF;
        if (ix >= 0x44100000)
        { // |x| >= 2^66, or NaN
            if (std::isnan (x))
                return x + x;
            return hx > 0 ? kAtanHi[3] + kAtanLo[3] : -kAtanHi[3] - kAtanLo[3];
        }
        // id names the breakpoint c used in atan(x) = atan(c) + atan((x - c) / (1 + c * x)), and
        // indexes kAtanHi and kAtanLo; -1 means that no reduction took place.
        int id;
        if (ix < 0x3FDC0000)
        { // |x| < 0.4375
            if (ix < 0x3E200000)
                return x; // |x| < 2^-29
            id = -1;
        }
        else
        {
            // From here on the sign lives only in hx, and the last line of the function puts it
            // back.
            x = std::fabs (x);
            if (ix < 0x3FF30000)
            { // |x| < 1.1875
                if (ix < 0x3FE60000)
                { // 7/16 <= |x| < 11/16
                    id = 0;
                    // This is (x - 0.5) / (1 + 0.5 * x) with both parts doubled. x = 0.5 reduces
                    // to 0 and leaves just the table value.
                    x = (2.0 * x - 1.0) / (2.0 + x);
                }
                else
                { // 11/16 <= |x| < 19/16
                    id = 1;
                    x = (x - 1.0) / (x + 1.0);
                }
            }
            else if (ix < 0x40038000)
            { // |x| < 2.4375
                id = 2;
                x = (x - 1.5) / (1.0 + 1.5 * x);
            }
            else
            { // 2.4375 <= |x| < 2^66
                id = 3;
                // This is the limit of the reduction for an infinite breakpoint: atan(x) = pi/2 +
                // atan(-1/x).
                x = -1.0 / x;
            }
        }
        // After reduction |x| is below 7/16 on each path, the range the series is used for.
        const double z = x * x;
        const double w = z * z;
        // Odd and even halves of the series, evaluated apart for accuracy.
        const double s1 = z * (aT[0] + w * (aT[2] + w * (aT[4] + w * (aT[6] + w * (aT[8] + w * aT[10])))));
        const double s2 = w * (aT[1] + w * (aT[3] + w * (aT[5] + w * (aT[7] + w * aT[9]))));
        if (id < 0)
            return x - x * (s1 + s2);
        // The sum is head + tail + x - x * (s1 + s2), with the small terms added first.
        const double r = kAtanHi[id] - ((x * (s1 + s2) - kAtanLo[id]) - x);
        return hx < 0 ? -r : r;
    }

    double fdlibm_atan2 (double y, double x)
    {
        constexpr double kPiO4 = 0x1.921fb54442d18p-1;
        constexpr double kPiO2 = 0x1.921fb54442d18p+0;
        // NaN has to leave first, because the sign and zero tests below would sort it into a
        // quadrant.
        if (std::isnan (x) || std::isnan (y))
            return x + y;
        const uint64_t xbits = std::bit_cast<uint64_t> (x);
        if (xbits == 0x3FF0000000000000ULL)
            return fdlibm_atan (y); // x = 1
        const int32_t hx = high_word (x);
        const int32_t hy = high_word (y);
        const int32_t ix = hx & 0x7FFFFFFF;
        const int32_t iy = hy & 0x7FFFFFFF;
        // m is built from the sign bits, so zeros count with their sign: y = -1, x = -1 gives 3,
        // and y = +0, x = -0 gives 2, hence pi.
        const int m = ((hy < 0) ? 1 : 0) | ((hx < 0) ? 2 : 0); // 2*sign(x) + sign(y)

        if (y == 0.0)
        {
            switch (m)
            {
            case 0:
            case 1:
                return y; // atan2(+-0, +anything) = +-0
            case 2:
                return kPi;
            default:
                return -kPi;
            }
        }
        if (x == 0.0)
            return hy < 0 ? -kPiO2 : kPiO2;
        // Infinities are settled before the division, since infinity over infinity would be NaN.
        if (std::isinf (x))
        {
            if (std::isinf (y))
            {
                switch (m)
                {
                case 0:
                    return kPiO4;
                case 1:
                    return -kPiO4;
                case 2:
                    return 3.0 * kPiO4;
                default:
                    return -3.0 * kPiO4;
                }
            }
            switch (m)
            {
            case 0:
                return 0.0;
            case 1:
                return -0.0;
            case 2:
                return kPi;
            default:
                return -kPi;
            }
        }
        if (std::isinf (y))
            return hy < 0 ? -kPiO2 : kPiO2;

        // Exponent difference decides whether y/x is safe to form.
        const int32_t k = (iy - ix) >> 20;
        double z;
        // k is roughly the binary exponent of |y/x|. Above 60 the angle is pi/2 to double
        // precision. Below -60 the ratio vanishes beside pi, but only for negative x; for positive
        // x the tiny ratio is itself the answer and still goes through fdlibm_atan.
        if (k > 60)
            z = kPiO2 + 0.5 * kPiLo; // |y/x| > 2^60
        else if (hx < 0 && k < -60)
            z = 0.0; // |y|/x < -2^60
        else
            z = fdlibm_atan (std::fabs (y / x));
        // z lies in the first quadrant and m moves it to its own. For y = 1, x = -1, z is pi/4 and
        // case 2 gives 3pi/4.
        switch (m)
        {
        case 0:
            return z;
        case 1:
            return -z;
        case 2:
            return kPi - (z - kPiLo);
        default:
            return (z - kPiLo) - kPi;
        }
    }

    double fdlibm_sinh (double x)
    {
        const int32_t jx = high_word (x);
        const int32_t ix = jx & 0x7FFFFFFF;
        if (ix >= 0x7FF00000)
            return x + x;
        // h carries both the factor one half and the sign, so the rest works on |x|.
        const double h = jx < 0 ? -0.5 : 0.5;
        if (ix < 0x40360000)
        { // |x| < 22
            if (ix < 0x3E300000)
                return x; // |x| < 2^-28
            // With t = exp(|x|) - 1, exp(|x|) - exp(-|x|) equals t + t / (t + 1). expm1 avoids the
            // cancellation that exp would suffer near 0. The form for |x| < 1 is the same quantity
            // rearranged.
            const double t = stdlib_base_expm1 (std::fabs (x));
            if (ix < 0x3FF00000)
                return h * (2.0 * t - t * t / (t + 1.0));
            return h * (t + t / (t + 1.0));
        }
        // From 22 on, exp(-|x|) is too small to change the rounded result and is dropped.
        if (ix < 0x40862E42)
            return h * stdlib_base_exp (std::fabs (x)); // |x| < log(DBL_MAX)
        // Up to the overflow threshold exp(|x|) itself overflows: square exp(|x|/2) instead.
        if (std::fabs (x) <= 0x1.633ce8fb9f87dp+9)
        {
            const double w = stdlib_base_exp (0.5 * std::fabs (x));
            // The half goes in before the second factor. At |x| = 710, w * w would overflow, while
            // half of it still fits.
            const double t = h * w;
            return t * w;
        }
        // |x| is above 710 here, so the product overflows to an infinity with the sign of x.
        return x * 1.0e307;
    }

    double fdlibm_cosh (double x)
    {
        const int32_t ix = high_word (x) & 0x7FFFFFFF;
        // Squaring turns either infinity into +infinity and keeps NaN.
        if (ix >= 0x7FF00000)
            return x * x;
        if (ix < 0x3FD62E43)
        { // |x| < ln2/2: 1 + expm1(|x|)^2 / (2 exp(|x|))
            const double t = stdlib_base_expm1 (std::fabs (x));
            // w is exp(|x|), and for |x| < 2^-55 it has already rounded to 1.
            const double w = 1.0 + t;
            if (ix < 0x3C800000)
                return w;
            return 1.0 + (t * t) / (w + w);
        }
        if (ix < 0x40360000)
        { // |x| < 22
            const double t = stdlib_base_exp (std::fabs (x));
            return 0.5 * t + 0.5 / t;
        }
        if (ix < 0x40862E42)
            return 0.5 * stdlib_base_exp (std::fabs (x));
        if (std::fabs (x) <= 0x1.633ce8fb9f87dp+9)
        {
            const double w = stdlib_base_exp (0.5 * std::fabs (x));
            const double t = 0.5 * w;
            return t * w;
        }
        return HUGE_VAL;
    }

} // extern "C"
