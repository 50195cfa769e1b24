// tevlo::KernelEngine: hosts one instance of the equaliser kernel for one
// audio processor.
//
// Split by thread: set-up, state recall, bank and pad-override publication and
// the diagnostic log belong to the main thread; the event queue, block
// processing and the write side of the realtime diagnostic ring belong to the
// audio thread. The two meet only in parameter values (relaxed atomics), the
// dirty flag (atomic exchange), the SPSC diagnostic ring and immutable
// shared snapshots. The audio path allocates nothing and takes no lock but
// KernelGate, the process-wide priority-inheriting gate around kernel entries.
//
// Nothing here sees the VST3 SDK.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "banks/staged_bank.h"
#include "diagnostics/runtime_health.h"
#include "formats/pad_overrides.h"
#include "processor/kernel_gate.h"
#include "processor/parameters.h"

namespace tevlo
{

struct StateChunk;
class TraceLines;

struct KernelEvent
{
    static constexpr std::int32_t kindParam = 0;
    static constexpr std::int32_t kindNoteOn = 1;
    static constexpr std::int32_t kindNoteOff = 2;
    static constexpr std::int32_t kindController = 3;

    std::int32_t kind;
    std::int32_t sampleOffset; // frame within the host block; may lie outside it
    std::uint32_t index;       // parameter id or controller number
    double value;              // plain value, velocity or controller value
    std::int32_t pitch;
    std::uint32_t route;
    std::uint32_t channel;
    std::uint64_t absoluteHostFrame; // assigned by the resampling path
    bool stamped;
};

// Audio-to-main diagnostic: the main thread chooses the text when it drains.
struct RealtimeDiagnosticSlot
{
    std::uint32_t code;
    std::uint8_t severity;
    std::uint8_t phase;
    std::uint8_t reserved[2];
};

struct MidiOutputRecord
{
    std::int32_t sampleOffset;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    std::uint8_t bus;
};

// Copies `count` samples, each NaN or infinity replaced with 0; every other
// sample is copied bit for bit. One non-finite input sample would otherwise
// keep a filter's state, and so its channel, non-finite until the next set-up.
void copyFiniteSamples (float* dst, const float* src, std::size_t count) noexcept;

// What the resampling path needs: FIFOs, interpolation tables and exact
// integer positions on the host-rate fraction rateNum / rateDen.
struct RateAdapter
{
    std::vector<float> inputFifo;
    std::vector<float> outputFifo;
    std::vector<float> kernelInput;
    std::vector<float> inputTable;
    std::vector<float> outputTable;
    std::uint64_t capacity = 0;
    std::uint64_t inputFill = 0;
    std::uint64_t outputFill = 0;
    std::uint64_t rateNum = 48000;
    std::uint64_t rateDen = 1;
    std::uint64_t kernelReadPos = 0;
    std::uint64_t inputBase = 0;
    std::uint64_t outputBase = 0;
    std::uint64_t hostOutputPos = 0;
    std::uint64_t hostInputPos = 0;
    std::uint64_t kernelOutputPos = 0;
    // The host rate the tables were built for (0: none yet).
    double tablesRate = 0.0;

    void resetPositions () noexcept;
    // The 1024-phase, 32-tap windowed-sinc tables for the given host rate;
    // each side's cut-off is the lower of the two rates. Kept while the rate
    // stays the same.
    void buildTables (double hostRate);

