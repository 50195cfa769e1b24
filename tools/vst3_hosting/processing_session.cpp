/*
 * Takes a plug-in instance through set-up, blocks and shutdown, and owns the buffers, change
 * lists, event lists and transport context handed to the processor with each block. start() must
 * succeed before process() is called. stop() undoes it in reverse order and also runs at the top
 * of start() and in the destructor, so the instance must outlive the session. Queued input changes
 * and events are used up by the next block, while output changes last until the following block or
 * until exchangeWithController() relays them.
 */
#include "tools/vst3_hosting/processing_session.h"

#include "tools/vst3_hosting/text.h"

#include <algorithm>

namespace tevlo::hosting
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// Used both for the tempo reported in the context and for turning seconds into quarter notes, so
// the two agree.
constexpr double kTempo = 120.0;

std::vector<int32> channelCounts (const PluginInstance& instance, BusDirection direction)
{
    std::vector<int32> counts;
    IComponent* component = instance.component ();
    int32 count = component->getBusCount (kAudio, direction);
    for (int32 i = 0; i < count; ++i)
    {
        BusInfo info{};
        // A bus whose info can't be read still gets an entry, with 0 channels, so list positions
        // match bus indices.
        counts.push_back (component->getBusInfo (kAudio, direction, i, info) == kResultOk ? info.channelCount
                                                                                          : 0);
    }
    return counts;
}

} // namespace

ProcessingSession::ProcessingSession (PluginInstance& instance) : instance_ (instance)
{
    outputChanges_ = owned (new ParameterChanges);
    inputEvents_ = owned (new EventList);
    outputEvents_ = owned (new EventList);
}

ProcessingSession::~ProcessingSession ()
{
    stop ();
}

bool ProcessingSession::start (const ProcessConfig& config, std::string& error)
{
    // VST3 allows setupProcessing only while the component is inactive, so a running session is
    // shut down before it is set up again.
    stop ();
    config_ = config;
    IComponent* component = instance_.component ();
    IAudioProcessor* processor = instance_.processor ();

    if (config.offerArrangements)
    {
        std::vector<SpeakerArrangement> ins (
            static_cast<std::size_t> (component->getBusCount (kAudio, kInput)));
        std::vector<SpeakerArrangement> outs (
            static_cast<std::size_t> (component->getBusCount (kAudio, kOutput)));
        // One unreadable arrangement cancels the whole offer, because setBusArrangements takes the
        // buses of both directions in a single call.
        bool known = true;
        for (std::size_t i = 0; i < ins.size (); ++i)
            known =
                known && processor->getBusArrangement (kInput, static_cast<int32> (i), ins[i]) == kResultOk;
        for (std::size_t i = 0; i < outs.size (); ++i)
            known =
                known && processor->getBusArrangement (kOutput, static_cast<int32> (i), outs[i]) == kResultOk;
        // A refusal is the plug-in's right; it keeps what it has.
        if (known)
            processor->setBusArrangements (ins.data (), static_cast<int32> (ins.size ()), outs.data (),
                                           static_cast<int32> (outs.size ()));
    }

    for (MediaType type : {kAudio, kEvent})
    {
        for (BusDirection direction : {kInput, kOutput})
        {
            for (const BusSummary& bus : instance_.buses (type, direction))
            {
                bool wanted = bus.info.busType == kMain || (bus.info.flags & BusInfo::kDefaultActive) != 0;
                component->activateBus (type, direction, bus.index, wanted);
            }
        }
    }

    ProcessSetup setup{config.processMode, config.sampleSize, config.maxBlock, config.sampleRate};
    tresult result = processor->setupProcessing (setup);
    if (result != kResultOk)
    {
        error = "setupProcessing failed (" + resultText (result) + ")";
        return false;
    }

    // Channel counts are read only now because the arrangement offer above may have changed them.
    buffers_.configure (channelCounts (instance_, kInput), channelCounts (instance_, kOutput),
                        config.maxBlock, config.sampleSize);
    int32 parameterCount = instance_.controller () ? instance_.controller ()->getParameterCount () : 0;
    // The change lists are replaced, not cleared, so references taken from inputChanges() or
    // outputChanges() before start() don't refer to the new lists. The event lists are kept from
    // the constructor on.
    inputChanges_ =
        owned (new ParameterChanges (std::max<int32> (64, parameterCount), config.pointsPerParameter));
    outputChanges_ =
        owned (new ParameterChanges (std::max<int32> (64, parameterCount), config.pointsPerParameter));

    result = component->setActive (true);
    if (result != kResultOk)
    {
        error = "setActive(true) failed (" + resultText (result) + ")";
        return false;
    }
    // Each flag is set only once its step has been taken, so after an early return stop() skips
    // what was never started.
    active_ = true;
    // Hosts may not rely on its answer: many plug-ins return kNotImplemented.
    processor->setProcessing (true);
    processing_ = true;

    context_ = ProcessContext{};
    context_.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                     ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid |
                     ProcessContext::kContTimeValid;
    context_.sampleRate = config.sampleRate;
    context_.tempo = kTempo;
    context_.timeSigNumerator = 4;
    context_.timeSigDenominator = 4;
    frames_ = 0;
    blocks_ = 0;
    return true;
}

