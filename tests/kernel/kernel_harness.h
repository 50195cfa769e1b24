// Calls into the kernel through its exported C entries only, the way the
// shell does. Every test starts from a freshly initialised program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kernel_abi.h"

namespace tevlo::test::kernel
{

inline void panicToStderr (void*, const uint8_t* record, uint64_t length, uint64_t)
{
    std::fwrite (record, 1, length, stderr);
    std::fputc ('\n', stderr);
}

// The sink is installed once per process; runtime_init discards every
// instance and all slot tables, so each test sees a fresh process's kernel.
inline void freshKernel ()
{
    static bool sinkSet = false;
    if (!sinkSet)
    {
        kvpr_tevlo_parametric_eq_e7710c60c2d2_set_panic_sink (&panicToStderr, nullptr);
        sinkSet = true;
    }
    kvpr_tevlo_parametric_eq_e7710c60c2d2_runtime_init ();
}

inline double create (double rate = 48000, uint32_t maxFrames = 128, uint32_t in = 2, uint32_t out = 2)
{
    return kvpr_tevlo_parametric_eq_e7710c60c2d2_create (maxFrames, in, out, rate);
}

inline double push (uint32_t h, uint32_t parameter, double value, uint32_t frame = 0,
                    uint32_t kind = TEVLO_KERNEL_EVENT_PARAMETER)
{
    return kvpr_tevlo_parametric_eq_e7710c60c2d2_push_event (h, kind, frame, parameter, value);
}

inline double process (uint32_t h, uint32_t frames)
{
    return kvpr_tevlo_parametric_eq_e7710c60c2d2_process (h, frames);
}
inline double reset (uint32_t h)
{
    return kvpr_tevlo_parametric_eq_e7710c60c2d2_reset (h);
}
inline double destroy (uint32_t h)
{
    return kvpr_tevlo_parametric_eq_e7710c60c2d2_destroy (h);
}

struct View
{
    float* data = nullptr;
    size_t count = 0;
};

inline View inputView (uint32_t h)
{
    View v;
    kvpr_tevlo_parametric_eq_e7710c60c2d2_input_view (h, &v.data, &v.count);
    return v;
}

inline View outputView (uint32_t h)
{
    View v;
    kvpr_tevlo_parametric_eq_e7710c60c2d2_output_view (h, &v.data, &v.count);
    return v;
}

inline uint32_t bits (float f)
{
    uint32_t u;
    std::memcpy (&u, &f, sizeof u);
    return u;
}

inline uint64_t bits64 (double d)
{
    uint64_t u;
    std::memcpy (&u, &d, sizeof u);
    return u;
}

// A trap record on standard error with its framing made visible, for death
// tests: 0x01 as "<", 0x1F as "|", a newline as "~".
inline void visibleRecordSink (void*, const uint8_t* record, uint64_t length, uint64_t)
{
    std::fputs ("record[", stderr);
    for (uint64_t i = 0; i < length; ++i)
    {
        const char c = static_cast<char> (record[i]);
        std::fputc (c == '\x01' ? '<' : c == '\x1f' ? '|' : c == '\n' ? '~' : c, stderr);
    }
    std::fputs ("]\n", stderr);
}

// For a death test's child: a fresh kernel whose traps print visibly.
inline void startWithVisibleSink ()
{
    kvpr_tevlo_parametric_eq_e7710c60c2d2_set_panic_sink (&visibleRecordSink, nullptr);
    kvpr_tevlo_parametric_eq_e7710c60c2d2_runtime_init ();
}

class KernelTest : public ::testing::Test
{
  protected:
    void SetUp () override { freshKernel (); }
};

} // namespace tevlo::test::kernel
