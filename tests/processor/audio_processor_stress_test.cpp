// Eight processors on eight threads process without pause while the main
// thread sets up and destroys other instances. The kernel's entries are
// wrapped at link time (-Wl,--wrap) by an overlap detector: no two entries
// may ever run at once. Each instance's output must equal the same instance
// run alone afterwards, and the worst wait for the kernel gate is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "audio_processor_harness.h"
#include "kernel_abi.h"
#include "processor/kernel_gate.h"

namespace
{

// Number of threads now between entry and exit of a wrapped kernel function. It must return to
// zero between entries, because an arrival that finds any other value is counted as an overlap.
std::atomic<int> gInside{0};
std::atomic<std::uint64_t> gOverlaps{0};
// Also grows during the solo replays, so the figure printed at the end is larger than the one in
// the overlap check.
std::atomic<std::uint64_t> gEntries{0};

// Scope guard for one kernel entry. The overlap test uses the value fetch_add returns, so
// detection and arrival are one atomic step: the first thread in gets 0, and a second that arrives
// before it leaves gets 1 and counts one overlap.
struct EntryWatch
{
    EntryWatch ()
    {
        gEntries.fetch_add (1, std::memory_order_relaxed);
        if (gInside.fetch_add (1, std::memory_order_acq_rel) != 0)
            gOverlaps.fetch_add (1, std::memory_order_relaxed);
    }
    ~EntryWatch () { gInside.fetch_sub (1, std::memory_order_acq_rel); }
};

} // namespace

// With --wrap the linker sends calls of a symbol to its __wrap_ version, and __real_ names the
// kernel's own function. C linkage keeps the names unmangled so they match. The watch is destroyed
// only after the return expression has run, so it covers the whole call; returning a void
// expression is legal, so one macro serves both kinds of entry.
#define TEVLO_WRAP(ret, name, params, args)                                                                  \
    extern "C" ret __real_kvpr_tevlo_parametric_eq_e7710c60c2d2_##name params;                               \
    extern "C" ret __wrap_kvpr_tevlo_parametric_eq_e7710c60c2d2_##name params                                \
    {                                                                                                        \
        EntryWatch watch;                                                                                    \
        return __real_kvpr_tevlo_parametric_eq_e7710c60c2d2_##name args;                                     \
    }

// The signatures must agree with the kernel's by hand, since C symbols carry no types for the
// linker to compare.
TEVLO_WRAP (void, runtime_init, (void), ())
TEVLO_WRAP (void, set_panic_sink, (kvr_panic_sink sink, void* ctx), (sink, ctx))
TEVLO_WRAP (double, abi_version, (void), ())
TEVLO_WRAP (double, create, (uint32_t f, uint32_t i, uint32_t o, double r), (f, i, o, r))
TEVLO_WRAP (void, input_view, (uint32_t h, float** d, size_t* c), (h, d, c))
TEVLO_WRAP (void, output_view, (uint32_t h, float** d, size_t* c), (h, d, c))
TEVLO_WRAP (double, push_event, (uint32_t h, uint32_t k, uint32_t f, uint32_t p, double v), (h, k, f, p, v))
TEVLO_WRAP (double, process, (uint32_t h, uint32_t f), (h, f))
TEVLO_WRAP (double, reset, (uint32_t h), (h))
TEVLO_WRAP (double, destroy, (uint32_t h), (h))

namespace tevlo::test::processor
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int kThreads = 8;
constexpr int32 kFrames = 128;
constexpr auto kRunTime = std::chrono::seconds (10);
// Each audio thread runs at four times real time at 48 kHz: a host's pace,
// hurried, so that entries from different threads meet often.
constexpr auto kBlockPeriod = std::chrono::microseconds (2667 / 4);

// Hashes the bit patterns of both channels, left first, so equality means bit-exact output: even
// 0.0 and -0.0 differ.
std::uint64_t hashBlock (const float* a, const float* b)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const float* p : {a, b})
    {
        for (int i = 0; i < kFrames; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, &p[i], sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
    }
    return h;
}

// Instance `seed`'s input and automation for block `n`: the same wherever it runs.
void renderBlock (ProcessorHarness& h, tevlo::hosting::ParameterChanges& changes, std::uint32_t seed,
                  std::uint64_t n, std::vector<float>& l, std::vector<float>& r)
{
    // The generator restarts from seed and block number with wrapping unsigned arithmetic. No
    // state passes from one block to the next, which lets the solo run rebuild the same input.
    std::uint32_t x = seed * 2654435761u + static_cast<std::uint32_t> (n) * 40503u + 1u;
    for (int i = 0; i < kFrames; ++i)
    {
        x = x * 1664525u + 1013904223u;
        // Read as signed, x spans -2^31 to 2^31 - 1, so samples lie from -0.25 up to just under
        // 0.25.
        l[i] = static_cast<float> (static_cast<std::int32_t> (x) / 2147483648.0 * 0.25);
        r[i] = l[i] * 0.5f;
    }
    changes.clear ();
    // The offset moves one frame per block and the value holds for three blocks. For seed 2 and
    // block 10 this is frame 10 and (3 + 2) % 17 / 16 = 0.3125.
    changes.add (30, static_cast<int32> (n % kFrames), ((n / 3 + seed) % 17) / 16.0);
    // Picks parameter 12, 17 or 22 by seed. Seed 2 at block 10 gives parameter 22, frame 70, value
    // 12 % 11 / 10 = 0.1.
    changes.add (12 + 5 * (seed % 3), static_cast<int32> ((n * 7) % kFrames), ((n + seed) % 11) / 10.0);
    // Switches parameter 20 every fifth block: off at block 0, on at 5, off at 10.
    if (n % 5 == 0)
        changes.add (20, 3, (n / 5) % 2);
    h.process (l.data (), r.data (), kFrames, &changes);
}