    // The steps of one block (audio thread; nothing here allocates).
    // Drops input frames no later kernel frame reads.
    void trimInput () noexcept;
    // Drops kernel output frames no later host frame reads.
    void trimOutput () noexcept;
    // Appends a host block; a missing channel is silence. False when full.
    bool appendInput (const float* const* in, std::int32_t inCount, std::int32_t frames) noexcept;
    // Resamples every kernel frame whose input is complete into kernelInput;
    // returns how many.
    std::uint64_t produceKernelInput () noexcept;
    // Appends `count` frames of a planar kernel output region. False when full.
    bool appendOutput (const float* region, std::uint64_t count) noexcept;
    // Resamples the next `frames` host frames into `out` (channels past the
    // second carry the first); true when every sample written is 0.0.
    bool renderOutput (float* const* out, std::int32_t outCount, std::int32_t frames) const noexcept;
    // The kernel frame nearest a host frame (halves up).
    std::uint64_t kernelFrameOf (std::uint64_t hostFrame) const noexcept;
};

// Outcome of recalling a bank named by a state chunk.
using BankRecallOutcome = std::int32_t;
inline constexpr BankRecallOutcome BANK_RECALL_OK = 0;
inline constexpr BankRecallOutcome BANK_RECALL_MISSING = 2;
inline constexpr BankRecallOutcome BANK_RECALL_HASH_MISMATCH = 3;

class KernelEngine
{
  public:
    static constexpr std::uint32_t kMaxQueuedEvents = 2048;
    static constexpr std::uint32_t kRealtimeSlots = 32;
    static constexpr std::uint32_t kChunkFrames = 128;
    static constexpr std::int32_t kMaxBlockFramesCeiling = 16384;
    static constexpr std::uint64_t kMaxFifoFrames = 1048576;
    static constexpr std::uint32_t kMaxMidiOut = 2048;

    KernelEngine ();
    ~KernelEngine ();
    KernelEngine (const KernelEngine&) = delete;
    KernelEngine& operator= (const KernelEngine&) = delete;

    // --- Set-up and lifecycle (main thread) ---
    bool setup (double sampleRate, int maxBlockFrames);
    std::uint32_t instanceToken () const { return instance_.handle; }
    static bool hasKernel () { return true; }
    void recordDiagnostic (DiagnosticCode code, std::uint8_t severity, std::uint8_t phase,
                           const char* message, const char* detail);
    void resetProductParameterShadow ();

    double sampleRate () const { return sampleRate_; }
    std::int32_t maxBlockFrames () const { return maxBlockFrames_; }
    bool kernelReady () const { return kernelReady_; }
    bool blockFailed () const { return blockFailed_; }
    bool outputSilent () const { return outputSilent_; }
    bool rateAdapterFailed () const { return rateAdapterFailed_; }
    bool rateConverted () const { return rateConverted_; }
    const RateAdapter& rateAdapter () const { return rateAdapter_; }
    const tevlo_runtime_diagnostic_ring& diagnosticLog () const { return diagnosticLog_; }
    // Undrained realtime slots or drops (read with acquire).
    bool realtimeDiagnosticsPending () const;

    // --- Events and block processing (audio thread) ---
    bool pushParamNormalized (std::uint32_t id, double normalized, std::int32_t sampleOffset);
    bool pushNoteOn (std::int32_t pitch, double velocity, std::int32_t sampleOffset, std::uint32_t route,
                     std::uint32_t channel);
    bool pushNoteOff (std::int32_t pitch, std::int32_t sampleOffset, std::uint32_t route,
                      std::uint32_t channel);
    bool pushController (std::uint32_t cc, std::uint32_t value, std::int32_t sampleOffset,
                         std::uint32_t route, std::uint32_t channel);
    void processBlock (const float* const* in, std::int32_t inCount, float* const* out, std::int32_t outCount,
                       std::int32_t frames);
    // The second input pair is accepted and ignored (no side-chain here).
    void processBlock (const float* const* in, std::int32_t inCount, const float* const* in2,
                       std::int32_t inCount2, float* const* out, std::int32_t outCount, std::int32_t frames);
    static std::uint32_t eventInputCount () { return 0; }
    static std::uint32_t eventOutputCount () { return 0; }
    static std::uint32_t eventRouteForInput (std::uint32_t) { return 0; }
    std::int32_t queuedEventCount () const { return queue_.count; }

