// TevloProcessor: buses, set-up and activation, the audio callback, and the
// host-facts and runtime-health reports sent to the controller.
#include "processor/tevlo_processor.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>

#include "diagnostics/runtime_health.h"
#include "formats/double_to_int.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace tevlo
{

using namespace Steinberg;
using namespace Steinberg::Vst;

const FUID kTevloProcessorUID (TEVLO_PROCESSOR_CID);
const FUID kTevloControllerUID (TEVLO_CONTROLLER_CID);

namespace
{

// Table ids run from 0 to TEVLO_PARAM_COUNT - 1; queueParameterChanges drops anything from here
// up.
constexpr ParamID kFirstForeignParamId = TEVLO_PARAM_COUNT;

// Processors of this process whose engine holds a kernel instance; the
// kernel has one slot per instance, kKernelInstanceLimit in all.
std::atomic<std::uint32_t> gKernelHolders{0};
// silenceFlags has 64 bits, one per channel. Stopping at 63 channels uses bits 0 to 62, so the
// shift count stays below the width of the type.
constexpr int32 kMaxSilenceFlagChannels = 63;

// Exact comparison: negative zero counts as silence, while a denormal or NaN does not. With no
// frames the answer is true.
bool allZero (const float* samples, int32 frames)
{
    for (int32 i = 0; i < frames; ++i)
        if (samples[i] != 0.0f)
            return false;
    return true;
}

// Null for a layout other than plain stereo or mono; captureHostFacts hands that null on to
// addBus.
const char* layoutName (SpeakerArrangement arrangement)
{
    if (arrangement == SpeakerArr::kStereo)
        return "stereo";
    if (arrangement == SpeakerArr::kMono)
        return "mono";
    return nullptr;
}

} // namespace

TevloProcessor::TevloProcessor ()
{
    // The host reads this id from the component to find the matching edit controller class.
    setControllerClass (kTevloControllerUID);
}

// Gives back the count this object added in noteKernelSlot, so a later instance does not see a
// full process.
TevloProcessor::~TevloProcessor ()
{
    if (holdsKernel_)
        gKernelHolders.fetch_sub (1);
}

FUnknown* TevloProcessor::createInstance (void*)
{
    // The host calls this through a plain function pointer, so an exception from the constructor
    // must end here and become a null result.
    try
    {
        // The cast picks one base; FUnknown is reachable through several, and a direct conversion
        // would be ambiguous.
        return static_cast<IAudioProcessor*> (new TevloProcessor ());
    }
    catch (...)
    {
        return nullptr;
    }
}

void TevloProcessor::noteKernelSlot (bool setupSucceeded)
{
    // A non-zero token means the engine holds an instance now, whether or not this set-up
    // succeeded.
    const bool holds = engine_.instanceToken () != 0;
    // Counts changes of state, not calls: setupProcessing followed by setActive sets the engine up
    // twice but adds 1 once.
    if (holds != holdsKernel_)
    {
        if (holds)
            gKernelHolders.fetch_add (1);
        else
            gKernelHolders.fetch_sub (1);
        holdsKernel_ = holds;
    }
    const std::uint32_t running = gKernelHolders.load ();
    // All three must hold. A set-up that fails with 5 holders running is an ordinary failure and
    // leaves pass-through off, and a later set-up that succeeds turns it off again.
    const bool noSlot = !setupSucceeded && !holds && running >= kKernelInstanceLimit;
    // Pairs with the acquire load in passThrough, which reads the flag on the audio thread without
    // a lock.
    passThrough_.store (noSlot, std::memory_order_release);
    if (!noSlot || noSlotReported_)
        return;
    // Silence with no sign why would be worse than an unprocessed track.
    noSlotReported_ = true;
    char message[160];
    std::snprintf (message, sizeof message,
                   "no kernel slot: this process already runs %u instances, the most it can; "
                   "the input passes through unchanged",
                   static_cast<unsigned> (kKernelInstanceLimit));
    // Must come before sendRuntimeDiagnostics, which the callers run next on failure, for the
    // report to include this entry.
    engine_.recordDiagnostic (DiagnosticCode::kernelCreateFailed, kSeverityWarning, kPhaseConfigure, message,
                              "");
    std::fprintf (stderr, "tevlo-plugin-shell: %s\n", message);
    std::fflush (stderr);
}

bool TevloProcessor::passThrough (ProcessData& data)
{
    // Empty blocks are refused here as well, so a parameter flush still reaches the engine branch
    // in process.
    if (!passThrough_.load (std::memory_order_acquire) || data.numSamples <= 0 || data.numOutputs < 1 ||
        !data.outputs)
        return false;
    AudioBusBuffers& out = data.outputs[0];
    if (!out.channelBuffers32 || out.numChannels < 1)
        return false;
    const std::int32_t frames = data.numSamples;
    // A missing input is not an error: the output channels are then cleared instead.
    const bool haveInput = data.numInputs > 0 && data.inputs && data.inputs[0].channelBuffers32;
    out.silenceFlags = 0;
    for (int32 c = 0; c < out.numChannels; ++c)
    {
        float* dst = out.channelBuffers32[c];
        if (!dst)
            continue;
        // Output channels beyond the input's count get no source. With a mono input and a stereo
        // output, channel 0 is copied and channel 1 becomes silence.
        const float* src =
            haveInput && c < data.inputs[0].numChannels ? data.inputs[0].channelBuffers32[c] : nullptr;
        // Hosts may process in place. The same pointer needs no copy, and memmove allows for
        // buffers that partly overlap.
        if (src && src != dst)
            std::memmove (dst, src, static_cast<std::size_t> (frames) * sizeof (float));
        else if (!src)
            std::memset (dst, 0, static_cast<std::size_t> (frames) * sizeof (float));
        // Tested after the copy, so the flag describes what the host will read from the output.
        if (c < kMaxSilenceFlagChannels && allZero (dst, frames))
            out.silenceFlags |= uint64 (1) << c;
    }
    return true;
}

tresult PLUGIN_API TevloProcessor::initialize (FUnknown* context)
{
    const tresult result = AudioEffect::initialize (context);
    if (result != kResultOk)
        return result;
    addAudioInput (STR16 ("Stereo In"), SpeakerArr::kStereo);
    addAudioOutput (STR16 ("Stereo Out"), SpeakerArr::kStereo);
    // The number of event buses follows the engine, so the bus numbers in its MIDI records can
    // index them.
    for (uint32 i = 0; i < KernelEngine::eventOutputCount (); ++i)
        addEventOutput (STR16 ("Event Out"), 1);
    return kResultOk;
}

tresult PLUGIN_API TevloProcessor::setupProcessing (ProcessSetup& setup)
{
    // Held for the whole call. Reports queued below leave when it is destroyed, after the lock is
    // released, on the early returns too.
    MainSide side (*this);
    const tresult result = AudioEffect::setupProcessing (setup);
    if (result != kResultOk)
        return result;
    // Reads processSetup_, which the base call above has just filled; the engine must not be set
    // up before it.
    const bool ready = engine_.setup (processSetup_.sampleRate, processSetup_.maxSamplesPerBlock);
    noteKernelSlot (ready);
    if (!ready)
    {
        // The report has to be queued before returning, as the failed set-up gives the controller
        // no other message from here.
        sendRuntimeDiagnostics (true);
        return kResultFalse;
    }
    refreshHostFacts ();
    return kResultOk;
}

tresult PLUGIN_API TevloProcessor::setActive (TBool state)
{
    MainSide side (*this);
    if (state)
    {
        // Set up again on each activation and before the base class turns active, so a failure
        // leaves the component inactive. Deactivation skips this and leaves the engine as it is.
        const bool ready = engine_.setup (processSetup_.sampleRate, processSetup_.maxSamplesPerBlock);
        noteKernelSlot (ready);
        if (!ready)
        {
            sendRuntimeDiagnostics (true);
            return kResultFalse;
        }
    }
    const tresult result = AudioEffect::setActive (state);
    if (result != kResultOk)
        return result;
    refreshHostFacts ();
    // The frame count restarts on activation only; the flag below is cleared both ways.
    if (state)
        transportFrames_ = 0;
    transportFlag_ = false;
    return kResultOk;
}

tresult PLUGIN_API TevloProcessor::setBusArrangements (SpeakerArrangement* inputs, int32 numIns,
                                                       SpeakerArrangement* outputs, int32 numOuts)
{
    MainSide side (*this);
    // Exactly one stereo bus each way is accepted. Anything else is refused before the base class
    // is called, so the current arrangement stays.
    if (!inputs || !outputs || numIns != 1 || numOuts != 1 || inputs[0] != SpeakerArr::kStereo ||
        outputs[0] != SpeakerArr::kStereo)
        return kResultFalse;
    const tresult result = AudioEffect::setBusArrangements (inputs, numIns, outputs, numOuts);
    if (result != kResultOk)
        return result;
    refreshHostFacts ();
    return kResultOk;
}

tresult PLUGIN_API TevloProcessor::canProcessSampleSize (int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

uint32 PLUGIN_API TevloProcessor::getLatencySamples ()
{
    return latencySamples ();
}

uint32 TevloProcessor::latencySamples () const
{
    // The resampling path runs 16 host frames plus 20 kernel frames behind.
    if (!engine_.rateConverted () || engine_.sampleRate () == 48000.0)
        return 0;
    // The 20 kernel frames are at 48000 Hz and are scaled to the host rate; the 16 are host frames
    // already. At 96000 Hz that is 40 + 16 = 56. At 44100 Hz it is 18.375 + 16 = 34.375, and the
    // added 0.999999 makes a truncating conversion give 35 instead of 34.
    return toUint32 (engine_.sampleRate () * 20.0 / 48000.0 + 16.0 + 0.999999);
}

// ---- Audio thread ----

void TevloProcessor::queueParameterChanges (IParameterChanges* changes)
{
    if (!changes)
        return;
    const int32 queues = changes->getParameterCount ();
    for (int32 q = 0; q < queues; ++q)
    {
        IParamValueQueue* queue = changes->getParameterData (q);
        if (!queue)
            continue;
        const int32 points = queue->getPointCount ();
        if (points <= 0)
            continue;
        const ParamID id = queue->getParameterId ();
        // Each point is pushed with its own offset, not just the last one, so automation inside a
        // block keeps its timing.
        for (int32 j = 0; j < points; ++j)
        {
            int32 offset = 0;
            ParamValue value = 0.0;
            // An unreadable point is skipped alone; an id outside the table makes all points of
            // its queue fall through here.
            if (queue->getPoint (j, offset, value) != kResultOk || id >= kFirstForeignParamId)
                continue;
            (void)engine_.pushParamNormalized (id, value, offset);
        }
    }
}

void TevloProcessor::queueNoteEvents (IEventList* events)
{
    if (!events)
        return;
    const int32 count = events->getEventCount ();
    for (int32 i = 0; i < count; ++i)
    {
        Event e = {};
        if (events->getEvent (i, e) != kResultOk)
            continue;
        // A negative bus index is raised to 0 first; cast directly, -1 would become 4294967295.
        const uint32 route =
            KernelEngine::eventRouteForInput (static_cast<uint32> (std::max (e.busIndex, 0)));
        // A note-on with velocity 0 means note-off by MIDI convention, so it goes to the next
        // branch. Event types other than note-on and note-off are ignored.
        if (e.type == Event::kNoteOnEvent && e.noteOn.velocity > 0.0f)
            (void)engine_.pushNoteOn (e.noteOn.pitch, e.noteOn.velocity, e.sampleOffset, route,
                                      static_cast<uint32> (e.noteOn.channel));
        else if (e.type == Event::kNoteOnEvent)
            (void)engine_.pushNoteOff (e.noteOn.pitch, e.sampleOffset, route,
                                       static_cast<uint32> (e.noteOn.channel));
        else if (e.type == Event::kNoteOffEvent)
            (void)engine_.pushNoteOff (e.noteOff.pitch, e.sampleOffset, route,
                                       static_cast<uint32> (e.noteOff.channel));
    }
}

tresult PLUGIN_API TevloProcessor::process (ProcessData& data)
{
    if (data.symbolicSampleSize != kSample32)
        return kResultFalse;

    // Changes and notes are queued before any rendering, so that the block below already contains
    // them.
    queueParameterChanges (data.inputParameterChanges);
    queueNoteEvents (data.inputEvents);

    // Comes before the engine call: with no kernel slot the engine has nothing to render with, and
    // the host still gets its input back.
    if (passThrough (data))
        return kResultOk;

    if (data.numSamples <= 0)
    {
        // A flush: the values take effect now, and the same changes are queued
        // again so the kernel also gets them at their offsets next block.
        engine_.processBlock (nullptr, 0, nullptr, 0, 0);
        queueParameterChanges (data.inputParameterChanges);
        return kResultOk;
    }

    if (data.numOutputs < 1 || !data.outputs)
        return kResultFalse;
    AudioBusBuffers& out = data.outputs[0];
    if (!out.channelBuffers32 || out.numChannels < 1)
        return kResultFalse;

    // Without an input bus the engine is given a null pointer and a count of 0.
    const float* const* in = nullptr;
    int32 inCount = 0;
    if (data.numInputs > 0 && data.inputs)
    {
        in = data.inputs[0].channelBuffers32;
        inCount = data.inputs[0].numChannels;
    }

    engine_.processBlock (in, inCount, out.channelBuffers32, out.numChannels, data.numSamples);

    // Built from the rendered samples, replacing whatever the host left there. In a stereo block
    // with only the right channel silent, bit 1 is set and the value is 2.
    out.silenceFlags = 0;
    const int32 flagged = std::min (out.numChannels, kMaxSilenceFlagChannels);
    for (int32 c = 0; c < flagged; ++c)
    {
        const float* samples = out.channelBuffers32[c];
        // A channel without a buffer counts as silent, and the null test keeps allZero from
        // reading it.
        if (!samples || allZero (samples, data.numSamples))
            out.silenceFlags |= uint64 (1) << c;
    }
    // The flags are filled in even for a failed block, as the host may still play the buffers.
    return engine_.blockFailed () ? kResultFalse : kResultOk;
}

// ---- Reports (main thread) ----

void TevloProcessor::captureHostFacts (HostFacts& facts) const
{
    facts.sampleRate = processSetup_.sampleRate;
    facts.maxBlockFrames = processSetup_.maxSamplesPerBlock;
    // Codes of the report: 1 for offline, 2 for prefetch and 0 for realtime or a mode not listed.
    switch (processSetup_.processMode)
    {
    case kOffline:
        facts.processMode = 1;
        break;
    case kPrefetch:
        facts.processMode = 2;
        break;
    default:
        facts.processMode = 0;
        break;
    }
    facts.sampleSize = processSetup_.symbolicSampleSize == kSample64 ? 64 : 32;
    facts.latencySamples = latencySamples ();
    facts.tailKind = 0;
    facts.tailSamples = 0;
    facts.internalSampleRate = 0.0;
    // Reset before addBus runs, so the list starts empty even when the caller passes a used
    // structure.
    facts.busCount = 0;

    const auto addBuses = [&facts] (const BusList& list, bool input)
    {
        for (std::size_t j = 0; j < list.size (); ++j)
        {
            auto* bus = FCast<AudioBus> (list[j].get ());
            if (!bus)
                continue;
            // Fits the longest result: 3 letters, 11 characters of a 32-bit number and the
            // terminator make 15.
            char id[16];
            std::snprintf (id, sizeof id, "%s%d", input ? "in" : "out", static_cast<int> (j));
            const SpeakerArrangement arrangement = bus->getArrangement ();
            // An arrangement has one bit per speaker, so the bit count is the channel count:
            // stereo has two bits set and gives 2.
            facts.addBus (id, input, std::popcount (arrangement), bus->isActive (), layoutName (arrangement));
        }
    };
    addBuses (audioInputs, true);
    addBuses (audioOutputs, false);
}

void TevloProcessor::refreshHostFacts ()
{
    // setupProcessing and others call this while holding the lock already. The mutex is recursive
    // and the depth counter keeps this inner guard from flushing.
    MainSide side (*this);
    HostFacts facts;
    // The host's name, version and validator mark are not produced by captureHostFacts, so they
    // are carried over from the last facts or would be lost.
    std::memcpy (facts.hostName, lastHostFacts_.hostName, sizeof facts.hostName);
    std::memcpy (facts.hostVersion, lastHostFacts_.hostVersion, sizeof facts.hostVersion);
    facts.validatorHost = lastHostFacts_.validatorHost;
    captureHostFacts (facts);
    lastHostFacts_ = facts;
    // The payload is the raw structure, so the receiver must use the same HostFacts layout.
    sendBinaryMessage ("tevlo.diag.hostFacts", &lastHostFacts_, sizeof lastHostFacts_);
}

void TevloProcessor::sendRuntimeDiagnostics (bool failed)
{
    MainSide side (*this);
    // Drained first, so entries still waiting in the engine are part of the log read next.
    engine_.drainRuntimeDiagnostics ();
    const tevlo_runtime_diagnostic_ring log = engine_.diagnosticLog ();
    const std::string report = writeRuntimeHealthJson (
        log, kTevloPluginId, kTevloVersion, engine_.sampleRate (), engine_.maxBlockFrames (), failed);
    sendBinaryMessage ("tevlo.runtimeDiagnostics", report.data (), report.size ());
}

void TevloProcessor::sendBinaryMessage (const char* id, const void* data, std::size_t size)
{
    std::lock_guard<std::mutex> hold (outboxLock_);
    // Copies the bytes, since the caller's buffer may be gone before the flush. The explicit size
    // keeps zero bytes inside the payload.
    outbox_.emplace_back (id, std::string (static_cast<const char*> (data), size));
}

void TevloProcessor::flushOutbox ()
{
    // On another thread the messages stay queued until an outermost main-side call on the creating
    // thread ends.
    if (std::this_thread::get_id () != mainThread_)
        return;
    // Sending can cause a reply that queues more, so the outbox is checked again until it is found
    // empty.
    for (;;)
    {
        std::vector<std::pair<std::string, std::string>> waiting;
        {
            std::lock_guard<std::mutex> hold (outboxLock_);
            // The swap keeps the lock short: messages are sent with outboxLock_ free, so a handler
            // that queues a message does not deadlock.
            waiting.swap (outbox_);
        }
        if (waiting.empty ())
            return;
        for (const auto& [id, payload] : waiting)
        {
            // owned takes over the reference from allocateMessage without adding another, so the
            // message is released at the end of each pass.
            IPtr<IMessage> message = owned (allocateMessage ());
            if (!message)
                continue;
            IAttributeList* attributes = message->getAttributes ();
            if (!attributes)
                continue;
            message->setMessageID (id.c_str ());
            attributes->setBinary ("json", payload.data (), static_cast<uint32> (payload.size ()));
            sendMessage (message);
        }
    }
}

TevloProcessor::MainSide::MainSide (TevloProcessor& processor) : processor_ (processor)
{
    processor_.stateLock_.lock ();
    // The depth is changed under the lock, which is what makes a plain int enough.
    ++processor_.stateDepth_;
}

TevloProcessor::MainSide::~MainSide ()
{
    // Decided before unlocking, because another thread may change the depth right after. The flush
    // then runs with this lock released.
    const bool outermost = --processor_.stateDepth_ == 0;
    processor_.stateLock_.unlock ();
    if (outermost)
        processor_.flushOutbox ();
}

void TevloProcessor::drainMidiOutputEvents (IEventList* list)
{
    if (!list)
        return;
    for (uint32 i = 0; i < engine_.midiOutCount (); ++i)
    {
        const MidiOutputRecord& record = engine_.midiOut (i);
        Event e = {};
        e.busIndex = record.bus;
        e.sampleOffset = record.sampleOffset;
        e.ppqPosition = 0;
        e.flags = Event::kIsLive;
        // A MIDI status byte holds the message type in its high four bits and the channel in the
        // low four: 0x93 is a note-on for channel 3, counted from 0.
        const int16 channel = static_cast<int16> (record.status & 0xF);
        switch (record.status & 0xF0)
        {
        case 0xB0:
            e.type = Event::kLegacyMIDICCOutEvent;
            e.midiCCOut.controlNumber = record.data1;
            e.midiCCOut.channel = static_cast<int8> (channel);
            e.midiCCOut.value = static_cast<int8> (record.data2);
            break;
        case 0x90:
            // Velocity 0 is a note-off here too, matching queueNoteEvents on the way in.
            if (record.data2 > 0)
            {
                e.type = Event::kNoteOnEvent;
                e.noteOn.channel = channel;
                e.noteOn.pitch = record.data1;
                // Scales the 7-bit velocity to the 0 to 1 range of VST3: 127 gives 1.0 and 64
                // about 0.504.
                e.noteOn.velocity = record.data2 / 127.0f;
                e.noteOn.tuning = 0;
                // -1 says the note has no id, so it is matched by pitch and channel.
                e.noteOn.noteId = -1;
            }
            else
            {
                e.type = Event::kNoteOffEvent;
                e.noteOff.channel = channel;
                e.noteOff.pitch = record.data1;
                e.noteOff.velocity = 0;
                e.noteOff.noteId = -1;
            }
            break;
        case 0x80:
            e.type = Event::kNoteOffEvent;
            e.noteOff.channel = channel;
            e.noteOff.pitch = record.data1;
            e.noteOff.velocity = record.data2 / 127.0f;
            e.noteOff.noteId = -1;
            break;
        default:
            // Other message types have no event here; continue moves on to the next record without
            // reaching addEvent.
            continue;
        }
        if (list->addEvent (e) != kResultOk)
            return;
    }
}

} // namespace tevlo
