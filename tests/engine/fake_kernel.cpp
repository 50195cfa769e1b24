/*
 * Stands in for the DSP kernel's C interface, so engine tests can see and steer what the engine
 * does with it. Each entry point opens an EntryScope, which detects overlapping calls, and adds a
 * Call to a shared log while recording is on. Handles lead through slotFor () to one of 32
 * instances, whose process step doubles input into output. The single Kernel object holds the log
 * and the settings that force statuses or spoil views. Clearing the log or resetting the settings
 * does not free instances; only the destroy entry does.
 */
#include "fake_kernel.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace tevlo::test::engine::fake
{

namespace
{

constexpr std::uint32_t kSlots = 32;
constexpr std::uint32_t kFrames = 128;

// One kernel instance. Both buffers are planar: the first channel fills indexes 0 to 127 and the
// second 128 to 255. The generation survives destruction, so a handle from an earlier use of the
// slot can be told from the current one.
struct Slot
{
    bool active = false;
    std::uint32_t generation = 0;
    std::uint32_t queued = 0;
    std::uint32_t lastFrame = 0;
    float input[2 * kFrames] = {};
    float output[2 * kFrames] = {};
};

Slot slots[kSlots];

// Undoes the handle made in create, slot + 32 * (generation - 1) + 1. Handle 36 gives h = 35, so
// slot 3 and generation 2; the older handle 4 names slot 3 with generation 1 and no longer
// matches. Zero, an inactive slot and an old generation all give -1.
int slotFor (std::uint32_t handle)
{
    if (handle == 0)
        return -1;
    const std::uint32_t h = handle - 1;
    const std::uint32_t slot = h % kSlots;
    if (!slots[slot].active || h / kSlots + 1 != slots[slot].generation)
        return -1;
    return static_cast<int> (slot);
}

// Counts entries in flight: a second one at the same time is an overlap.
class EntryScope
{
  public:
    EntryScope ()
    {
        // fetch_add returns the count before this entry, so anything but 0 means another call is
        // still inside.
        if (kernel ().inside.fetch_add (1) != 0)
            kernel ().overlaps.fetch_add (1);
        // Holds the call open to make an overlap easier to hit. It spins because a sleep can last
        // far longer than the nanoseconds asked for.
        if (const std::uint32_t ns = kernel ().entryDelayNanoseconds)
        {
            const auto until = std::chrono::steady_clock::now () + std::chrono::nanoseconds (ns);
            while (std::chrono::steady_clock::now () < until)
            {
            }
        }
    }
    ~EntryScope () { kernel ().inside.fetch_sub (1); }
};

void record (const Call& call)
{
    // Tested before the lock, so with recording off this neither waits for the mutex nor grows the
    // list.
    if (!kernel ().recordCalls.load ())
        return;
    std::lock_guard<std::mutex> lock (kernel ().mutex);
    kernel ().calls.push_back (call);
}

} // namespace

Kernel& kernel ()
{
    // Built on first use and shared by the tests and the C entry points below.
    static Kernel k;
    return k;
}

void Kernel::clearCalls ()
{
    std::lock_guard<std::mutex> lock (mutex);
    calls.clear ();
}

// Restores the settings but leaves the log, the counters and the slots alone. It takes no lock, so
// call it while no kernel entry is running.
void Kernel::resetBehaviour ()
{
    acceptsRate = [] (double r) { return r >= 8000.0 && r <= 384000.0; };
    viewCount = 256;
    nullViews = false;
    // A negative value means no override, since 0 is itself a status that can be forced.
    pushStatus = -1.0;
    processStatuses.clear ();
    pushRefusals = 0;
    entryDelayNanoseconds = 0;
    recordCalls.store (true);
}

std::vector<Call> Kernel::callsOf (Entry entry)
{
    std::lock_guard<std::mutex> lock (mutex);
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.entry == entry)
            out.push_back (c);
    return out;
}

// Returns a copy made under the lock, so the caller can walk it while further calls are being
// logged.
std::vector<Call> Kernel::snapshot ()
{
    std::lock_guard<std::mutex> lock (mutex);
    return calls;
}

} // namespace tevlo::test::engine::fake

using tevlo::test::engine::fake::Call;
using tevlo::test::engine::fake::Entry;
using tevlo::test::engine::fake::kernel;