    // --- Parameters, variation and the log (main thread) ---
    // Non-finite values are ignored and others clamped to the row's range, so
    // nothing from a state or a message can poison the kernel.
    void setParamValue (std::uint32_t id, double plain);
    double paramValue (std::uint32_t id) const;
    double paramNormalized (std::uint32_t id) const;
    void setVariation (std::int32_t v);
    std::int32_t variation () const { return variation_; }
    void drainRuntimeDiagnostics ();

    std::uint32_t midiOutCount () const { return midiOutCount_; }
    const MidiOutputRecord& midiOut (std::uint32_t i) const { return midiOut_[i]; }

    // --- Banks and pad overrides (main thread) ---
    bool publishRuntimeBank (std::shared_ptr<const StagedBank> bank);
    std::int32_t recallSampleBank (const StateChunk& chunk);
    void recordBankRecallFailure (BankRecallOutcome outcome, const char* bankId);
    void recordRuntimeBankFailure (RuntimeBankOutcome outcome, const char* message, const char* source);
    bool publishSamplerPadOverrides (const SamplerPadOverrides& overrides);

    const std::shared_ptr<const StagedBank>& runtimeBank () const { return runtimeBank_; }
    const std::shared_ptr<const SamplerPadOverrides>& padOverrides () const { return pads_.current; }
    std::uint32_t padOverridesGeneration () const
    {
        return pads_.generation.load (std::memory_order_acquire);
    }
    std::size_t retiredPadOverrideCount () const { return pads_.retired.size (); }
    float padVelocitySensitivity (std::uint32_t key) const
    {
        return key < 128 ? pads_.velocitySensitivity[key] : 1.0f;
    }

    // ==================== Members with no caller in this product ====================
    // Kept for the interface's completeness; nothing on the live path calls
    // them, and the fields below the matching fence serve only them.
    static bool kernelTrapped ();
    void resetParams ();
    void flushParameterEvents ();
    static void clearOutputs (float* const* out, std::int32_t count, std::int32_t frames);
    static void renderChannel (const float* src, float* dst, std::int32_t frames);
    void renderInstrumentBlock (float* const* out, std::int32_t count, std::int32_t frames);
    void appendEventsToHistory () {}
    void resolveSustainEvents () {}
    void unloadSampleBankContent () {}
    bool requestSampleBankIndex (std::uint32_t) { return false; }
    double resolveSamplerVelocity (std::int32_t key, double velocity);
    // ==================== End of the members with no caller ====================

  private:
    // ---- The engine's parts ----

    // The audio thread's event queue, in arrival order until sorted, and the
    // stable sorts that order it. `count` stays within kMaxQueuedEvents, and
    // every cursor into the queue (delivered, sent, carried) within `count`.
    struct EventQueue
    {
        KernelEvent events[kMaxQueuedEvents] = {};
        std::int32_t count = 0;
        // The merge sort's second buffer.
        KernelEvent scratch[kMaxQueuedEvents] = {};

        bool full () const { return count >= static_cast<std::int32_t> (kMaxQueuedEvents); }
        // Appends `event`; false when the queue is full.
        bool push (const KernelEvent& event);
        // By sampleOffset, from event `from` on (earlier ones stay put).
        void sortByOffset (std::int32_t from = 0);
        // By absoluteHostFrame, for the resampling path.
        void sortByHostFrame ();
    };

    // The audio-to-main diagnostic ring: single producer (the audio thread),
    // single consumer (the main thread's drain, which chooses the texts). The
    // indices run freely and wrap; the writer is never more than a ring ahead.
    struct RealtimeRing
    {
        static_assert ((kRealtimeSlots & (kRealtimeSlots - 1)) == 0,
                       "free-running 32-bit indices need a power-of-two ring");

        RealtimeDiagnosticSlot slots[kRealtimeSlots] = {};
        std::atomic<std::uint32_t> writeIndex{0};
        std::atomic<std::uint32_t> readIndex{0};
        std::atomic<std::uint32_t> dropped{0};

        void post (DiagnosticCode code, std::uint8_t severity, std::uint8_t phase) noexcept;
        bool pending () const noexcept;
    };

