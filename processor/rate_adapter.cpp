// The resampling path of KernelEngine, taken when the kernel runs at 48 kHz
// while the host does not.
#include <cmath>
#include <numbers>

#include "kernel_engine.h"

namespace tevlo
{

namespace
{

constexpr int kPhases = 1024;
constexpr int kTaps = 32;

// Row i holds the taps for a read position r + i / 1024; tap j weighs frame
// r - 15 + j. Each row is normalised to a sum of 1 so a constant signal
// passes unchanged at every phase.
void buildTable (std::vector<float>& table, double cutoff)
{
    table.assign (static_cast<std::size_t> (kPhases * kTaps), 0.0f);
    constexpr double pi = std::numbers::pi;
    for (int i = 0; i < kPhases; ++i)
    {
        float* row = table.data () + static_cast<std::size_t> (i * kTaps);
        double sum = 0.0;
        for (int j = 0; j < kTaps; ++j)
        {
            const double x = cutoff * (static_cast<double> (i) / kPhases - static_cast<double> (j - 15));
            const double s = std::fabs (x) < 1e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
            const double w = 0.5 - 0.5 * std::cos (2.0 * pi * j / (kTaps - 1));
            const double coefficient = w * (cutoff * s);
            row[j] = static_cast<float> (coefficient);
            sum += coefficient;
        }
        if (sum != 0.0)
            for (int j = 0; j < kTaps; ++j)
                row[j] = static_cast<float> (static_cast<double> (row[j]) / sum);
    }
}

} // namespace

void RateAdapter::buildTables (double hostRate)
{
    const double q = hostRate / 48000.0;
    buildTable (inputTable, std::fmin (1.0 / q, 1.0));
    buildTable (outputTable, std::fmin (q, 1.0));
}

// This build carries no resampler. Refusing makes processBlock clear the
// block and report the adapter failure (code 2): a host rate the kernel
// refuses gives silence and a diagnostic, not audio filtered at the wrong rate.
bool KernelEngine::processHandleV2RateConverted (const float* const*, std::int32_t, float* const*,
                                                 std::int32_t, std::int32_t)
{
    return false;
}

} // namespace tevlo
