// tevlo::TevloProcessor: the plug-in's VST3 audio processor.
//
// One stereo input and one stereo output bus, 32-bit samples only. The host's
// parameter changes and note events become KernelEngine events; each block is
// rendered by the engine. On the main thread it reports host facts and runtime
// health to the edit controller, saves and restores the state chunk and takes
// the controller's messages. The two threads meet only inside the engine: the
// audio path allocates nothing, takes no lock and sends no message.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/host_facts.h"
#include "diagnostics/product_identity.h"
#include "diagnostics/transport.h"
#include "formats/cc_map.h"
#include "processor/kernel_engine.h"
#include "vst3/audio_effect.h"

namespace tevlo
{

struct StateChunk;

// Class ids of the two halves (build settings); the controller's is the one
// the processor names as its controller class.
extern const Steinberg::FUID kTevloProcessorUID;
extern const Steinberg::FUID kTevloControllerUID;

// The kernel's instance slots per process.
inline constexpr std::uint32_t kKernelInstanceLimit = 32;

class TevloProcessor : public Steinberg::Vst::AudioEffect
{
  public:
    using tresult = Steinberg::tresult;

    TevloProcessor ();
    ~TevloProcessor () override;

    static Steinberg::FUnknown* createInstance (void* context);

    // IPluginBase / IComponent / IConnectionPoint
    tresult PLUGIN_API initialize (Steinberg::FUnknown* context) SMTG_OVERRIDE;
    tresult PLUGIN_API notify (Steinberg::Vst::IMessage* message) SMTG_OVERRIDE;
    tresult PLUGIN_API setActive (Steinberg::TBool state) SMTG_OVERRIDE;
    tresult PLUGIN_API setState (Steinberg::IBStream* stream) SMTG_OVERRIDE;
    tresult PLUGIN_API getState (Steinberg::IBStream* stream) SMTG_OVERRIDE;

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements (Steinberg::Vst::SpeakerArrangement* inputs,
                                           Steinberg::int32 numIns,
                                           Steinberg::Vst::SpeakerArrangement* outputs,
                                           Steinberg::int32 numOuts) SMTG_OVERRIDE;
    tresult PLUGIN_API canProcessSampleSize (Steinberg::int32 symbolicSampleSize) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API getLatencySamples () SMTG_OVERRIDE;
    tresult PLUGIN_API setupProcessing (Steinberg::Vst::ProcessSetup& setup) SMTG_OVERRIDE;
    tresult PLUGIN_API process (Steinberg::Vst::ProcessData& data) SMTG_OVERRIDE;

    // Main thread.
    void captureHostFacts (HostFacts& facts) const;
    void refreshHostFacts ();
    void sendRuntimeDiagnostics (bool failed);
    // Turns the engine's MIDI output records into events; the first event the
    // list refuses ends the drain.
    void drainMidiOutputEvents (Steinberg::Vst::IEventList* list);

    // ==================== Members with no caller in this product ====================
    // Hooks with nothing to do here; the fields below the matching fence are
    // never filled or read.
    void captureMidiIn () {}
    void captureMidiOut () {}
    void drainInjectedMidi () {}
    void captureTransportFact (Steinberg::Vst::ProcessData&) {}
    void drainTransportToController () {}
    void drainSignalFeedsToController () {}
    // ==================== End of the members with no caller ====================

    // Read access for the main thread.
    const KernelEngine& engine () const { return engine_; }
    const HostFacts& lastHostFacts () const { return lastHostFacts_; }
    const std::string& bankPresetId () const { return bankPresetId_; }
    const CcMap& ccMap () const { return ccMap_; }
    bool ccMapValid () const { return ccMapValid_; }
    bool transportFlag () const { return transportFlag_; }
    // No kernel slot was left for this instance: its input plays unchanged.
    bool passingThrough () const { return passThrough_.load (); }

  private:
    Steinberg::uint32 latencySamples () const;
    // After each engine set-up: keeps the process-wide count of kernel
    // holders, and turns pass-through on (reported once) when the set-up
    // failed because every slot is taken.
    void noteKernelSlot (bool setupSucceeded);
    // Copies the input to the output while passing through; false otherwise.
    bool passThrough (Steinberg::Vst::ProcessData& data);
    void queueParameterChanges (Steinberg::Vst::IParameterChanges* changes);
    void queueNoteEvents (Steinberg::Vst::IEventList* events);
    void applyStateChunk (const StateChunk& chunk);
    // Sends `id` with the binary attribute "json"; nothing when the message or
    // its attribute list cannot be had.
    void sendBinaryMessage (const char* id, const void* data, std::size_t size);
    // Messages wait in the outbox and leave, in order, when the outermost
    // main-side call on the thread that created the processor returns, with
    // no lock held. Hosts that set up or activate from their audio or worker
    // threads therefore never make the controller hear from us on those
    // threads, and a message's answer may call back into the processor.
    void flushOutbox ();

    // Holds the main-side lock for one host call. Some hosts activate from
    // their audio thread while their main thread saves the state: set-up,
    // activation, state and messages never overlap.
    class MainSide
    {
      public:
        explicit MainSide (TevloProcessor& processor);
        ~MainSide ();
        MainSide (const MainSide&) = delete;
        MainSide& operator= (const MainSide&) = delete;

      private:
        TevloProcessor& processor_;
    };

    // The runtime-bank side of messages and state recall (bank requests).
    void receiveRuntimeBankRequest (Steinberg::Vst::IMessage* message);
    RuntimeBankOutcome loadRuntimeBankFromPath (const std::string& dir, const std::string& source,
                                                const std::string& instrument, std::string& message);
    bool recallRuntimeBank (const StateChunk& chunk);

    std::string bankSource_;
    std::string bankLocator_;
    std::string bankSha256_;
    std::string bankInstrument_;
    std::string bankPresetId_;
    KernelEngine engine_;
    CcMap ccMap_;
    bool ccMapValid_ = false;
    HostFacts lastHostFacts_;
    std::uint64_t transportFrames_ = 0;
    bool transportFlag_ = false;
    bool holdsKernel_ = false;
    bool noSlotReported_ = false;
    std::atomic<bool> passThrough_{false};

    std::thread::id mainThread_ = std::this_thread::get_id ();
    std::recursive_mutex stateLock_;
    int stateDepth_ = 0; // changed only by the thread that holds stateLock_
    std::mutex outboxLock_;
    std::vector<std::pair<std::string, std::string>> outbox_;

    // ==================== Fields no member fills or reads ====================
    DiagnosticTransportRing transportRing_;
    TransportFact lastTransportFact_;
    // ==================== End of the fields no member uses ====================
};

} // namespace tevlo