    // The kernel instance: its handle, the views it lends and its entries.
    // The main thread's entries each take the process-wide gate; the audio
    // thread's are called with the gate held for the whole chunk.
    struct KernelInstance
    {
        std::uint32_t handle = 0;
        float* inputView = nullptr;
        float* outputView = nullptr;
        std::size_t inputViewCount = 0;
        std::size_t outputViewCount = 0;

        // Main thread.
        // Returns the new handle (0: refused); an existing one is destroyed first.
        std::uint32_t create (double rate);
        // True when both views are there and large enough for a chunk.
        bool takeViews ();
        void destroy ();
        double reset ();
        // Audio thread: the views as one relaxed read each, since a host
        // re-activating on another thread (out of contract) may clear them.
        float* loadInputView () const;
        float* loadOutputView () const;
        // Audio thread, gate held by the caller.
        double pushEvent (std::uint32_t kind, std::uint32_t frame, std::uint32_t parameter,
                          double value) const;
        double process (std::uint32_t frames) const;
    };

    // Pad-override snapshots handed from the main thread to the audio side:
    // the published pointer, the one the audio side reads, the generation
    // counter and the snapshots kept until no reader can hold them.
    struct PadOverrideExchange
    {
        std::atomic<const SamplerPadOverrides*> published{nullptr};
        std::atomic<const SamplerPadOverrides*> inUse{nullptr};
        std::atomic<std::uint32_t> generation{0};
        std::shared_ptr<const SamplerPadOverrides> current;
        std::vector<std::shared_ptr<const SamplerPadOverrides>> retired;
        // Per key, from the overrides that name a single-key zone of the bank.
        float velocitySensitivity[128];

        PadOverrideExchange ();
        // Makes `snapshot` current, retires what no reader holds and moves
        // the generation on (never to 0).
        void publish (std::shared_ptr<const SamplerPadOverrides> snapshot, const StagedBank* bank);
        void refreshVelocitySensitivity (const StagedBank* bank);
    };

