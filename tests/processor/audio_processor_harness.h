// A processor instantiated in-process and driven through its VST3 interfaces,
// with a peer that records every message it sends, and the real kernel driven
// directly through its entries for comparison.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "processor/tevlo_processor.h"
#include "tools/vst3_hosting/host_context.h"
#include "tools/vst3_hosting/parameter_changes.h"

namespace tevlo::test::processor
{

using Steinberg::int32;
using Steinberg::tresult;

struct ReceivedMessage
{
    std::string id;
    bool hasJson = false;
    std::vector<std::uint8_t> json;

    std::string text () const { return std::string (json.begin (), json.end ()); }
};

// The controller's end of the connection: keeps a copy of every message.
class RecordingPeer : public Steinberg::FObject, public Steinberg::Vst::IConnectionPoint
{
  public:
    tresult PLUGIN_API connect (Steinberg::Vst::IConnectionPoint*) override { return Steinberg::kResultOk; }
    tresult PLUGIN_API disconnect (Steinberg::Vst::IConnectionPoint*) override
    {
        return Steinberg::kResultOk;
    }
    tresult PLUGIN_API notify (Steinberg::Vst::IMessage* message) override;

    std::size_t count (const std::string& id) const;
    // The last message with this id; fails the test when there is none.
    const ReceivedMessage& last (const std::string& id) const;
    void clear () { messages.clear (); }

    std::vector<ReceivedMessage> messages;

    OBJ_METHODS (RecordingPeer, Steinberg::FObject)
    REFCOUNT_METHODS (Steinberg::FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE (Steinberg::Vst::IConnectionPoint)
    END_DEFINE_INTERFACES (Steinberg::FObject)
};

// Deterministic noise at about -12 dBFS.
std::vector<float> noise (std::size_t frames, std::uint32_t seed);

// One processor, initialised with a host context and connected to a
// recording peer, with stereo buffers for blocks up to its set-up size.
class ProcessorHarness
{
  public:
    ProcessorHarness ();
    ~ProcessorHarness ();
    ProcessorHarness (const ProcessorHarness&) = delete;
    ProcessorHarness& operator= (const ProcessorHarness&) = delete;

    tevlo::TevloProcessor& processor () { return *processor_; }
    Steinberg::Vst::IAudioProcessor* audio () { return audio_; }
    Steinberg::Vst::IComponent* component () { return component_; }
    Steinberg::Vst::IConnectionPoint* connection () { return processor_; }
    RecordingPeer& peer () { return *peer_; }

    tresult setup (double rate, int32 maxBlock, int32 sampleSize = Steinberg::Vst::kSample32,
                   int32 mode = Steinberg::Vst::kRealtime);
    tresult activate (bool state);
    // setup and activate, both expected to succeed.
    void start (double rate, int32 maxBlock);

    // One block of `frames` from `in0`/`in1` (null: silence) into out(0..1).
    tresult process (const float* in0, const float* in1, int32 frames,
                     Steinberg::Vst::IParameterChanges* changes = nullptr);
    tresult process (Steinberg::Vst::ProcessData& data) { return audio_->process (data); }
    const float* out (int channel) const { return out_[channel].data (); }
    std::uint64_t silenceFlags () const { return outBus_.silenceFlags; }

    std::string saveState ();
    tresult loadState (const std::string& text);

  private:
    tevlo::TevloProcessor* processor_ = nullptr;
    Steinberg::Vst::IAudioProcessor* audio_ = nullptr;
    Steinberg::Vst::IComponent* component_ = nullptr;
    // The SDK's host application is not reference counted: owned here.
    std::unique_ptr<tevlo::hosting::HostContext> context_;
    Steinberg::IPtr<RecordingPeer> peer_;
    bool active_ = false;
    std::vector<float> in_[2];
    std::vector<float> out_[2];
    Steinberg::Vst::AudioBusBuffers inBus_ = {};
    Steinberg::Vst::AudioBusBuffers outBus_ = {};
    float* inPtrs_[2] = {};
    float* outPtrs_[2] = {};
};

// A parameter change as the host sends it.
struct Change
{
    int32 offset;
    Steinberg::Vst::ParamID id;
    double normalized;
};

// The real kernel through its entries, the way the engine drives it on the
// host-rate path: chunks of at most 128 frames, events before each chunk.
class DirectKernel
{
  public:
    explicit DirectKernel (double rate);
    ~DirectKernel ();
    DirectKernel (const DirectKernel&) = delete;
    DirectKernel& operator= (const DirectKernel&) = delete;

    // One host block; changes are sorted by offset (stable), as the engine
    // sorts them, and delivered in the chunk holding their offset.
    void processBlock (const float* in0, const float* in1, float* out0, float* out1, int32 frames,
                       std::vector<Change> changes = {});

  private:
    std::uint32_t handle_ = 0;
    float* in_ = nullptr;
    float* out_ = nullptr;
};

// Fills `changes` (cleared first) with the given host changes.
void fillChanges (tevlo::hosting::ParameterChanges& changes, const std::vector<Change>& list);

} // namespace tevlo::test::processor
