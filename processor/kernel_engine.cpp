// tevlo::KernelEngine: the kernel instance and its entries, set-up and
// lifecycle, the event queue and block processing on the host rate, the
// diagnostic ring and log, and the bank and pad-override members.
#include "kernel_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>

#include "diagnostics/shell_assert.h"
#include "formats/double_to_int.h"
#include "formats/number_text.h"
#include "formats/state_chunk.h"
#include "kernel_abi.h"
#include "kernel_gate.h"

namespace tevlo
{

namespace
{

// Tried when the kernel gives no instance at the host rate; blocks are then converted between the
// two rates.
constexpr double kKernelFallbackRate = 48000.0;
// Two planar channels of 128 frames take 2 * 128 = 256 floats; with a shorter view the chunk
// copies would run past its end.
constexpr std::uint32_t kKernelMinViewFloats = 256;

// Shared by every engine in the process and never set back, so one trap marks them all.
std::atomic<bool> trappedFlag{false};
// Shared between engines, so a block number in the trace file belongs to one block of one
// instance.
std::atomic<unsigned long long> traceBlockCounter{0};
std::once_flag runtimeStarted;

using Waiter = KernelGate::Waiter;

// ---- Text without the process locale ----

// printf's %.<digits>g, including its texts for NaN and the infinities.
const char* formatG (double v, int digits, char (&buf)[kNumberTextCapacity])
{
    // The special texts are literals and leave buf untouched, so callers must print the returned
    // pointer and not buf.
    if (std::isnan (v))
        return std::signbit (v) ? "-nan" : "nan";
    if (std::isinf (v))
        return v < 0 ? "-inf" : "inf";
    // The returned length is used as the index of the terminating NUL, which is written here.
    buf[formatSignificant (v, digits, buf)] = 0;
    return buf;
}

void writeStderrLine (const char* line)
{
    std::fputs (line, stderr);
}

// The process-wide trace file: opened at most once, on first use, never closed.
std::FILE* kernelTraceFile ()
{
    // The static is initialised once even when several threads arrive together. An unset or empty
    // variable gives a null file, and that answer is kept too, so setting the variable later in
    // the process has no effect.
    static std::FILE* const file = []
    {
        const char* path = std::getenv ("TEVLO_KERNEL_TRACE");
        return (path && *path) ? std::fopen (path, "a") : nullptr;
    }();
    return file;
}

} // namespace

// Every line of the kernel trace file, in one place: S at set-up, B per
// chunk, E per event sent to the kernel. A trace without a file writes
// nothing.
class TraceLines
{
  public:
    // The engine pointer is only printed, to tell instances apart, and is never dereferenced.
    explicit TraceLines (const void* engine) : file_ (kernelTraceFile ()), engine_ (engine) {}

    explicit operator bool () const { return file_ != nullptr; }

    // fetch_add returns the old count, so adding 1 makes the first block number 1.
    static unsigned long long nextBlock () { return traceBlockCounter.fetch_add (1) + 1; }

    void setup (double rate, double kernelRate, std::uint32_t handle) const
    {
        if (!file_)
            return;
        // Each number needs its own buffer, since both texts must still stand when fprintf reads
        // them. Seventeen digits are enough to read the same double back.
        char rateText[kNumberTextCapacity];
        char kernelRateText[kNumberTextCapacity];
        std::fprintf (file_, "S this=%p rate=%s kernelRate=%s handle=%u\n", engine_,
                      formatG (rate, 17, rateText), formatG (kernelRate, 17, kernelRateText), handle);
        // The set-up line is pushed out at once, while chunk and event lines may stay buffered
        // until flush().
        std::fflush (file_);
    }

    void chunk (unsigned long long block, std::int32_t off, std::int32_t chunk, std::int32_t frames,
                std::int32_t events) const
    {
        if (file_)
            std::fprintf (file_, "B this=%p blk=%llu off=%d chunk=%d frames=%d events=%d\n", engine_, block,
                          off, chunk, frames, events);
    }

    void event (unsigned long long block, std::uint32_t frame, int kind, unsigned a, double value,
                const char* source, double status) const
    {
        if (!file_)
            return;
        char valueText[kNumberTextCapacity];
        char statusText[kNumberTextCapacity];
        std::fprintf (file_, "E this=%p blk=%llu frame=%u kind=%d a=%u value=%s src=%s status=%s\n", engine_,
                      block, frame, kind, a, formatG (value, 17, valueText), source,
                      formatG (status, 6, statusText));
    }

    void flush () const
    {
        if (file_)
            std::fflush (file_);
    }

