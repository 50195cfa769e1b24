// Frequency response measured with sines through the exported entries at
// 48 kHz, against the cookbook formulas evaluated in double precision.
#include <cmath>
#include <complex>

#include "kernel_harness.h"

namespace tevlo::test::kernel
{
namespace
{

constexpr double kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// Gain in dB of a sine of `hz` after `settleBlocks` blocks, measured over
// `measureBlocks` blocks by correlation with sine and cosine.
double measuredGainDb (uint32_t h, double hz, int settleBlocks, int measureBlocks)
{
    View in = inputView (h);
    View out = outputView (h);
    const double w = 2 * kPi * hz / kRate;
    double s = 0, c = 0;
    long n = 0;
    for (int block = 0; block < settleBlocks + measureBlocks; ++block)
    {
        for (int v = 0; v < 128; ++v)
        {
            const double x = 0.5 * std::sin (w * static_cast<double> (block * 128 + v));
            in.data[v] = static_cast<float> (x);
            in.data[128 + v] = static_cast<float> (x);
        }
        EXPECT_EQ (process (h, 128), 0);
        if (block < settleBlocks)
            continue;
        for (int v = 0; v < 128; ++v, ++n)
        {
            const double t = w * static_cast<double> (block * 128 + v);
            s += out.data[v] * std::sin (t);
            c += out.data[v] * std::cos (t);
        }
    }
    const double amplitude = 2.0 * std::sqrt (s * s + c * c) / static_cast<double> (n);
    return 20 * std::log10 (amplitude / 0.5);
}

double responseDb (double b0, double b1, double b2, double a0, double a1, double a2, double hz)
{
    const std::complex<double> z1 = std::polar (1.0, -2 * kPi * hz / kRate);
    const std::complex<double> z2 = z1 * z1;
    return 20 * std::log10 (std::abs ((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2)));
}

TEST_F (KernelTest, BellAtTwelveDecibelsMatchesTheCookbookAtItsCentre)
{
    const uint32_t h = static_cast<uint32_t> (create (kRate));
    for (uint32_t p : {0u, 5u, 15u})
        ASSERT_EQ (push (h, p, 0), 0); // bands 1, 2, 4 off
    ASSERT_EQ (push (h, 12, 1000), 0);
    ASSERT_EQ (push (h, 13, 1), 0);
    ASSERT_EQ (push (h, 14, 12), 0);

    const double A = std::pow (10.0, 12.0 / 40);
    const double w0 = 2 * kPi * 1000 / kRate;
    const double alpha = std::sin (w0) / 2;
    const double expected = responseDb (1 + alpha * A, -2 * std::cos (w0), 1 - alpha * A, 1 + alpha / A,
                                        -2 * std::cos (w0), 1 - alpha / A, 1000);
    // 150 blocks hold exactly 400 periods of 1 kHz.
    const double measured = measuredGainDb (h, 1000, 200, 150);
    EXPECT_NEAR (measured, expected, 0.05);
    EXPECT_NEAR (expected, 12.0, 1e-9);
}

TEST_F (KernelTest, LowCutIsThreeDecibelsDownAtItsCorner)
{
    const uint32_t h = static_cast<uint32_t> (create (kRate));
    for (uint32_t p : {5u, 10u, 15u})
        ASSERT_EQ (push (h, p, 0), 0);                         // bands 2, 3, 4 off
    ASSERT_EQ (push (h, 2, 100), 0);                           // band 1 (low cut) at 100 Hz, Q 0.7071
    const double measured = measuredGainDb (h, 100, 400, 150); // 150 blocks hold 40 periods
    EXPECT_NEAR (measured, -3.0, 0.1);
}

} // namespace
} // namespace tevlo::test::kernel
