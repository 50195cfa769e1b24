// ns per stereo frame of TevloProcessor::process at 48 kHz with 128-frame
// blocks and 31 parameter changes per block at spread offsets, beside the
// kernel alone driven through its entries with the same audio and the same
// changes. Read the processor's figure as a ratio to the kernel's: the
// shell's own cost per block (kernel_bench carries the scalar yardstick).
// Then the costs a session meets beside the steady state: dense automation,
// set-up, and silence after signal (filter state decaying through denormals).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernel_abi.h"
#include "processor_bench_support.h"

namespace
{

using namespace tevlo_bench;

constexpr int32 kFrames = 128;

void perFrame (benchmark::State& state, int32 frames = kFrames)
{
    state.counters["ns_per_frame"] = benchmark::Counter (
        frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

int32 offsetOf (std::uint32_t id)
{
    return static_cast<int32> ((id * 4 + 1) % kFrames);
}

void BM_ProcessorWithAutomation (benchmark::State& state)
{
    Instance instance (48000.0, kFrames);
    for (auto _ : state)
    {
        instance.process (1);
        benchmark::DoNotOptimize (instance.out0 ());
        benchmark::ClobberMemory ();
    }
    perFrame (state);
}
BENCHMARK (BM_ProcessorWithAutomation);

void BM_KernelAloneWithTheSameChanges (benchmark::State& state)
{
    // A processor starts the kernel runtime once per process; use one for that.
    {
        Instance starter (48000.0, kFrames);
    }
    const std::uint32_t handle =
        static_cast<std::uint32_t> (kvpr_tevlo_parametric_eq_e7710c60c2d2_create (kFrames, 2, 2, 48000.0));
    float* in = nullptr;
    float* out = nullptr;
    std::size_t count = 0;
    kvpr_tevlo_parametric_eq_e7710c60c2d2_input_view (handle, &in, &count);
    kvpr_tevlo_parametric_eq_e7710c60c2d2_output_view (handle, &out, &count);
    std::vector<float> in0 (kFrames), in1 (kFrames), out0 (kFrames), out1 (kFrames);
    fill (in0.data (), kFrames, 11);
    fill (in1.data (), kFrames, 12);

    std::uint64_t block = 0;
    for (auto _ : state)
    {
        // The same work the processor's host side asks for: copy in, the
        // changes in offset order, one process, copy out.
        std::copy (in0.begin (), in0.end (), in);
        std::copy (in1.begin (), in1.end (), in + kFrames);
        for (std::uint32_t id = 0; id < kParams; ++id)
            kvpr_tevlo_parametric_eq_e7710c60c2d2_push_event (
                handle, TEVLO_KERNEL_EVENT_PARAMETER, static_cast<std::uint32_t> (offsetOf (id)), id,
                tevlo_param_to_plain (TEVLO_PARAMS[id], normalizedOf (id, block)));
        ++block;
        kvpr_tevlo_parametric_eq_e7710c60c2d2_process (handle, kFrames);
        std::copy (out, out + kFrames, out0.begin ());
        std::copy (out + kFrames, out + 2 * kFrames, out1.begin ());
        benchmark::DoNotOptimize (out0.data ());
        benchmark::ClobberMemory ();
    }
    perFrame (state);
    kvpr_tevlo_parametric_eq_e7710c60c2d2_destroy (handle);
}
BENCHMARK (BM_KernelAloneWithTheSameChanges);

// 66 changes of each of the 31 parameters (2,046 events) in one 512-frame
// block: the cost of ordering and delivering a dense automation block.
void BM_DenseAutomation (benchmark::State& state)
{
    constexpr int32 kBlock = 512;
    Instance instance (48000.0, kBlock);
    for (auto _ : state)
    {
        instance.process (BlockChanges::kMaxPoints);
        benchmark::DoNotOptimize (instance.out0 ());
        benchmark::ClobberMemory ();
    }
    perFrame (state, kBlock);
}
BENCHMARK (BM_DenseAutomation)->Unit (benchmark::kMicrosecond);

// setupProcessing alone (setActive(true) does the same engine set-up), at the
// kernel's own rate and at rates only the rate adapter serves.
void BM_SetupProcessing (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    Instance instance (rate, 512);
    ProcessSetup setup{kRealtime, kSample32, 512, rate};
    instance.deactivate ();
    for (auto _ : state)
        benchmark::DoNotOptimize (instance.processor ().setupProcessing (setup));
}
BENCHMARK (BM_SetupProcessing)
    ->ArgName ("rate")
    ->Arg (48000)
    ->Arg (4000)
    ->Arg (768000)
    ->Unit (benchmark::kMicrosecond);

// Set-up that changes between two adapter rates every time, so nothing made
// for the previous rate can be kept.
void BM_SetupProcessingAlternatingAdapterRates (benchmark::State& state)
{
    Instance instance (4000.0, 512);
    instance.deactivate ();
    ProcessSetup setups[2] = {{kRealtime, kSample32, 512, 768000.0}, {kRealtime, kSample32, 512, 4000.0}};
    std::uint64_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (instance.processor ().setupProcessing (setups[n++ % 2]));
}
BENCHMARK (BM_SetupProcessingAlternatingAdapterRates)->Unit (benchmark::kMicrosecond);

// Silent blocks right after a few blocks of signal, when the filters' state
// decays through denormal values, beside silence from a clean start.
void BM_SilenceAfterSignal (benchmark::State& state)
{
    const bool afterSignal = state.range (0) != 0;
    Instance instance (48000.0, kFrames);
    constexpr int kSilentBlocks = 64;
    for (auto _ : state)
    {
        state.PauseTiming ();
        instance.deactivate ();
        instance.activate (48000.0);
        if (afterSignal)
        {
            instance.signal ();
            for (int i = 0; i < 8; ++i)
                instance.process (0);
        }
        instance.silence ();
        state.ResumeTiming ();
        for (int i = 0; i < kSilentBlocks; ++i)
            instance.process (0);
        benchmark::DoNotOptimize (instance.out0 ());
    }
    perFrame (state, kFrames * kSilentBlocks);
}
BENCHMARK (BM_SilenceAfterSignal)->ArgName ("after_signal")->Arg (0)->Arg (1);

} // namespace

BENCHMARK_MAIN ();
