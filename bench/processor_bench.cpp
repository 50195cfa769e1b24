// ns per stereo frame of TevloProcessor::process at 48 kHz with 128-frame
// blocks and 31 parameter changes per block at spread offsets, beside the
// kernel alone driven through its entries with the same audio and the same
// changes. Read the processor's figure as a ratio to the kernel's: the
// shell's own cost per block (kernel_bench carries the scalar yardstick).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernel_abi.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "processor/parameters.h"
#include "processor/tevlo_processor.h"

namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int32 kFrames = 128;
constexpr std::uint32_t kParams = TEVLO_PARAM_COUNT;

void perFrame (benchmark::State& state)
{
    state.counters["ns_per_frame"] = benchmark::Counter (
        kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void fill (float* data, std::size_t n, std::uint32_t seed)
{
    for (std::size_t i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        data[i] = static_cast<float> (static_cast<std::int32_t> (seed) / 2147483648.0) * 0.5f;
    }
}

// Block b's change of parameter id: offsets spread over the block, values
// that keep every band audible and switch nothing on or off.
int32 offsetOf (std::uint32_t id)
{
    return static_cast<int32> ((id * 4 + 1) % kFrames);
}
double normalizedOf (std::uint32_t id, std::uint64_t block)
{
    const tevlo_param_desc& row = TEVLO_PARAMS[id];
    if (row.step == 1.0) // enabled and type rows stay where they are
        return row.defaultNormalized;
    return 0.3 + 0.4 * static_cast<double> ((block + id) % 8) / 7.0;
}

// A fixed-capacity IParameterChanges: one queue of one point per parameter.
class BlockChanges : public IParameterChanges
{
  public:
    struct Queue : IParamValueQueue
    {
        ParamID id = 0;
        int32 offset = 0;
        ParamValue value = 0;
        ParamID PLUGIN_API getParameterId () override { return id; }
        int32 PLUGIN_API getPointCount () override { return 1; }
        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, ParamValue& v) override
        {
            if (index != 0)
                return kResultFalse;
            sampleOffset = offset;
            v = value;
            return kResultOk;
        }
        tresult PLUGIN_API addPoint (int32, ParamValue, int32&) override { return kResultFalse; }
        tresult PLUGIN_API queryInterface (const TUID, void**) override { return kNoInterface; }
        uint32 PLUGIN_API addRef () override { return 1; }
        uint32 PLUGIN_API release () override { return 1; }
    };

    void set (std::uint64_t block)
    {
        for (std::uint32_t id = 0; id < kParams; ++id)
        {
            queues[id].id = id;
            queues[id].offset = offsetOf (id);
            queues[id].value = normalizedOf (id, block);
        }
    }

    int32 PLUGIN_API getParameterCount () override { return kParams; }
    IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < static_cast<int32> (kParams) ? &queues[index] : nullptr;
    }
    IParamValueQueue* PLUGIN_API addParameterData (const ParamID&, int32&) override { return nullptr; }
    tresult PLUGIN_API queryInterface (const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef () override { return 1; }
    uint32 PLUGIN_API release () override { return 1; }

    Queue queues[kParams];
};

void BM_ProcessorWithAutomation (benchmark::State& state)
{
    auto* processor = static_cast<tevlo::TevloProcessor*> (
        static_cast<IAudioProcessor*> (tevlo::TevloProcessor::createInstance (nullptr)));
    processor->initialize (nullptr);
    ProcessSetup setup{kRealtime, kSample32, kFrames, 48000.0};
    processor->setupProcessing (setup);
    processor->setActive (true);

    std::vector<float> in0 (kFrames), in1 (kFrames), out0 (kFrames), out1 (kFrames);
    fill (in0.data (), kFrames, 11);
    fill (in1.data (), kFrames, 12);
    float* inPtrs[2] = {in0.data (), in1.data ()};
    float* outPtrs[2] = {out0.data (), out1.data ()};
    AudioBusBuffers inBus = {}, outBus = {};
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = inPtrs;
    outBus.channelBuffers32 = outPtrs;
    BlockChanges changes;
    ProcessData data;
    data.numSamples = kFrames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = &changes;

    std::uint64_t block = 0;
    for (auto _ : state)
    {
        changes.set (block++);
        processor->process (data);
        benchmark::DoNotOptimize (out0.data ());
        benchmark::ClobberMemory ();
    }
    perFrame (state);
    processor->setActive (false);
    processor->terminate ();
    processor->release ();
}
BENCHMARK (BM_ProcessorWithAutomation);

void BM_KernelAloneWithTheSameChanges (benchmark::State& state)
{
    // A processor starts the kernel runtime once per process; use one for that.
    {
        auto* p = static_cast<tevlo::TevloProcessor*> (
            static_cast<IAudioProcessor*> (tevlo::TevloProcessor::createInstance (nullptr)));
        ProcessSetup setup{kRealtime, kSample32, kFrames, 48000.0};
        p->setupProcessing (setup);
        p->release ();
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

} // namespace

BENCHMARK_MAIN ();
