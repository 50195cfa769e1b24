/*
 * The steady-band paths of the lane pair that need more than the baseline
 * x86-64 instruction set. Each lives in a translation unit of its own,
 * compiled for its ISA, and runs only when the CPU has it. Nothing in this
 * header is inline, so no code built for a wider ISA can be picked by the
 * linker for a caller built for the baseline.
 */
#ifndef TEVLO_KERNEL_STEADY_BANDS_H
#define TEVLO_KERNEL_STEADY_BANDS_H

#include <stddef.h>

namespace tevlo::kernel
{

/* The frames one call filters at most. */
constexpr size_t kSteadyChunkFrames = 128;

/* The steady bands (on, mix 1, no ramp or crossfade) of both lanes where
 * their coefficients and state live: each field's bank in the left and the
 * right lane, indexed by band, and the bands to run in order. */
struct SteadyBanks
{
    const double* b0[2];
    const double* b1[2];
    const double* b2[2];
    const double* a1[2];
    const double* a2[2];
    double* z1[2];
    double* z2[2];
    int band[6];
};

/* Bands band[0, count) in series on frames [0, frames) of both lanes, then
 * the output gain unless it is 1; frames is at most kSteadyChunkFrames and
 * count 1 to 6. The bands' state is moved on in its banks. Four doubles
 * wide, no FMA; one build for AVX and one for AVX-512VL, the same results
 * bit for bit.
 *
 * With check (and count at most kSteadyCheckedBands) the outputs of band
 * band[count - 1] before the gain are looked at too: false when any is -0,
 * subnormal, NaN or larger in magnitude than kSteadyCheckedBound
 * (infinities included), true otherwise and whenever check is false. */
constexpr int kSteadyCheckedBands = 5;
constexpr double kSteadyCheckedBound = 0x1p192;
bool runSteadyBandsAvx (const SteadyBanks& bands, int count, const float* inLeft, const float* inRight,
                        float* outLeft, float* outRight, size_t frames, double gain, bool check);
bool runSteadyBandsAvx512 (const SteadyBanks& bands, int count, const float* inLeft, const float* inRight,
                           float* outLeft, float* outRight, size_t frames, double gain, bool check);
/* As runSteadyBandsAvx512, but five and six bands eight doubles wide, in
 * 512-bit vectors; the same results bit for bit. */
bool runSteadyBandsAvx512Eight (const SteadyBanks& bands, int count, const float* inLeft,
                                const float* inRight, float* outLeft, float* outRight, size_t frames,
                                double gain, bool check);

} // namespace tevlo::kernel

#endif /* TEVLO_KERNEL_STEADY_BANDS_H */
