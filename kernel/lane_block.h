/*
 * The frame loop of the stereo program: both lanes over a range of frames,
 * with results bit for bit those of one parametricEqNodeTick per lane and
 * frame, each rounded to single precision.
 */
#ifndef TEVLO_KERNEL_LANE_BLOCK_H
#define TEVLO_KERNEL_LANE_BLOCK_H

#include <stddef.h>

#include "kernel_program.h"

namespace tevlo_kernel
{

/* Filters frames [begin, end) of the left and right channels. */
void runLanePair (kv_r0_ParametricEqNode* left, kv_r0_ParametricEqNode* right, const float* inLeft,
                  const float* inRight, float* outLeft, float* outRight, size_t begin, size_t end);

} // namespace tevlo_kernel

#endif /* TEVLO_KERNEL_LANE_BLOCK_H */