void ProcessingSession::stop ()
{
    // Processing ends before deactivation, the reverse of start(). Clearing the flags makes a
    // repeated call do nothing.
    if (processing_)
    {
        instance_.processor ()->setProcessing (false);
        processing_ = false;
    }
    if (active_)
    {
        instance_.component ()->setActive (false);
        active_ = false;
    }
}

ProcessData ProcessingSession::blockData (int32 frames)
{
    ProcessData data;
    data.processMode = config_.processMode;
    data.symbolicSampleSize = config_.sampleSize;
    data.numSamples = frames;
    data.numInputs = buffers_.numInputs ();
    data.numOutputs = buffers_.numOutputs ();
    data.inputs = buffers_.inputs ();
    data.outputs = buffers_.outputs ();
    data.inputParameterChanges = inputChanges_;
    data.outputParameterChanges = outputChanges_;
    data.inputEvents = inputEvents_;
    data.outputEvents = outputEvents_;
    data.processContext = &context_;
    return data;
}

tresult ProcessingSession::process (int32 frames)
{
    buffers_.clearOutputs ();
    // Clamping keeps the block within the allocated channels. A count of 0 or less becomes a block
    // without samples, which still delivers queued changes and events.
    ProcessData data = blockData (std::clamp<int32> (frames, 0, buffers_.maxFrames ()));
    return process (data);
}

tresult ProcessingSession::process (ProcessData& data)
{
    // Output from the previous block is discarded here, so it must be relayed or read before the
    // next block. Audio outputs aren't cleared in this overload; a caller using blockData()
    // directly does that itself.
    outputChanges_->clear ();
    outputEvents_->clear ();

    double seconds = static_cast<double> (frames_) / config_.sampleRate;
    context_.projectTimeSamples = frames_;
    context_.continousTimeSamples = frames_;
    // At 48000 Hz, 144000 frames are 3 seconds, or 6 quarter notes. The bar start is 6 / 4 cut to
    // 1, times 4, so 4 quarter notes.
    context_.projectTimeMusic = seconds * kTempo / 60.0;
    context_.barPositionMusic =
        static_cast<double> (static_cast<int64> (context_.projectTimeMusic / 4.0)) * 4.0;

    tresult result = instance_.processor ()->process (data);

    // Input is dropped even when the block fails, so it is never sent twice.
    inputChanges_->clear ();
    inputEvents_->clear ();
    if (data.numSamples > 0)
        frames_ += data.numSamples;
    ++blocks_;
    return result;
}

void ProcessingSession::exchangeWithController ()
{
    // Edits are queued before the controller check, so they reach the next block even without a
    // controller.
    for (const ComponentHandler::Edit& edit : instance_.handler ().takeEdits ())
        inputChanges_->add (edit.id, 0, edit.value);
    IEditController* controller = instance_.controller ();
    if (!controller)
        return;
    for (int32 i = 0; i < outputChanges_->getParameterCount (); ++i)
    {
        IParamValueQueue* queue = outputChanges_->getParameterData (i);
        int32 points = queue ? queue->getPointCount () : 0;
        int32 offset = 0;
        ParamValue value = 0;
        // Only the last point of each queue is passed on, since the controller holds a single
        // current value per parameter.
        if (points > 0 && queue->getPoint (points - 1, offset, value) == kResultOk)
            controller->setParamNormalized (queue->getParameterId (), value);
    }
    // Emptying the list keeps a second call before the next block from relaying the same values
    // again.
    outputChanges_->clear ();
}

} // namespace tevlo::hosting
