// One stretch of processing on an instance, from set-up to deactivation, in
// the order DAWs use: bus arrangements, bus activation, setupProcessing,
// setActive(true), setProcessing(true); then blocks; then setProcessing(false)
// and setActive(false). process() touches only the processor and allocates
// nothing, so it may run on an audio thread of the caller's; between blocks the
// main thread calls exchangeWithController().
#pragma once

#include "tools/vst3_hosting/event_list.h"
#include "tools/vst3_hosting/parameter_changes.h"
#include "tools/vst3_hosting/plugin_instance.h"
#include "tools/vst3_hosting/process_buffers.h"

#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <string>

namespace tevlo::hosting
{

struct ProcessConfig
{
    double sampleRate = 48000.0;
    Steinberg::int32 maxBlock = 512;
    Steinberg::int32 sampleSize = Steinberg::Vst::kSample32;
    Steinberg::int32 processMode = Steinberg::Vst::kRealtime;
    // Offer the plug-in its current arrangements back before set-up.
    bool offerArrangements = true;
    Steinberg::int32 pointsPerParameter = 256;
};

class ProcessingSession
{
  public:
    explicit ProcessingSession (PluginInstance& instance);
    ~ProcessingSession ();

    ProcessingSession (const ProcessingSession&) = delete;
    ProcessingSession& operator= (const ProcessingSession&) = delete;

    bool start (const ProcessConfig& config, std::string& error);
    void stop ();
    bool running () const { return active_; }

    ProcessBuffers& buffers () { return buffers_; }
    ParameterChanges& inputChanges () { return *inputChanges_; }
    ParameterChanges& outputChanges () { return *outputChanges_; }
    EventList& inputEvents () { return *inputEvents_; }
    EventList& outputEvents () { return *outputEvents_; }
    Steinberg::Vst::ProcessContext& context () { return context_; }
    const ProcessConfig& config () const { return config_; }

    // Processes frames with the session's buffers; the queued input changes and
    // events are used up by the block. Output silence flags are cleared first.
    Steinberg::tresult process (Steinberg::int32 frames);
    // The ProcessData process() would pass, for callers that reshape it.
    Steinberg::Vst::ProcessData blockData (Steinberg::int32 frames);
    // Runs a block the caller prepared with blockData.
    Steinberg::tresult process (Steinberg::Vst::ProcessData& data);

    // On the main thread between blocks: the controller's edits go into the
    // next block's input changes, the last block's output changes to the
    // controller, as a DAW relays them.
    void exchangeWithController ();

    Steinberg::int64 framesProcessed () const { return frames_; }
    Steinberg::int64 blocksProcessed () const { return blocks_; }

  private:
    PluginInstance& instance_;
    ProcessConfig config_;
    ProcessBuffers buffers_;
    Steinberg::IPtr<ParameterChanges> inputChanges_;
    Steinberg::IPtr<ParameterChanges> outputChanges_;
    Steinberg::IPtr<EventList> inputEvents_;
    Steinberg::IPtr<EventList> outputEvents_;
    Steinberg::Vst::ProcessContext context_{};
    bool active_ = false;
    bool processing_ = false;
    Steinberg::int64 frames_ = 0;
    Steinberg::int64 blocks_ = 0;
};

} // namespace tevlo::hosting