TEST (AudioProcessorConcurrency, EightInstancesMatchTheirSoloRunsWithNoOverlappingKernelEntry)
{
    tevlo::KernelGate::resetWaitStatistics ();
    std::vector<std::unique_ptr<ProcessorHarness>> instances;
    for (int t = 0; t < kThreads; ++t)
    {
        instances.push_back (std::make_unique<ProcessorHarness> ());
        instances.back ()->start (48000.0, kFrames);
    }

    std::atomic<bool> stop{false};
    // One slot per thread, sized before the threads start and read after they are joined, so no
    // lock is needed. Resizing the outer vector during the run would break this.
    std::vector<std::vector<std::uint64_t>> hashes (kThreads);
    std::vector<std::chrono::steady_clock::duration> worstBlock (
        kThreads, std::chrono::steady_clock::duration::zero ());
    std::vector<std::uint64_t> slowBlocks (kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // Ten seconds at 666 microseconds a block is about 15,000 hashes, so 65,536 places keep
        // push_back from reallocating during the run.
        hashes[t].reserve (1u << 16);
        // t is captured by value because the loop goes on changing it; the shared objects are
        // captured by reference and outlive the joins.
        threads.emplace_back (
            [&, t]
            {
                tevlo::hosting::ParameterChanges changes (8, 4);
                std::vector<float> l (kFrames), r (kFrames);
                auto deadline = std::chrono::steady_clock::now ();
                for (std::uint64_t n = 0; !stop.load (std::memory_order_relaxed); ++n)
                {
                    // The measured time includes making the input and the parameter changes, but
                    // not the hashing.
                    const auto started = std::chrono::steady_clock::now ();
                    renderBlock (*instances[t], changes, static_cast<std::uint32_t> (t), n, l, r);
                    const auto took = std::chrono::steady_clock::now () - started;
                    worstBlock[t] = std::max (worstBlock[t], took);
                    if (took > std::chrono::milliseconds (1))
                        ++slowBlocks[t];
                    hashes[t].push_back (hashBlock (instances[t]->out (0), instances[t]->out (1)));
                    // Deadlines advance by a fixed period, not from the time of waking. After a
                    // slow block sleep_until returns at once until the thread has caught up.
                    deadline += kBlockPeriod;
                    std::this_thread::sleep_until (deadline);
                }
            });
    }

    // Meanwhile the main thread brings other instances up and down.
    int cycles = 0;
    const auto end = std::chrono::steady_clock::now () + kRunTime;
    const std::vector<float> l = noise (kFrames, 3);
    while (std::chrono::steady_clock::now () < end)
    {
        // Destroyed at the end of each pass, so every cycle covers set-up, one block and teardown
        // while the audio threads run.
        ProcessorHarness other;
        other.start (cycles % 2 ? 44100.0 : 96000.0, kFrames);
        other.process (l.data (), l.data (), kFrames);
        ++cycles;
    }
    stop.store (true);
    // The joins make the threads' plain vectors visible here, so the relaxed load of stop is
    // enough.
    for (std::thread& t : threads)
        t.join ();
    // Taken before the solo replays so that their waits cannot enter the figure.
    const std::uint64_t worstNs = tevlo::KernelGate::worstAudioWaitNanoseconds ();

    EXPECT_EQ (gOverlaps.load (), 0u) << "of " << gEntries.load () << " kernel entries";
    std::uint64_t blocks = 0, slow = 0;
    std::chrono::steady_clock::duration worst{};
    for (int t = 0; t < kThreads; ++t)
    {
        worst = std::max (worst, worstBlock[t]);
        slow += slowBlocks[t];
    }
    for (int t = 0; t < kThreads; ++t)
    {
        // Guards against an empty comparison: with no hashes the loop below would pass without
        // checking a block.
        ASSERT_GT (hashes[t].size (), 100u);
        blocks += hashes[t].size ();
        // A fresh instance with the same set-up, replayed from block 0, because output can depend
        // on the blocks before it. Threads may have stopped at different counts, so the length
        // comes from the recorded hashes.
        ProcessorHarness solo;
        solo.start (48000.0, kFrames);
        tevlo::hosting::ParameterChanges changes (8, 4);
        std::vector<float> sl (kFrames), sr (kFrames);
        for (std::uint64_t n = 0; n < hashes[t].size (); ++n)
        {
            renderBlock (solo, changes, static_cast<std::uint32_t> (t), n, sl, sr);
            ASSERT_EQ (hashBlock (solo.out (0), solo.out (1)), hashes[t][n])
                << "instance " << t << " block " << n;
        }
    }
    std::printf (
        "[ stress   ] %d threads, %llu blocks, %d set-up cycles, %llu kernel entries, "
        "worst audio wait for the kernel gate %.1f us, slowest process() %.1f us, %llu blocks over 1 ms\n",
        kThreads, static_cast<unsigned long long> (blocks), cycles,
        static_cast<unsigned long long> (gEntries.load ()), worstNs / 1000.0,
        std::chrono::duration<double, std::micro> (worst).count (), static_cast<unsigned long long> (slow));
}

} // namespace
} // namespace tevlo::test::processor