  private:
    std::FILE* file_;
    const void* engine_;
};

namespace
{

// The record comes with a length and is copied as bytes, not as a C string. A null record prints
// the prefix alone, and one longer than KVR_TRAP_RECORD_MAX is cut there.
void panicSink (void*, const std::uint8_t* record, std::uint64_t length, std::uint64_t)
{
    trappedFlag.store (true);
    // One write, so the line is not interleaved with other output.
    static constexpr char prefix[] = "tevlo-plugin-shell: kavric trap: ";
    // sizeof prefix already counts the prefix's NUL, so the array is one byte larger than prefix,
    // longest record and newline together.
    char line[sizeof prefix + KVR_TRAP_RECORD_MAX + 1];
    const std::size_t n =
        record ? static_cast<std::size_t> (std::min<std::uint64_t> (length, KVR_TRAP_RECORD_MAX)) : 0;
    std::memcpy (line, prefix, sizeof prefix - 1);
    if (n)
        std::memcpy (line + sizeof prefix - 1, record, n);
    line[sizeof prefix - 1 + n] = '\n';
    std::fwrite (line, 1, sizeof prefix - 1 + n + 1, stderr);
    std::fflush (stderr);
}

// Frames are cleared from index from onwards in each channel, so a single failed chunk can be
// silenced without touching its neighbours. Null channels are skipped.
void clearChannels (float* const* out, std::int32_t outCount, std::int32_t from, std::int32_t frames)
{
    if (!out || outCount <= 0 || frames <= 0)
        return;
    for (std::int32_t c = 0; c < outCount; ++c)
        if (out[c])
            std::memset (out[c] + from, 0, sizeof (float) * static_cast<std::size_t> (frames));
}

} // namespace

// ======================= The kernel instance =======================

std::uint32_t KernelEngine::KernelInstance::create (double rate)
{
    // A second attempt must not leak the first instance. destroy() takes the gate itself, so it
    // runs before the hold below and not inside it.
    destroy ();
    KernelGate::Hold hold (Waiter::main);
    // Handle 0 means no instance; createInstance() and takeViews() both test for it.
    handle = toUint32 (kvpr_tevlo_parametric_eq_e7710c60c2d2_create (kChunkFrames, TEVLO_KERNEL_CHANNELS,
                                                                     TEVLO_KERNEL_CHANNELS, rate));
    return handle;
}

bool KernelEngine::KernelInstance::takeViews ()
{
    {
        // The two view entries and one more that starts a fresh entry frame,
        // which releases the views they parked in the runtime's out-value
        // arena, as one hold: an entry of another instance in between would
        // start that frame and free the parked values on its own, possibly
        // audio, thread.
        KernelGate::Hold hold (Waiter::main);
        kvpr_tevlo_parametric_eq_e7710c60c2d2_input_view (handle, &inputView, &inputViewCount);
        kvpr_tevlo_parametric_eq_e7710c60c2d2_output_view (handle, &outputView, &outputViewCount);
        (void)kvpr_tevlo_parametric_eq_e7710c60c2d2_abi_version ();
    }
    // The pointers may stay set when this answers false. setup() then leaves kernelReady_ false,
    // and that is what keeps beginBlock() from using them.
    return inputView && outputView && inputViewCount >= kKernelMinViewFloats &&
           outputViewCount >= kKernelMinViewFloats;
}

// The handle is zeroed after the kernel call, so a second call frees nothing again. The views are
// cleared even when there was no instance.
void KernelEngine::KernelInstance::destroy ()
{
    if (handle != 0)
    {
        KernelGate::Hold hold (Waiter::main);
        (void)kvpr_tevlo_parametric_eq_e7710c60c2d2_destroy (handle);
    }
    handle = 0;
    // An atomic store pairs with the load in loadInputView(), so a block starting on another
    // thread reads either the old pointer or null, never a torn one.
    std::atomic_ref<float*> (inputView).store (nullptr, std::memory_order_relaxed);
    std::atomic_ref<float*> (outputView).store (nullptr, std::memory_order_relaxed);
    inputViewCount = outputViewCount = 0;
}

double KernelEngine::KernelInstance::reset ()
{
    KernelGate::Hold hold (Waiter::main);
    return kvpr_tevlo_parametric_eq_e7710c60c2d2_reset (handle);
}

float* KernelEngine::KernelInstance::loadInputView () const
{
    // atomic_ref needs a reference to a non-const object, hence the cast in a const method;
    // nothing is written through it.
    return std::atomic_ref<float*> (const_cast<float*&> (inputView)).load (std::memory_order_relaxed);
}

float* KernelEngine::KernelInstance::loadOutputView () const
{
    return std::atomic_ref<float*> (const_cast<float*&> (outputView)).load (std::memory_order_relaxed);
}

// Neither this nor process() takes the gate, unlike reset() and destroy(). The caller must already
// hold it, and processBlock() spends one hold on a whole chunk.
double KernelEngine::KernelInstance::pushEvent (std::uint32_t kind, std::uint32_t frame,
                                                std::uint32_t parameter, double value) const
{
    return kvpr_tevlo_parametric_eq_e7710c60c2d2_push_event (handle, kind, frame, parameter, value);
}

double KernelEngine::KernelInstance::process (std::uint32_t frames) const
{
    return kvpr_tevlo_parametric_eq_e7710c60c2d2_process (handle, frames);
}

// Fills and positions must go back together, or the read and write sides would disagree about
// which frames are present. The old samples stay in the buffers but no longer count as filled.
void RateAdapter::resetPositions () noexcept
{
    inputFill = outputFill = 0;
    kernelReadPos = inputBase = outputBase = hostOutputPos = hostInputPos = kernelOutputPos = 0;
}

// ======================= Set-up and lifecycle =======================

KernelEngine::KernelEngine ()
{
    for (std::uint32_t id = 0; id < TEVLO_PARAM_COUNT; ++id)
    {
        const tevlo_param_desc& row = TEVLO_PARAMS[id];
        paramValues_[id].store (row.defaultPlain, std::memory_order_relaxed);
        // The velocity rows are looked up by path because their ids depend on the table. A product
        // without them leaves the indexes alone, and resolveSamplerVelocity() takes a negative
        // index as absent.
        if (std::strcmp (row.path, "velocity.mode") == 0)
            velocityModeIndex_ = static_cast<std::int32_t> (id);
        else if (std::strcmp (row.path, "velocity.fixed") == 0)
            velocityFixedIndex_ = static_cast<std::int32_t> (id);
        else if (std::strcmp (row.path, "velocity.variation") == 0)
            velocityVariationIndex_ = static_cast<std::int32_t> (id);
    }
}

KernelEngine::~KernelEngine ()
{
    // Only this engine's instance ends here; the runtime begun by startRuntimeOnce() serves the
    // whole process and stays up.
    instance_.destroy ();
}

// Writes to the log directly. Block processing posts to the ring through
// recordRealtimeDiagnostic() instead, and drainRuntimeDiagnostics() later carries those entries
// here.
void KernelEngine::recordDiagnostic (DiagnosticCode code, std::uint8_t severity, std::uint8_t phase,
                                     const char* message, const char* detail)
{
    appendRuntimeDiagnostic (diagnosticLog_, codeValue (code), severity, phase, message, detail);
}

// The shadow holds the value the kernel last accepted for each id. A new or reset instance is
// taken to stand at the defaults, so republish() has only the differences to send.
void KernelEngine::resetProductParameterShadow ()
{
    for (std::uint32_t id = 0; id < TEVLO_PARAM_COUNT; ++id)
        productParameterShadow_[id] = TEVLO_PARAMS[id].defaultPlain;
}

void KernelEngine::rejectHostFormat (double rate, int maxBlock)
{
    recordDiagnostic (DiagnosticCode::invalidConfiguration, kSeverityError, kPhaseConfigure,
                      "host processing configuration is invalid", "");
    char num[kNumberTextCapacity];
    char line[256];
    std::snprintf (line, sizeof line,
                   "tevlo-plugin-shell: rejected host format (sampleRate=%s, maxBlockFrames=%d)\n",
                   formatG (rate, 9, num), maxBlock);
    writeStderrLine (line);
    // The extra hint is for blocks that are too large; a zero or negative size, or a bad rate,
    // gets the first line only.
    if (maxBlock > kMaxBlockFramesCeiling)
    {
        std::snprintf (
            line, sizeof line,
            "tevlo-plugin-shell: maxBlockFrames exceeds the %d-frame ceiling; render long fixtures as a "
            "LOOP of <=%d-frame blocks rather than declaring the whole fixture as one block\n",
            kMaxBlockFramesCeiling, kMaxBlockFramesCeiling);
        writeStderrLine (line);
    }
}

bool KernelEngine::acceptHostFormat (double rate, int maxBlock)
{
    // The host rate as an exact fraction of micro-hertz in lowest terms.
    if (!std::isfinite (rate) || rate > 4000000.0 || rate < 0.000001)
    {
        rejectHostFormat (rate, maxBlock);
        return false;
    }
    // A rate of 44117.647 becomes 44117647000 micro-hertz; its gcd with 1000000 is 1000, which
    // leaves 44117647 / 1000. A rate of 44100 reduces to 44100 / 1.
    const double scaled = std::round (rate * 1000000.0);
    if (!std::isfinite (scaled) || scaled > 18446744073709551616.0 || scaled < 1.0)
    {
        rejectHostFormat (rate, maxBlock);
        return false;
    }
    const std::uint64_t micro = saturatingCast<std::uint64_t> (scaled);
    const std::uint64_t g = std::gcd (micro, std::uint64_t{1000000});
    const std::uint64_t rateNum = micro / g;
    const std::uint64_t rateDen = 1000000 / g;
    // The engine goes on with the rounded fraction, not the host's own number, so sampleRate_ and
    // the adapter's rateNum and rateDen describe the same rate.
    const double exactRate = static_cast<double> (rateNum) / static_cast<double> (rateDen);
    if (!std::isfinite (exactRate) || maxBlock < 1 || maxBlock > kMaxBlockFramesCeiling)
    {
        rejectHostFormat (rate, maxBlock);
        return false;
    }
    // Nothing is stored until every check has passed, so a refused format leaves the earlier rate
    // and block limit as they were.
    rateAdapter_.rateNum = rateNum;
    rateAdapter_.rateDen = rateDen;
    sampleRate_ = exactRate;
    maxBlockFrames_ = maxBlock;
    return true;
}

bool KernelEngine::sizeRateAdapter (int maxBlock)
{
    // The resampling FIFOs must hold a whole block at either rate.
    using u128 = unsigned __int128;
    const std::uint64_t rateNum = rateAdapter_.rateNum;
    const std::uint64_t rateDen = rateAdapter_.rateDen;
    // Adding rateNum - 1 rounds the division up, and 128 bits keep the product from overflowing.
    // With 512 frames at 44100 Hz this gives 558, so 3 * 512 + 8 = 1544 decides the capacity. At
    // 8000 Hz it gives 3072, and 3072 + 64 = 3136 decides.
    const u128 blockAtKernelRate = (static_cast<u128> (maxBlock) * 48000u * rateDen + rateNum - 1) / rateNum;
    const u128 capacity = std::max<u128> (blockAtKernelRate + 64, static_cast<u128> (3 * maxBlock + 8));
    // Low host rates make the first term grow, since one host block then spans many kernel frames.
    // Such a format is refused before anything is allocated.
    if (capacity > kMaxFifoFrames)
    {
        recordDiagnostic (DiagnosticCode::invalidConfiguration, kSeverityError, kPhaseConfigure,
                          "host rate requires unsupported SRC FIFO capacity", "");
        return false;
    }
    rateAdapter_.capacity = static_cast<std::uint64_t> (capacity);
    // Two floats are reserved per frame. assign() also zeroes samples left from an earlier set-up.
    const std::size_t fifoFloats = static_cast<std::size_t> (2 * rateAdapter_.capacity);
    rateAdapter_.inputFifo.assign (fifoFloats, 0.0f);
    rateAdapter_.outputFifo.assign (fifoFloats, 0.0f);
    rateAdapter_.kernelInput.assign (fifoFloats, 0.0f);
    return true;
}

// Must run before createInstance(), which may set rateConverted_ to true; the other way round the
// conversion would be switched off again.
void KernelEngine::resetStreamState ()
{
    rateAdapterFailed_ = false;
    rateConverted_ = false;
    queue_.count = 0;
    midiOutCount_ = 0;
    rateAdapter_.resetPositions ();
    instrumentFrames_ = 0;
    // Values set before set-up differ from the new instance's defaults, and this flag makes the
    // next republish() send them.
    paramsDirty_.store (true);
    // The same seed each time makes the velocity variation repeat from one set-up to the next.
    rngState_.store (0x6d2b79f5u);
}

namespace
{
void startRuntimeOnce ()
{
    // An engine set up while another is still inside this call waits until the runtime has
    // started, so none creates an instance too early.
    std::call_once (
        runtimeStarted,
        []
        {
            {
                KernelGate::Hold hold (Waiter::main);
                // Installed before runtime_init, so the sink is already in place when the runtime
                // starts.
                kvpr_tevlo_parametric_eq_e7710c60c2d2_set_panic_sink (panicSink, nullptr);
            }
            KernelGate::Hold hold (Waiter::main);
            kvpr_tevlo_parametric_eq_e7710c60c2d2_runtime_init ();
        });
}
} // namespace

double KernelEngine::createInstance ()
{
    double kernelRate = sampleRate_;
    // If the kernel refuses 44100 Hz but accepts 48000 Hz, rateConverted_ becomes true. If both
    // attempts fail it stays false and the handle stays 0, which takeViews() reports. A host
    // already at 48000 Hz gets a second attempt without conversion.
    if (instance_.create (sampleRate_) == 0)
    {
        kernelRate = kKernelFallbackRate;
        rateConverted_ = instance_.create (kKernelFallbackRate) != 0 && sampleRate_ != kKernelFallbackRate;
    }
    // Only the resampling path reads the interpolation tables.
    if (rateConverted_)
        rateAdapter_.buildTables (sampleRate_);
    // setup() uses this for the trace line only. It is the fallback rate even when both attempts
    // failed, so the handle tells whether an instance exists.
    return kernelRate;
}

bool KernelEngine::takeViews ()
{
    if (instance_.handle == 0)
    {
        recordDiagnostic (DiagnosticCode::kernelCreateFailed, kSeverityFatal, kPhaseConfigure,
                          "product kernel instance creation failed", "");
        return false;
    }
    // The shadow has to match the fresh instance before the first event is pushed, or republish()
    // would compare against values the previous instance had accepted.
    resetProductParameterShadow ();
    return instance_.takeViews ();
}

// The order is fixed: the accepted rate sizes the FIFOs, the stream state is cleared, the runtime
// starts, and only then is the instance created and its views taken. False means no block will be
// processed until a later set-up succeeds.
bool KernelEngine::setup (double rate, int maxBlock)
{
    // Dropped first and raised only after the views are checked, so each early return leaves
    // beginBlock() refusing blocks.
    kernelReady_ = false;
    blockFailed_ = false;
    outputSilent_ = true;
    if (!acceptHostFormat (rate, maxBlock) || !sizeRateAdapter (maxBlock))
        return false;
    resetStreamState ();
    startRuntimeOnce ();
    const double kernelRate = createInstance ();
    TraceLines (this).setup (sampleRate_, kernelRate, instance_.handle);
    kernelReady_ = takeViews ();
    if (kernelReady_)
        return true;

    // A failed creation has already logged its own entry in takeViews(); views that are missing or
    // too short are reported by this one alone.
    recordDiagnostic (DiagnosticCode::engineUnavailable, kSeverityFatal, kPhaseConfigure,
                      "kernel runtime is unavailable after setup", "");
    char num[kNumberTextCapacity];
    char line[96];
    std::snprintf (line, sizeof line, "tevlo-plugin-shell: kernel setup failed at %s Hz\n",
                   formatG (sampleRate_, 9, num));
    writeStderrLine (line);
    return false;
}

// ======================= Events and block processing =======================

bool KernelEngine::pushParamNormalized (std::uint32_t id, double normalized, std::int32_t sampleOffset)
{
    // A non-finite value from the host is ignored rather than read as an end
    // of the range.
    if (id >= TEVLO_PARAM_COUNT || !std::isfinite (normalized))
        return false;
    // The queue carries plain values, so deliverChunkEvents() can store and send them without
    // converting again. False can also mean the queue is full.
    return queue_.push (KernelEvent{KernelEvent::kindParam, sampleOffset, id,
                                    tevlo_param_to_plain (TEVLO_PARAMS[id], normalized), 0, 0, 0, 0, false});
}

bool KernelEngine::pushNoteOn (std::int32_t pitch, double velocity, std::int32_t sampleOffset,
                               std::uint32_t route, std::uint32_t channel)
{
    // The mask keeps the low four bits, so channel 17 is queued as 1. Pitch and velocity are not
    // checked here.
    return queue_.push (KernelEvent{KernelEvent::kindNoteOn, sampleOffset, 0, velocity, pitch, route,
                                    channel & 0xFu, 0, false});
}

bool KernelEngine::pushNoteOff (std::int32_t pitch, std::int32_t sampleOffset, std::uint32_t route,
                                std::uint32_t channel)
{
    return queue_.push (
        KernelEvent{KernelEvent::kindNoteOff, sampleOffset, 0, 0.0, pitch, route, channel & 0xFu, 0, false});
}

bool KernelEngine::pushController (std::uint32_t cc, std::uint32_t value, std::int32_t sampleOffset,
                                   std::uint32_t route, std::uint32_t channel)
{
    // Both numbers must fit in seven bits, 0 to 127; anything larger is refused, not clamped.
    if (cc >= 128 || value >= 128)
        return false;
    return queue_.push (KernelEvent{KernelEvent::kindController, sampleOffset, cc,
                                    static_cast<double> (value), 0, route, channel & 0xFu, 0, false});
}

// A full queue refuses the new event and keeps the ones it has. Order of arrival is kept here, and
// sorting waits until the block is processed.
bool KernelEngine::EventQueue::push (const KernelEvent& event)
{
    TEVLO_ASSERT (count >= 0 && count <= static_cast<std::int32_t> (kMaxQueuedEvents));
    if (full ())
        return false;
    events[count++] = event;
    return true;
}

namespace
{
// Stable merge sort: runs of kRun by insertion, then bottom-up merges between
// the queue and a scratch queue of the same size, so n log n with no
// allocation on the audio thread. A later event goes first only when its key
// is strictly smaller, so events with equal keys keep their queue order.
template <typename Key>
void sortEventsStably (KernelEvent* events, KernelEvent* scratch, std::int32_t count, Key key)
{
    // The scratch queue holds a whole queue, no more.
    TEVLO_ASSERT (count >= 0 && count <= static_cast<std::int32_t> (KernelEngine::kMaxQueuedEvents));
    constexpr std::int32_t kRun = 16;
    for (std::int32_t lo = 0; lo < count; lo += kRun)
    {
        const std::int32_t hi = std::min (lo + kRun, count);
        for (std::int32_t i = lo + 1; i < hi; ++i)
        {
            // Held as a copy because the shifting below overwrites this slot.
            const KernelEvent e = events[i];
            std::int32_t j = i;
            while (j > lo && key (events[j - 1]) > key (e))
            {
                events[j] = events[j - 1];
                --j;
            }
            events[j] = e;
        }
    }
    KernelEvent* from = events;
    KernelEvent* to = scratch;
    // With 40 events the runs are 0-15, 16-31 and 32-39. Width 16 merges the first two and copies
    // the third into scratch; width 32 merges everything back into events.
    for (std::int32_t width = kRun; width < count; width *= 2)
    {
        for (std::int32_t lo = 0; lo < count; lo += 2 * width)
        {
            // Both bounds stop at count. When mid reaches it the right-hand run is empty and the
            // left one is simply copied across, which the next pass relies on.
            const std::int32_t mid = std::min (lo + width, count);
            const std::int32_t hi = std::min (lo + 2 * width, count);
            std::int32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                to[k++] = key (from[j]) < key (from[i]) ? from[j++] : from[i++];
            while (i < mid)
                to[k++] = from[i++];
            while (j < hi)
                to[k++] = from[j++];
        }
        std::swap (from, to);
    }
    // After an odd number of passes the sorted data sits in scratch, as with 20 events and a
    // single pass, and has to be copied back.
    if (from != events)
        std::copy (from, from + count, events);
}

std::int32_t offsetKey (const KernelEvent& e)
{
    return e.sampleOffset;
}
} // namespace

// Events before from keep their places, which flushQueuedParameters() needs for the carried ones.
// The scratch queue is overwritten.
void KernelEngine::EventQueue::sortByOffset (std::int32_t from)
{
    TEVLO_ASSERT (from >= 0 && from <= count);
    sortEventsStably (events + from, scratch, count - from, offsetKey);
}

void KernelEngine::EventQueue::sortByHostFrame ()
{
    sortEventsStably (
        events, scratch, count, [] (const KernelEvent& e) { return e.absoluteHostFrame; });
}

// A kernel status of 0 means accepted, and only then does the shadow follow. After a refusal the
// shadow still differs and paramsDirty_ is set, so a later republish() tries the value again.
bool KernelEngine::pushProductParameter (std::uint32_t id, std::uint32_t frame, const char* source,
                                         double value)
{
    const double status = instance_.pushEvent (TEVLO_KERNEL_EVENT_PARAMETER, frame, id, value);
    TraceLines (this).event (traceBlock_, frame, 1, id, value, source, status);
    if (status == 0.0)
    {
        productParameterShadow_[id] = value;
        return true;
    }
    paramsDirty_.store (true);
    return false;
}

void KernelEngine::republish (const bool* markedAtFrameZero)
{
    // The flag is cleared before the values are read. A setParamValue() that lands during the loop
    // sets it again, so its change is picked up next time and not lost.
    if (!paramsDirty_.exchange (false))
        return;
    for (std::uint32_t id = 0; id < TEVLO_PARAM_COUNT; ++id)
    {
        const double value = paramValues_[id].load (std::memory_order_relaxed);
        // A NaN on either side differs from everything.
        if (productParameterShadow_[id] == value || markedAtFrameZero[id])
            continue;
        // Ids marked at frame zero were skipped because their queued change arrives on this same
        // frame, and the stored value would be the older of the two.
        pushProductParameter (id, 0, "republish", value);
    }
}

void KernelEngine::RealtimeRing::post (DiagnosticCode code, std::uint8_t severity,
                                       std::uint8_t phase) noexcept
{
    // This side alone moves writeIndex, so a relaxed load will do. The acquire on readIndex makes
    // sure the reader has finished with a slot before it is filled again.
    const std::uint32_t w = writeIndex.load (std::memory_order_relaxed);
    const std::uint32_t r = readIndex.load (std::memory_order_acquire);
    TEVLO_ASSERT (w - r <= kRealtimeSlots);
    // The indexes run freely and wrap, and unsigned subtraction still counts correctly: w = 2 and
    // r = 4294967295 gives 3 entries waiting.
    if (w - r < kRealtimeSlots)
    {
        slots[w % kRealtimeSlots] = RealtimeDiagnosticSlot{codeValue (code), severity, phase, {0, 0}};
        // The release store comes after the slot is written, so a reader that sees the new index
        // also sees the whole entry.
        writeIndex.store (w + 1, std::memory_order_release);
    }
    else
    {
        // A full ring keeps its older entries and only counts the new one; the count is reported
        // at the next drain.
        dropped.fetch_add (1);
    }
}

bool KernelEngine::RealtimeRing::pending () const noexcept
{
    // Dropped entries count as pending even when the ring is empty, so that the overflow still
    // gets reported.
    return writeIndex.load (std::memory_order_acquire) != readIndex.load (std::memory_order_acquire) ||
           dropped.load (std::memory_order_acquire) != 0;
}

void KernelEngine::recordRealtimeDiagnostic (DiagnosticCode code, std::uint8_t severity, std::uint8_t phase)
{
    ring_.post (code, severity, phase);
}

// Leaves the host with silence and not with whatever its buffers held. The queue is emptied
// without applying its events, since their offsets belong to this block and would mean nothing in
// the next.
void KernelEngine::finishRefusedBlock (float* const* out, std::int32_t outCount, std::int32_t frames,
                                       DiagnosticCode code, std::uint8_t severity)
{
    clearChannels (out, outCount, 0, frames);
    queue_.count = 0;
    blockFailed_ = true;
    outputSilent_ = true;
    recordRealtimeDiagnostic (code, severity, kPhaseProcess);
}

void KernelEngine::flushQueuedParameters ()
{
    // The last change per id wins and nothing reaches the kernel now; the
    // host queues this block's changes again for the next block. Events the
    // resampling path carried over from earlier blocks (stamped, always a
    // prefix of the queue) have not reached the kernel either: they stay
    // queued for their kernel frame, and they are older than this block's
    // changes, so they are applied first.
    std::int32_t carried = 0;
    // With two carried changes setting id 2 to 80 and a new one setting it to 120, carried is 2,
    // paramValues_[2] ends at 120 and the two carried events stay queued.
    while (carried < queue_.count && queue_.events[carried].stamped)
        ++carried;
    queue_.sortByOffset (carried);
    for (std::int32_t i = 0; i < queue_.count; ++i)
    {
        const KernelEvent& e = queue_.events[i];
        if (e.kind == KernelEvent::kindParam && e.index < TEVLO_PARAM_COUNT)
            paramValues_[e.index].store (e.value, std::memory_order_relaxed);
    }
    queue_.count = carried;
}

void KernelEngine::copyChunkInput (const float* const* in, std::int32_t inCount, std::int32_t off,
                                   std::int32_t chunk, float* inputView)
{
    // Planar kernel input: channel c, frame i at c * 128 + i.
    float* const kin0 = inputView;
    float* const kin1 = inputView + kChunkFrames;
    const std::size_t n = static_cast<std::size_t> (chunk);
    const float* src0 = in && inCount > 0 ? in[0] : nullptr;
    // A single input channel feeds both kernel channels. With no input at all both pointers are
    // null and the kernel gets silence.
    const float* src1 = in && inCount > 0 ? (inCount > 1 ? in[1] : in[0]) : nullptr;
    if (src0)
        copyFiniteSamples (kin0, src0 + off, n);
    else
        std::memset (kin0, 0, sizeof (float) * n);
    // The view still holds the previous chunk, so a missing channel has to be zeroed or the old
    // samples would be processed again.
    if (src1)
        copyFiniteSamples (kin1, src1 + off, n);
    else
        std::memset (kin1, 0, sizeof (float) * n);
}

// next is the cursor into the sorted queue, and the returned value must be passed in for the
// following chunk. Events behind it have been dealt with.
std::int32_t KernelEngine::deliverChunkEvents (std::int32_t next, std::int32_t off, std::int32_t chunk,
                                               const TraceLines& trace)
{
    TEVLO_ASSERT (next >= 0 && next <= queue_.count);
    while (next < queue_.count && queue_.events[next].sampleOffset < off)
        ++next; // negative offsets: never delivered
    // The range is half open. With off = 128 and chunk = 128, an event at 130 is sent at frame 2,
    // while one at 256 waits for the next chunk.
    for (; next < queue_.count && queue_.events[next].sampleOffset < off + chunk; ++next)
    {
        const KernelEvent& e = queue_.events[next];
        const std::uint32_t frame = static_cast<std::uint32_t> (e.sampleOffset - off);
        if (e.kind == KernelEvent::kindParam)
        {
            if (e.index >= TEVLO_PARAM_COUNT)
                continue;
            // Stored whether or not the kernel accepts it, so a refused change remains the value
            // that republish() will send again.
            paramValues_[e.index].store (e.value, std::memory_order_relaxed);
            pushProductParameter (e.index, frame, "queue", e.value);
            continue;
        }
        // -1 stands for not sent. A controller event matches neither note branch, so it is traced
        // with kind 0 and status -1 and raises no diagnostic.
        double status = -1.0;
        int traceKind = 0;
        if (e.kind == KernelEvent::kindNoteOn)
        {
            traceKind = 2;
            status = instance_.pushEvent (TEVLO_KERNEL_EVENT_NOTE_ON, frame,
                                          static_cast<std::uint32_t> (e.pitch), e.value);
        }
        else if (e.kind == KernelEvent::kindNoteOff)
        {
            traceKind = 3;
            status = instance_.pushEvent (TEVLO_KERNEL_EVENT_NOTE_OFF, frame,
                                          static_cast<std::uint32_t> (e.pitch), 0.0);
        }
        trace.event (traceBlock_, frame, traceKind, static_cast<unsigned> (e.pitch), e.value, "queue",
                     status);
        if (status != 0.0 && status != -1.0)
            recordRealtimeDiagnostic (DiagnosticCode::eventRejected, kSeverityError, kPhaseProcess);
    }
    return next;
}

// The second set of input buffers is accepted and ignored; the block runs as if it had not been
// passed.
void KernelEngine::processBlock (const float* const* in, std::int32_t inCount, const float* const*,
                                 std::int32_t, float* const* out, std::int32_t outCount, std::int32_t frames)
{
    processBlock (in, inCount, out, outCount, frames);
}

bool KernelEngine::beginBlock (float* const* out, std::int32_t outCount, std::int32_t frames,
                               BlockViews& views)
{
    // The only refusal rated fatal: the engine cannot recover by itself and needs another setup().
    // Bad buffers or sizes below are errors of one block.
    if (!kernelReady_)
    {
        finishRefusedBlock (out, outCount, frames, DiagnosticCode::processFailed, kSeverityFatal);
        return false;
    }
    blockFailed_ = false;
    outputSilent_ = false;
    // Tested before the buffers, so a call with no frames and no outputs still applies its
    // parameter changes. It answers false because there is nothing to render, yet blockFailed_
    // stays false.
    if (frames <= 0)
    {
        flushQueuedParameters ();
        return false;
    }
    // Read once, as atomics: a host that re-activates on another thread
    // during process() (out of contract) clears them under this block.
    views.input = instance_.loadInputView ();
    views.output = instance_.loadOutputView ();
    // A block longer than the declared maximum is refused whole, because the FIFOs were sized for
    // maxBlockFrames_.
    if (outCount <= 0 || !out || frames > maxBlockFrames_ || instance_.handle == 0 || !views.input ||
        !views.output)
    {
        finishRefusedBlock (out, outCount, frames, DiagnosticCode::processFailed, kSeverityError);
        return false;
    }
    return true;
}

void KernelEngine::processConvertedBlock (const float* const* in, std::int32_t inCount, float* const* out,
                                          std::int32_t outCount, std::int32_t frames, const BlockViews& views)
{
    // One failed conversion keeps the adapter off: later blocks come out silent until setup() or
    // resetParams() clears the flag.
    if (rateAdapterFailed_)
    {
        finishRefusedBlock (out, outCount, frames, DiagnosticCode::rateAdapterInitFailed, kSeverityError);
        return;
    }
    if (!processHandleV2RateConverted (in, inCount, out, outCount, frames, views.input, views.output))
    {
        // The failed block may have moved some positions and not others, so all are rewound.
        rateAdapter_.resetPositions ();
        rateAdapterFailed_ = true;
        finishRefusedBlock (out, outCount, frames, DiagnosticCode::rateAdapterInitFailed, kSeverityError);
    }
}

void KernelEngine::copyChunkOutput (double status, float* const* out, std::int32_t outCount, std::int32_t off,
                                    std::int32_t chunk, const float* outputView)
{
    // Only this chunk is silenced and the loop goes on, so the rest of the block keeps its audio.
    // blockFailed_ still marks the whole block.
    if (status != 0.0)
    {
        blockFailed_ = true;
        recordRealtimeDiagnostic (DiagnosticCode::processFailed, kSeverityError, kPhaseProcess);
        clearChannels (out, outCount, off, chunk);
        return;
    }
    const std::size_t bytes = sizeof (float) * static_cast<std::size_t> (chunk);
    const float* const kout0 = outputView;
    const float* const kout1 = outputView + kChunkFrames;
    // Channel 1 gets the second kernel channel and every other one the first, so a mono output
    // carries the first only and channels from 2 upwards repeat it.
    for (std::int32_t c = 0; c < outCount; ++c)
        if (out[c])
            std::memcpy (out[c] + off, c == 1 ? kout1 : kout0, bytes);
}

namespace
{
// Stops at the first sample that is not zero. Negative zero counts as silent and NaN does not;
// with every channel null the answer is true.
bool allSilent (float* const* out, std::int32_t outCount, std::int32_t frames)
{
    for (std::int32_t c = 0; c < outCount; ++c)
    {
        if (!out[c])
            continue;
        for (std::int32_t i = 0; i < frames; ++i)
            if (out[c][i] != 0.0f)
                return false;
    }
    return true;
}
} // namespace

// At the kernel's own rate, the block is sorted once and cut into chunks. Each chunk copies input
// into the view, delivers its events, processes, and copies the view out. With rate conversion the
// whole block takes the other path and none of this loop runs.
void KernelEngine::processBlock (const float* const* in, std::int32_t inCount, float* const* out,
                                 std::int32_t outCount, std::int32_t frames)
{
    BlockViews views;
    if (!beginBlock (out, outCount, frames, views))
        return;
    if (rateConverted_ && sampleRate_ != kKernelFallbackRate)
    {
        processConvertedBlock (in, inCount, out, outCount, frames, views);
        return;
    }

    // Must come first: deliverChunkEvents() stops at the first event past its chunk and would miss
    // earlier ones behind it.
    queue_.sortByOffset ();
    bool markedAtFrameZero[TEVLO_PARAM_COUNT] = {};
    markQueuedParameters (markedAtFrameZero, [] (const KernelEvent& e) { return e.sampleOffset == 0; });
    const TraceLines trace (this);
    // Numbers are drawn only while tracing, so the shared counter is left alone otherwise.
    if (trace)
        traceBlock_ = TraceLines::nextBlock ();
    std::int32_t next = 0; // the queue is sorted, so one cursor walks it
    // A block of 300 frames runs as chunks of 128, 128 and 44.
    for (std::int32_t off = 0; off < frames; off += static_cast<std::int32_t> (kChunkFrames))
    {
        const std::int32_t chunk = std::min<std::int32_t> (frames - off, kChunkFrames);
        trace.chunk (traceBlock_, off, chunk, frames, queue_.count);
        // The chunk's input is copied before its output is written, so a host may pass the same
        // buffers for both.
        copyChunkInput (in, inCount, off, chunk, views.input);
        // One hold per chunk: its parameter updates, events and process.
        const double status = runChunk (markedAtFrameZero, static_cast<std::uint32_t> (chunk),
                                        [&] { next = deliverChunkEvents (next, off, chunk, trace); });
        trace.flush ();
        copyChunkOutput (status, out, outCount, off, chunk, views.output);
    }
    // Events at or past the end of the block were not delivered and are dropped here with the
    // rest.
    queue_.count = 0;
    // Tested on the host's buffers after failed chunks were cleared, so it reflects what the host
    // receives.
    outputSilent_ = allSilent (out, outCount, frames);
}

bool KernelEngine::realtimeDiagnosticsPending () const
{
    return ring_.pending ();
}

// ======================= Parameters, variation and the log =======================

void KernelEngine::setParamValue (std::uint32_t id, double plain)
{
    if (id >= TEVLO_PARAM_COUNT || !std::isfinite (plain))
        return;
    // The value is stored before the flag, so a republish() that finds the flag set also finds the
    // new value.
    paramValues_[id].store (tevlo_param_clamp_plain (TEVLO_PARAMS[id], plain), std::memory_order_relaxed);
    paramsDirty_.store (true);
}

double KernelEngine::paramValue (std::uint32_t id) const
{
    // An unknown id answers 0.0, which cannot be told apart from a parameter that stands at zero.
    return id < TEVLO_PARAM_COUNT ? paramValues_[id].load (std::memory_order_relaxed) : 0.0;
}

double KernelEngine::paramNormalized (std::uint32_t id) const
{
    return id < TEVLO_PARAM_COUNT ? tevlo_param_normalize (TEVLO_PARAMS[id], paramValue (id)) : 0.0;
}

void KernelEngine::setVariation (std::int32_t v)
{
    // Values outside 0 to 19 go to the nearer end, so 25 is kept as 19.
    variation_ = std::clamp (v, 0, 19);
}

void KernelEngine::drainRuntimeDiagnostics ()
{
    const std::uint32_t r = ring_.readIndex.load (std::memory_order_relaxed);
    // Entries posted after this load wait for the next drain. The acquire matches the release in
    // post() and makes the slots up to w readable.
    const std::uint32_t w = ring_.writeIndex.load (std::memory_order_acquire);
    TEVLO_ASSERT (w - r <= kRealtimeSlots);
    for (std::uint32_t i = r; i != w; ++i)
    {
        const RealtimeDiagnosticSlot& slot = ring_.slots[i % kRealtimeSlots];
        const char* message = "runtime diagnostic observed on the audio callback";
        // Slots hold only codes, so the audio side formats no text; the wording is chosen here.
        if (slot.code == codeValue (DiagnosticCode::processFailed))
            message = "audio process callback failed; output was cleared";
        else if (slot.code == codeValue (DiagnosticCode::rateAdapterInitFailed))
            message = "sample-rate adapter failed; output was cleared";
        recordDiagnostic (static_cast<DiagnosticCode> (slot.code), slot.severity, slot.phase, message,
                          "audio callback");
    }
    // Moved once, after all slots were read, because post() may refill them as soon as it sees the
    // new index.
    ring_.readIndex.store (w, std::memory_order_release);
    // Reading and clearing in one step means a drop that happens meanwhile is counted for the next
    // drain.
    const std::uint32_t dropped = ring_.dropped.exchange (0);
    if (dropped != 0)
    {
        char detail[64];
        std::snprintf (detail, sizeof detail, "dropped=%u; source=audio callback", dropped);
        recordDiagnostic (DiagnosticCode::diagnosticsOverflow, kSeverityWarning, kPhaseProcess,
                          "audio diagnostic queue overflowed", detail);
    }
}

// ======================= Banks and pad overrides =======================

bool KernelEngine::publishRuntimeBank (std::shared_ptr<const StagedBank>)
{
    // This kernel has no sample playback: every bank is refused, none kept.
    return false;
}

std::int32_t KernelEngine::recallSampleBank (const StateChunk& chunk)
{
    // A state that names no bank has nothing to miss and counts as recalled.
    if (!chunk.hasBankRef || chunk.bankId[0] == 0)
        return BANK_RECALL_OK;
    // The id field is NUL-terminated within its width by the chunk reader;
    // copy it bounded all the same.
    char bankId[sizeof chunk.bankId + 1] = {};
    std::memcpy (bankId, chunk.bankId, sizeof chunk.bankId);
    recordBankRecallFailure (BANK_RECALL_MISSING, bankId);
    return BANK_RECALL_MISSING;
}

void KernelEngine::recordBankRecallFailure (BankRecallOutcome outcome, const char* bankId)
{
    // Any other outcome leaves no log entry.
    if (outcome != BANK_RECALL_MISSING && outcome != BANK_RECALL_HASH_MISMATCH)
        return;
    const bool missing = outcome == BANK_RECALL_MISSING;
    char detail[TEVLO_RUNTIME_DIAGNOSTIC_DETAIL_BYTES * 2];
    std::snprintf (detail, sizeof detail, "{\"bank\":\"%s\",\"banks\":%u}", bankId ? bankId : "", 0u);
    recordDiagnostic (
        missing ? DiagnosticCode::bankMissing : DiagnosticCode::bankHashMismatch, kSeverityError, kPhaseState,
        missing ? "state recall named a bank this build does not contain; parameters kept, output "
                  "silent, no bank substituted"
                : "state recall named a bank whose manifest hash differs from the one compiled in; "
                  "parameters kept, output silent",
        detail);
}

void KernelEngine::recordRuntimeBankFailure (RuntimeBankOutcome outcome, const char* message,
                                             const char* source)
{
    if (outcome == RUNTIME_BANK_OK)
        return;
    const char* name = runtimeBankOutcomeName (outcome);
    char text[TEVLO_RUNTIME_DIAGNOSTIC_MESSAGE_BYTES * 2];
    std::snprintf (text, sizeof text, "runtime bank load refused (%s): %s", name, message ? message : "");
    char detail[TEVLO_RUNTIME_DIAGNOSTIC_DETAIL_BYTES * 2];
    std::snprintf (detail, sizeof detail, "{\"reason\":\"%s\",\"source\":\"%s\"}", name,
                   source ? source : "");
    // All outcomes but a hash mismatch share the bankMissing code, so the exact reason is found
    // only in the text and the detail.
    recordDiagnostic (outcome == RUNTIME_BANK_HASH_MISMATCH ? DiagnosticCode::bankHashMismatch
                                                            : DiagnosticCode::bankMissing,
                      kSeverityError, kPhaseLoad, text, detail);
}

bool KernelEngine::publishSamplerPadOverrides (const SamplerPadOverrides& overrides)
{
    if (overrides.pads.size () > kMaxSamplerPads)
        return false;
    // The whole set is checked before anything is published, so one bad pad leaves the previous
    // overrides in force.
    for (const SamplerPadOverride& pad : overrides.pads)
        if (pad.key.empty () || pad.key.size () > kMaxSamplerPadKeyBytes || pad.mask == 0)
            return false;

    // The snapshot is a copy, so the caller may change its own set afterwards.
    pads_.publish (std::make_shared<const SamplerPadOverrides> (overrides), runtimeBank_.get ());
    return true;
}

KernelEngine::PadOverrideExchange::PadOverrideExchange ()
{
    // 1.0 is neutral: resolveSamplerVelocity() leaves the velocity alone for such a key.
    std::fill (std::begin (velocitySensitivity), std::end (velocitySensitivity), 1.0f);
}

void KernelEngine::PadOverrideExchange::publish (std::shared_ptr<const SamplerPadOverrides> snapshot,
                                                 const StagedBank* bank)
{
    // The old snapshot is kept alive on the retired list, as a reader may still hold its bare
    // pointer.
    if (current)
        retired.push_back (current);
    current = std::move (snapshot);
    // Release order makes the snapshot's contents visible to a reader that loads the pointer with
    // acquire.
    published.store (current.get (), std::memory_order_release);
    refreshVelocitySensitivity (bank);

    // A snapshot the audio side still reads stays until a later publish finds
    // it no longer in use.
    const SamplerPadOverrides* reading = inUse.load (std::memory_order_acquire);
    std::erase_if (retired, [reading] (const auto& old) { return old.get () != reading; });

    // Generation 0 is skipped when the count wraps: after 4294967295 comes 1, so no publish ever
    // stores 0.
    std::uint32_t next = generation.load (std::memory_order_relaxed) + 1;
    if (next == 0)
        next = 1;
    // Stored last, so a reader that sees the new number with acquire also sees the new pointer and
    // sensitivities.
    generation.store (next, std::memory_order_release);
}

void KernelEngine::PadOverrideExchange::refreshVelocitySensitivity (const StagedBank* bank)
{
    // Starting from neutral drops values of earlier overrides. Without a bank or overrides every
    // key stays at 1.0.
    std::fill (std::begin (velocitySensitivity), std::end (velocitySensitivity), 1.0f);
    const SamplerPadOverrides* overrides = current.get ();
    if (!overrides || overrides->empty () || !bank)
        return;
    constexpr std::uint32_t kVelocitySensitivityBit = 1u << 14;
    bool keySet[128] = {};
    for (const StagedZone& zone : bank->zones)
    {
        // Only zones on a single key, without key tracking, can stand for a pad. Once a key has
        // its value, later zones on it are ignored.
        if (zone.keyTracking != 0 || zone.lowKey != zone.highKey || zone.lowKey >= 128 ||
            keySet[zone.lowKey] || zone.id.empty ())
            continue;
        for (const SamplerPadOverride& pad : overrides->pads)
        {
            if (pad.key != zone.id)
                continue;
            // Without this bit the pad leaves the sensitivity alone and the key stays open, so
            // another zone on the same key may still set it.
            if (pad.mask & kVelocitySensitivityBit)
            {
                velocitySensitivity[zone.lowKey] = static_cast<float> (pad.velocitySensitivity);
                keySet[zone.lowKey] = true;
            }
            // Only the first pad with the zone's id counts, even when its mask lacks the bit.
            break;
        }
    }
}

// ==================== Members with no caller in this product ====================

bool KernelEngine::kernelTrapped ()
{
    // Answers for the whole process: a trap raised through any engine shows up here.
    return trappedFlag.load ();
}

void KernelEngine::resetParams ()
{
    for (std::uint32_t id = 0; id < TEVLO_PARAM_COUNT; ++id)
        paramValues_[id].store (TEVLO_PARAMS[id].defaultPlain, std::memory_order_relaxed);
    variation_ = 16;
    queue_.count = 0;
    midiOutCount_ = 0;
    instrumentFrames_ = 0;
    paramsDirty_.store (true);
    rngState_.store (0x6d2b79f5u);
    rateAdapterFailed_ = false;
    rateAdapter_.resetPositions ();
    // The kernel is reset before the shadow goes back to defaults, so the two agree. Stored values
    // and shadow are then equal, and republish() sends nothing until a value changes.
    if (instance_.handle != 0)
        (void)instance_.reset ();
    resetProductParameterShadow ();
}

void KernelEngine::flushParameterEvents ()
{
    // Goes through the queue in arrival order without sorting, so the last queued change of an id
    // wins whatever its offset. Unlike flushQueuedParameters(), it marks the values for
    // republishing and discards every event, carried ones and notes included.
    for (std::int32_t i = 0; i < queue_.count; ++i)
    {
        const KernelEvent& e = queue_.events[i];
        if (e.kind == KernelEvent::kindParam && e.index < TEVLO_PARAM_COUNT)
        {
            paramValues_[e.index].store (e.value, std::memory_order_relaxed);
            paramsDirty_.store (true);
        }
    }
    queue_.count = 0;
}

void KernelEngine::clearOutputs (float* const* out, std::int32_t count, std::int32_t frames)
{
    clearChannels (out, count, 0, frames);
}

void KernelEngine::renderChannel (const float* src, float* dst, std::int32_t frames)
{
    // memmove allows the two ranges to overlap; equal or null pointers and empty blocks copy
    // nothing.
    if (src != dst && src && dst && frames > 0)
        std::memmove (dst, src, sizeof (float) * static_cast<std::size_t> (frames));
}

void KernelEngine::renderInstrumentBlock (float* const* out, std::int32_t count, std::int32_t frames)
{
    // Renders silence only, and the frame count still advances. A negative count adds nothing.
    clearChannels (out, count, 0, frames);
    instrumentFrames_ += static_cast<std::uint32_t> (std::max (frames, 0));
}

// Cleans the incoming velocity, replaces it when the mode is fixed, scales it by the key's
// sensitivity, adds the random variation and clamps last. Each stage expects a finite value from
// the one before. If any of the three parameters is absent, the velocity is returned untouched.
double KernelEngine::resolveSamplerVelocity (std::int32_t key, double velocity)
{
    if (velocityModeIndex_ < 0 || velocityFixedIndex_ < 0 || velocityVariationIndex_ < 0)
        return velocity;
    // NaN, infinities, negative and subnormal numbers all fail this test, so an infinite velocity
    // becomes 0 and not 1.
    const auto normalOrZero = [] (double x) { return x == 0.0 || (std::isnormal (x) && x > 0.0); };
    double v = normalOrZero (velocity) ? std::min (velocity, 1.0) : 0.0;
    // Rounds to the nearest whole mode, so 0.6 counts as 1.
    const double mode = std::floor (paramValue (static_cast<std::uint32_t> (velocityModeIndex_)) + 0.5);
    if (mode == 1.0)
    {
        const double fixed = paramValue (static_cast<std::uint32_t> (velocityFixedIndex_));
        // A fixed velocity that is not finite or lies under 0.01 becomes 0.01.
        v = (!std::isfinite (fixed) || fixed < 0.01) ? 0.01 : std::min (fixed, 1.0);
    }
    double s = 1.0;
    if (key >= 0 && key < 128)
    {
        const double k = pads_.velocitySensitivity[key];
        s = (!std::isfinite (k) || k < 0.0) ? 0.0 : std::min (k, 1.0);
    }
    // Sensitivity blends towards full velocity. With s = 0.5 a velocity of 0.4 becomes 0.5 + 0.2 =
    // 0.7, and with s = 0 every note plays at 1.0.
    if (s != 1.0)
        v = 1.0 - s + v * s;
    double a = paramValue (static_cast<std::uint32_t> (velocityVariationIndex_));
    a = normalOrZero (a) ? std::min (a, 0.25) : 0.0;
    if (a > 0.0)
    {
        // fetch_add hands each caller its own counter value even when calls overlap; the steps
        // below scramble it so that neighbouring values give unrelated results.
        std::uint32_t h = rngState_.fetch_add (0x9E3779B9u);
        h ^= h >> 16;
        h *= 0x7FEB352Du;
        h ^= h >> 15;
        h *= 0x846CA68Bu;
        // Both shifted parts fit in 24 bits, so dividing by 16777216, which is 2^24, gives u from
        // 0 up to just below 1.
        const double u = static_cast<double> ((h >> 8) ^ (h >> 24)) / 16777216.0;
        // The factor runs from 1 - a to just below 1 + a. With a = 0.25 and u = 0, a velocity of
        // 0.8 becomes 0.6.
        v *= 1.0 + a * (2.0 * u - 1.0);
    }
    // Variation can push the result above 1, and a velocity of 0 may reach this point; the result
    // stays between 0.01 and 1.0.
    return std::clamp (v, 0.01, 1.0);
}

// ==================== End of the members with no caller ====================

} // namespace tevlo
