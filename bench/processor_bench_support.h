// What the processor benchmarks share: deterministic audio, a fixed-capacity
// host parameter-change list with spread offsets, and one processor instance
// with its own buffers, driven the way a host's audio thread drives it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "processor/parameters.h"
#include "processor/tevlo_processor.h"

namespace tevlo_bench
{

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr std::uint32_t kParams = TEVLO_PARAM_COUNT;

inline void fill (float* data, std::size_t n, std::uint32_t seed)
{
    for (std::size_t i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        data[i] = static_cast<float> (static_cast<std::int32_t> (seed) / 2147483648.0) * 0.5f;
    }
}

// Values that keep every band audible and switch nothing on or off.
inline double normalizedOf (std::uint32_t id, std::uint64_t step)
{
    const tevlo_param_desc& row = TEVLO_PARAMS[id];
    if (row.step == 1.0) // enabled and type rows stay where they are
        return row.defaultNormalized;
    return 0.3 + 0.4 * static_cast<double> ((step + id) % 8) / 7.0;
}

// Up to kMaxPoints points per parameter; each queue's offsets ascend, as a
// host sends them.
class BlockChanges : public IParameterChanges
{
  public:
    static constexpr int32 kMaxPoints = 66;

    struct Queue : IParamValueQueue
    {
        ParamID id = 0;
        int32 points = 0;
        int32 offsets[kMaxPoints] = {};
        ParamValue values[kMaxPoints] = {};
        ParamID PLUGIN_API getParameterId () override { return id; }
        int32 PLUGIN_API getPointCount () override { return points; }
        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, ParamValue& v) override
        {
            if (index < 0 || index >= points)
                return kResultFalse;
            sampleOffset = offsets[index];
            v = values[index];
            return kResultOk;
        }
        tresult PLUGIN_API addPoint (int32, ParamValue, int32&) override { return kResultFalse; }
        tresult PLUGIN_API queryInterface (const TUID, void**) override { return kNoInterface; }
        uint32 PLUGIN_API addRef () override { return 1; }
        uint32 PLUGIN_API release () override { return 1; }
    };

    // `points` changes of every parameter in a block of `frames`, spread so
    // that the parameters' offsets interleave.
    void set (std::uint64_t block, int32 frames, int32 points)
    {
        for (std::uint32_t id = 0; id < kParams; ++id)
        {
            Queue& q = queues[id];
            q.id = id;
            q.points = std::min (points, kMaxPoints);
            for (int32 j = 0; j < q.points; ++j)
            {
                const int32 spread = static_cast<int32> ((static_cast<std::int64_t> (j) * frames) / q.points);
                const int32 slot = std::max<int32> (frames / q.points, 1);
                q.offsets[j] =
                    std::min<int32> (frames - 1, spread + static_cast<int32> ((id * 4 + 1) % slot));
                q.values[j] = normalizedOf (id, block + static_cast<std::uint64_t> (j));
            }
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

// One processor set up and active, with stereo noise in and its own output.
class Instance
{
  public:
    Instance (double rate, int32 frames, std::uint32_t seed = 11) : frames_ (frames)
    {
        processor_ = static_cast<tevlo::TevloProcessor*> (
            static_cast<IAudioProcessor*> (tevlo::TevloProcessor::createInstance (nullptr)));
        processor_->initialize (nullptr);
        for (auto* v : {&in0_, &in1_, &out0_, &out1_})
            v->assign (static_cast<std::size_t> (frames), 0.0f);
        fill (in0_.data (), in0_.size (), seed);
        fill (in1_.data (), in1_.size (), seed + 1);
        inPtrs_[0] = in0_.data ();
        inPtrs_[1] = in1_.data ();
        outPtrs_[0] = out0_.data ();
        outPtrs_[1] = out1_.data ();
        inBus_.numChannels = outBus_.numChannels = 2;
        inBus_.channelBuffers32 = inPtrs_;
        outBus_.channelBuffers32 = outPtrs_;
        data_.numSamples = frames;
        data_.numInputs = data_.numOutputs = 1;
        data_.inputs = &inBus_;
        data_.outputs = &outBus_;
        activate (rate);
    }
    ~Instance ()
    {
        processor_->setActive (false);
        processor_->terminate ();
        processor_->release ();
    }
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    // setupProcessing and setActive(true), as a host re-activates.
    void activate (double rate)
    {
        ProcessSetup setup{kRealtime, kSample32, frames_, rate};
        processor_->setupProcessing (setup);
        processor_->setActive (true);
    }
    void deactivate () { processor_->setActive (false); }

    // One block, with `points` changes of every parameter when points > 0.
    void process (int32 points)
    {
        if (points > 0)
        {
            changes_.set (block_, frames_, points);
            data_.inputParameterChanges = &changes_;
        }
        else
        {
            data_.inputParameterChanges = nullptr;
        }
        ++block_;
        processor_->process (data_);
    }
    void silence ()
    {
        std::fill (in0_.begin (), in0_.end (), 0.0f);
        std::fill (in1_.begin (), in1_.end (), 0.0f);
    }
    void signal ()
    {
        fill (in0_.data (), in0_.size (), 11);
        fill (in1_.data (), in1_.size (), 12);
    }
    tevlo::TevloProcessor& processor () { return *processor_; }
    const float* out0 () const { return out0_.data (); }

  private:
    tevlo::TevloProcessor* processor_ = nullptr;
    int32 frames_;
    std::vector<float> in0_, in1_, out0_, out1_;
    float* inPtrs_[2] = {};
    float* outPtrs_[2] = {};
    AudioBusBuffers inBus_ = {}, outBus_ = {};
    BlockChanges changes_;
    ProcessData data_;
    std::uint64_t block_ = 0;
};

} // namespace tevlo_bench