extern "C"
{

    void kvpr_tevlo_parametric_eq_e7710c60c2d2_runtime_init (void)
    {
        tevlo::test::engine::fake::EntryScope scope;
        kernel ().runtimeInits.fetch_add (1);
        // Latches: once an init has come before the first sink was installed, this stays true
        // whatever follows.
        kernel ().initBeforeSink = kernel ().initBeforeSink || kernel ().sinkInstalls.load () == 0;
        tevlo::test::engine::fake::record (Call{Entry::runtimeInit});
    }

    void kvpr_tevlo_parametric_eq_e7710c60c2d2_set_panic_sink (kvr_panic_sink sink, void* ctx)
    {
        tevlo::test::engine::fake::EntryScope scope;
        kernel ().sink = sink;
        kernel ().sinkContext = ctx;
        kernel ().sinkInstalls.fetch_add (1);
        tevlo::test::engine::fake::record (Call{Entry::setPanicSink});
    }

    void kvpr_tevlo_parametric_eq_e7710c60c2d2_collect (void)
    {
        tevlo::test::engine::fake::EntryScope scope;
        tevlo::test::engine::fake::record (Call{Entry::collect});
    }

    double kvpr_tevlo_parametric_eq_e7710c60c2d2_abi_version (void)
    {
        tevlo::test::engine::fake::EntryScope scope;
        tevlo::test::engine::fake::record (Call{Entry::abiVersion, 0, 0, 0, 0, 0.0, 2.0});
        return 2.0;
    }

    double kvpr_tevlo_parametric_eq_e7710c60c2d2_create (uint32_t maxFrames, uint32_t inChannels,
                                                         uint32_t outChannels, double sampleRate)
    {
        tevlo::test::engine::fake::EntryScope scope;
        // Stays 0, which is no valid handle, when the sizes are wrong, the rate is refused or all
        // 32 slots are taken.
        double handle = 0.0;
        const bool argsOk =
            maxFrames == tevlo::test::engine::fake::kFrames && inChannels == 2 && outChannels == 2;
        if (argsOk && kernel ().acceptsRate (sampleRate))
        {
            for (std::uint32_t s = 0; s < tevlo::test::engine::fake::kSlots; ++s)
            {
                tevlo::test::engine::fake::Slot& slot = tevlo::test::engine::fake::slots[s];
                if (slot.active)
                    continue;
                // Starts at 1 and skips 0 when the counter wraps, since the handle formula
                // subtracts 1. The first create gives handle 1; destroying it and creating again
                // reuses slot 0 with generation 2 and gives 33.
                slot.generation = slot.generation + 1 == 0 ? 1 : slot.generation + 1;
                slot.active = true;
                // lastFrame may keep its old value, because push_event compares it only when
                // something is queued.
                slot.queued = 0;
                std::memset (slot.input, 0, sizeof slot.input);
                std::memset (slot.output, 0, sizeof slot.output);
                handle = s + tevlo::test::engine::fake::kSlots * (slot.generation - 1) + 1;
                break;
            }
        }
        // The frame field carries maxFrames, and the last field the returned handle instead of a
        // status.
        tevlo::test::engine::fake::record (Call{Entry::create, 0, 0, maxFrames, 0, sampleRate, handle});
        return handle;
    }

    // A bad handle or the nullViews setting gives a null pointer and a count of 0. Otherwise the
    // count reported is the setting, so a test can announce a wrong size while the buffer keeps
    // its 256 floats.
    static void fillView (uint32_t handle, float** data, size_t* count, bool input)
    {
        const int slot = tevlo::test::engine::fake::slotFor (handle);
        if (slot < 0 || kernel ().nullViews)
        {
            *data = nullptr;
            *count = 0;
            return;
        }
        *data = input ? tevlo::test::engine::fake::slots[slot].input
                      : tevlo::test::engine::fake::slots[slot].output;
        *count = kernel ().viewCount;
    }

    void kvpr_tevlo_parametric_eq_e7710c60c2d2_input_view (uint32_t handle, float** data, size_t* count)
    {
        tevlo::test::engine::fake::EntryScope scope;
        fillView (handle, data, count, true);
        tevlo::test::engine::fake::record (Call{Entry::inputView, handle});
    }

    void kvpr_tevlo_parametric_eq_e7710c60c2d2_output_view (uint32_t handle, float** data, size_t* count)
    {
        tevlo::test::engine::fake::EntryScope scope;
        fillView (handle, data, count, false);
        tevlo::test::engine::fake::record (Call{Entry::outputView, handle});
    }

    double kvpr_tevlo_parametric_eq_e7710c60c2d2_push_event (uint32_t handle, uint32_t kind, uint32_t frame,
                                                             uint32_t parameter, double value)
    {
        tevlo::test::engine::fake::EntryScope scope;
        double status = 0.0;
        const int slot = tevlo::test::engine::fake::slotFor (handle);
        // The first failing check decides: frame 128 gives 1 even if the kind is wrong too. A 65th
        // event in one queue gives 3, and a frame earlier than the last accepted one gives 4,
        // while an equal frame passes.
        if (slot < 0 || frame >= tevlo::test::engine::fake::kFrames)
            status = 1.0;
        else if (kind != TEVLO_KERNEL_EVENT_PARAMETER || parameter >= 31)
            status = 2.0;
        else if (!std::isfinite (value) || tevlo::test::engine::fake::slots[slot].queued >= 64)
            status = 3.0;
        else if (tevlo::test::engine::fake::slots[slot].queued > 0 &&
                 frame < tevlo::test::engine::fake::slots[slot].lastFrame)
            status = 4.0;
        // A forced status replaces the computed one, and pending refusals then replace both with
        // 3, one per call, until they run out.
        if (kernel ().pushStatus >= 0.0)
            status = kernel ().pushStatus;
        if (kernel ().pushRefusals > 0)
        {
            --kernel ().pushRefusals;
            status = 3.0;
        }
        // Only accepted events move the queue on. The slot is tested again because a forced 0 can
        // come with a bad handle.
        if (status == 0.0 && slot >= 0)
        {
            tevlo::test::engine::fake::slots[slot].queued++;
            tevlo::test::engine::fake::slots[slot].lastFrame = frame;
        }
        tevlo::test::engine::fake::record (
            Call{Entry::pushEvent, handle, kind, frame, parameter, value, status});
        return status;
    }

    double kvpr_tevlo_parametric_eq_e7710c60c2d2_process (uint32_t handle, uint32_t frames)
    {
        tevlo::test::engine::fake::EntryScope scope;
        double status = 0.0;
        const int slot = tevlo::test::engine::fake::slotFor (handle);
        if (slot < 0 || frames > tevlo::test::engine::fake::kFrames)
            status = 1.0;
        {
            // The braces release the mutex before record () below, which locks the same
            // non-recursive mutex and would otherwise deadlock.
            std::lock_guard<std::mutex> lock (kernel ().mutex);
            // Scripted statuses are used up front first, one per call, and replace the computed
            // status.
            if (!kernel ().processStatuses.empty ())
            {
                status = kernel ().processStatuses.front ();
                kernel ().processStatuses.erase (kernel ().processStatuses.begin ());
            }
        }
        // A failed call leaves the output as it was and the events still queued, so they count
        // against the limit of 64 in the next block.
        if (status == 0.0 && slot >= 0)
        {
            tevlo::test::engine::fake::Slot& s = tevlo::test::engine::fake::slots[slot];
            for (uint32_t i = 0; i < frames; ++i)
            {
                // Doubling makes kernel output easy to tell from input passed straight through:
                // 0.25 comes out as 0.5.
                s.output[i] = 2.0f * s.input[i];
                s.output[tevlo::test::engine::fake::kFrames + i] =
                    2.0f * s.input[tevlo::test::engine::fake::kFrames + i];
            }
            s.queued = 0;
        }
        // The block length goes into the frame field, where processedFrameCounts () reads it.
        tevlo::test::engine::fake::record (Call{Entry::process, handle, 0, frames, 0, 0.0, status});
        return status;
    }

    double kvpr_tevlo_parametric_eq_e7710c60c2d2_reset (uint32_t handle)
    {
        tevlo::test::engine::fake::EntryScope scope;
        const int slot = tevlo::test::engine::fake::slotFor (handle);
        const double status = slot < 0 ? 1.0 : 0.0;
        // Drops queued events only; the audio buffers keep their contents.
        if (slot >= 0)
            tevlo::test::engine::fake::slots[slot].queued = 0;
        tevlo::test::engine::fake::record (Call{Entry::reset, handle, 0, 0, 0, 0.0, status});
        return status;
    }

    double kvpr_tevlo_parametric_eq_e7710c60c2d2_destroy (uint32_t handle)
    {
        tevlo::test::engine::fake::EntryScope scope;
        const int slot = tevlo::test::engine::fake::slotFor (handle);
        const double status = slot < 0 ? 1.0 : 0.0;
        if (slot >= 0)
        {
            // The generation is kept for the next create to raise. With the slot inactive, a
            // second destroy of the same handle gives status 1.
            tevlo::test::engine::fake::slots[slot].active = false;
            tevlo::test::engine::fake::slots[slot].queued = 0;
        }
        tevlo::test::engine::fake::record (Call{Entry::destroy, handle, 0, 0, 0, 0.0, status});
        return status;
    }

} // extern "C"