    void republish (const bool* markedAtFrameZero);
    bool pushProductParameter (std::uint32_t id, std::uint32_t frame, const char* source, double value);
    void recordRealtimeDiagnostic (DiagnosticCode code, std::uint8_t severity, std::uint8_t phase);
    // The steps of one block on the host-rate path.
    struct BlockViews
    {
        float* input = nullptr;
        const float* output = nullptr;
    };
    // Refuses or flushes the block (false), or reads the kernel's views.
    bool beginBlock (float* const* out, std::int32_t outCount, std::int32_t frames, BlockViews& views);
    void processConvertedBlock (const float* const* in, std::int32_t inCount, float* const* out,
                                std::int32_t outCount, std::int32_t frames, const BlockViews& views);
    // Marks the ids of queued parameter changes for which isAtFrameZero holds.
    template <typename AtFrameZero> void markQueuedParameters (bool* marked, AtFrameZero isAtFrameZero) const
    {
        for (std::int32_t i = 0; i < queue_.count; ++i)
            if (queue_.events[i].kind == KernelEvent::kindParam &&
                queue_.events[i].index < TEVLO_PARAM_COUNT && isAtFrameZero (queue_.events[i]))
                marked[queue_.events[i].index] = true;
    }
    // Republish, the chunk's events (deliver) and process, under one hold of
    // the gate.
    template <typename Deliver>
    double runChunk (const bool* markedAtFrameZero, std::uint32_t frames, Deliver deliver)
    {
        KernelGate::Hold hold (KernelGate::Waiter::audio);
        republish (markedAtFrameZero);
        deliver ();
        return instance_.process (frames);
    }
    void copyChunkOutput (double status, float* const* out, std::int32_t outCount, std::int32_t off,
                          std::int32_t chunk, const float* outputView);
    // A 0-frame block: queued parameter values take effect without the kernel.
    void flushQueuedParameters ();
    // The host-rate path's steps of one chunk at `off`.
    void copyChunkInput (const float* const* in, std::int32_t inCount, std::int32_t off, std::int32_t chunk,
                         float* inputView);
    // Delivers the queued events of the chunk from cursor `next`; returns the
    // cursor after them. The caller holds the kernel gate.
    std::int32_t deliverChunkEvents (std::int32_t next, std::int32_t off, std::int32_t chunk,
                                     const TraceLines& trace);
    void finishRefusedBlock (float* const* out, std::int32_t outCount, std::int32_t frames,
                             DiagnosticCode code, std::uint8_t severity);
    // The resampling path; false makes the caller clear the block.
    bool processHandleV2RateConverted (const float* const* in, std::int32_t inCount, float* const* out,
                                       std::int32_t outCount, std::int32_t frames, float* inputView,
                                       const float* outputView);
    // Its steps, in order.
    // Gives every new event its absolute host frame and sorts the queue by it.
    void stampQueuedEvents ();
    // Trims both FIFOs and appends the block; false when the input FIFO is full.
    bool feedRateAdapter (const float* const* in, std::int32_t inCount, std::int32_t frames);
    // Resamples, runs and collects the `produced` kernel frames, `sent`
    // counting the queued events delivered; false when a chunk failed or the
    // output FIFO is full.
    bool runConvertedChunks (std::uint64_t produced, const bool* markedAtFrameZero, float* inputView,
                             const float* outputView, std::int32_t& sent);
    // Delivers queued events from `sent` whose kernel frame lies before
    // kernelEnd; frames count from kernelStart.
    void deliverConvertedEvents (std::int32_t& sent, std::uint64_t kernelStart, std::uint64_t kernelEnd);
    // Renders the host block from the output FIFO; true when it is silent.
    bool renderConvertedOutput (float* const* out, std::int32_t outCount, std::int32_t frames);
    // Drops the first `sent` events, which reached the kernel.
    void dropSentEvents (std::int32_t sent);
    void rejectHostFormat (double sampleRate, int maxBlockFrames);
    // The steps of set-up, in order.
    bool acceptHostFormat (double rate, int maxBlock);
    bool sizeRateAdapter (int maxBlock);
    void resetStreamState ();
    // Creates the instance at the host rate, else at 48 kHz; returns the
    // kernel's rate.
    double createInstance ();
    bool takeViews ();

    double sampleRate_ = 48000.0;
    std::int32_t maxBlockFrames_ = 0;
    bool kernelReady_ = false;
    bool blockFailed_ = false;
    bool outputSilent_ = false;
    bool rateAdapterFailed_ = false;
    bool rateConverted_ = false;
    tevlo_runtime_diagnostic_ring diagnosticLog_;

    RealtimeRing ring_;

    RateAdapter rateAdapter_;

    EventQueue queue_;

    MidiOutputRecord midiOut_[kMaxMidiOut] = {};
    std::uint32_t midiOutCount_ = 0;

    // Written by the main thread (recall) and the audio thread (queued
    // changes) without a lock; relaxed atomics make that well defined.
    std::atomic<double> paramValues_[TEVLO_PARAM_COUNT];
    std::atomic<bool> paramsDirty_{true};
    std::int32_t variation_ = 16;
    KernelInstance instance_;
    double productParameterShadow_[TEVLO_PARAM_COUNT] = {};
    // Block number of the current traced block, for its E lines.
    unsigned long long traceBlock_ = 0;

    std::shared_ptr<const StagedBank> runtimeBank_;

    PadOverrideExchange pads_;

    // ==================== Fields only the members with no caller use ====================
    std::uint32_t instrumentFrames_ = 0;
    std::int32_t velocityModeIndex_ = -1;
    std::int32_t velocityFixedIndex_ = -1;
    std::int32_t velocityVariationIndex_ = -1;
    std::atomic<std::uint32_t> rngState_{0x6d2b79f5u};
    // ==================== End of the fields only they use ====================
};

} // namespace tevlo
