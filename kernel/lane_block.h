/*
 * The frame loop of the stereo program: both lanes over a range of frames,
 * with results bit for bit those of one parametricEqNodeTick per lane and
 * frame, each rounded to single precision.
 */
#ifndef TEVLO_KERNEL_LANE_BLOCK_H
#define TEVLO_KERNEL_LANE_BLOCK_H

#include <stddef.h>

#include "kernel_program.h"

namespace tevlo::kernel
{

/* Filters frames [begin, end) of the left and right channels. */
void runLanePair (kv_r0_ParametricEqNode* left, kv_r0_ParametricEqNode* right, const float* inLeft,
                  const float* inRight, float* outLeft, float* outRight, size_t begin, size_t end);

/* The ways of running the bands that are steady in both lanes; every one
 * gives the same bits. The widest the CPU offers runs, and avx512x8 only
 * where 512-bit operations are known to run at full width without lowering
 * the clock (AMD's family 1Ah on); elsewhere avx512 stands in for it. */
enum class SteadyPath
{
    sse2,     /* two doubles wide: the lanes side by side; every x86-64 CPU */
    avx,      /* four doubles wide: two bands of both lanes; needs AVX */
    avx512,   /* the same four-wide operations with 32 registers; needs AVX-512F and VL */
    avx512x8, /* as avx512, but five and six bands eight doubles wide: four bands of both lanes */
};

bool steadyPathOffered (SteadyPath path);
SteadyPath steadyPathInUse ();
/* For tests and benchmarks: path from now on, if the CPU offers it (false
 * otherwise, nothing changed). */
bool forceSteadyPath (SteadyPath path);
/* Back to the path the CPU runs unforced. */
void useWidestSteadyPath ();

} // namespace tevlo::kernel

#endif /* TEVLO_KERNEL_LANE_BLOCK_H */
