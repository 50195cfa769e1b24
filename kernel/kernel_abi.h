/*
 * The equaliser kernel's C ABI: eleven exported entries over 32 process-wide
 * instance slots. Handles are slot + 32 * (generation - 1) + 1 (0: none);
 * statuses and handles come back as doubles.
 *
 * Contract: set_panic_sink, then runtime_init, once per process before any
 * other entry; entries never overlap (the kernel holds no lock).
 */
#ifndef TEVLO_KERNEL_ABI_H
#define TEVLO_KERNEL_ABI_H

#include <stddef.h>
#include <stdint.h>

#include "kvr_abi.h"

#ifdef __cplusplus
extern "C"
{
#endif

#define TEVLO_KERNEL_API __attribute__ ((visibility ("default")))

    enum
    {
        TEVLO_KERNEL_STATUS_OK = 0,
        TEVLO_KERNEL_STATUS_BAD_TARGET = 1,
        TEVLO_KERNEL_STATUS_REJECTED = 2,
        TEVLO_KERNEL_STATUS_VALUE_REFUSED = 3,
        TEVLO_KERNEL_STATUS_OUT_OF_ORDER = 4
    };

    enum
    {
        TEVLO_KERNEL_EVENT_PARAMETER = 1,
        TEVLO_KERNEL_EVENT_NOTE_ON = 2,
        TEVLO_KERNEL_EVENT_NOTE_OFF = 3
    };

/* Frames per channel of a slot's planar regions; channel c, frame i at c * 128 + i. */
#define TEVLO_KERNEL_MAX_FRAMES 128u
#define TEVLO_KERNEL_CHANNELS 2u
#define TEVLO_KERNEL_MAX_INSTANCES 32u
#define TEVLO_KERNEL_MAX_EVENTS 64u
#define TEVLO_KERNEL_PARAMETER_COUNT 31u

    TEVLO_KERNEL_API void kvpr_tevlo_parametric_eq_e7710c60c2d2_runtime_init (void);
    TEVLO_KERNEL_API void kvpr_tevlo_parametric_eq_e7710c60c2d2_set_panic_sink (kvr_panic_sink sink,
                                                                                void* ctx);
    TEVLO_KERNEL_API void kvpr_tevlo_parametric_eq_e7710c60c2d2_collect (void);
    TEVLO_KERNEL_API double kvpr_tevlo_parametric_eq_e7710c60c2d2_abi_version (void);
    TEVLO_KERNEL_API double kvpr_tevlo_parametric_eq_e7710c60c2d2_create (uint32_t maxFrames,
                                                                          uint32_t inChannels,
                                                                          uint32_t outChannels,
                                                                          double sampleRate);
    TEVLO_KERNEL_API void kvpr_tevlo_parametric_eq_e7710c60c2d2_input_view (uint32_t handle, float** data,
                                                                            size_t* count);
    TEVLO_KERNEL_API void kvpr_tevlo_parametric_eq_e7710c60c2d2_output_view (uint32_t handle, float** data,
                                                                             size_t* count);
    TEVLO_KERNEL_API double kvpr_tevlo_parametric_eq_e7710c60c2d2_push_event (uint32_t handle, uint32_t kind,
                                                                              uint32_t frame,
                                                                              uint32_t parameter,
                                                                              double value);
    TEVLO_KERNEL_API double kvpr_tevlo_parametric_eq_e7710c60c2d2_process (uint32_t handle, uint32_t frames);
    TEVLO_KERNEL_API double kvpr_tevlo_parametric_eq_e7710c60c2d2_reset (uint32_t handle);
    TEVLO_KERNEL_API double kvpr_tevlo_parametric_eq_e7710c60c2d2_destroy (uint32_t handle);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TEVLO_KERNEL_ABI_H */
