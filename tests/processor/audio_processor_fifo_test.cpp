// Audio threads under SCHED_FIFO, as DAWs run them, sharing their CPUs with
// the main thread while it re-activates other instances. A gate that made a
// waiting audio thread depend on the main thread being scheduled would stall
// process() until the kernel's real-time throttling let the main thread run
// (close to a second). The bound below is far from both that and from the
// normal cost of a block: it shows the absence of a priority inversion, not
// a speed.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio_processor_harness.h"
#include "support/realtime_threads.h"

namespace tevlo::test::processor
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;
using Clock = std::chrono::steady_clock;

constexpr int kFifoPriority = 50;

// The last two CPUs this process may run on.
std::vector<int> twoCpus ()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    sched_getaffinity (0, sizeof set, &set);
    std::vector<int> cpus;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cpus.size () < 2; --cpu)
        if (CPU_ISSET (cpu, &set))
            cpus.push_back (cpu);
    if (cpus.size () == 1)
        cpus.push_back (cpus[0]);
    return cpus;
}

TEST (AudioProcessorFifo, ReactivationOnTheMainThreadNeverStallsAFifoAudioThread)
{
    if (!fifoAllowed (kFifoPriority))
        GTEST_SKIP () << "SCHED_FIFO is not permitted for this process";
    constexpr int32 kFrames = 128;
    const auto period = std::chrono::microseconds (2667);
    const std::vector<int> cpus = twoCpus ();

    ProcessorHarness audioA, audioB, otherA, otherB;
    for (ProcessorHarness* h : {&audioA, &audioB, &otherA, &otherB})
        h->start (48000.0, kFrames);
    tevlo::hosting::ParameterChanges changes[2] = {tevlo::hosting::ParameterChanges (64, 4),
                                                   tevlo::hosting::ParameterChanges (64, 4)};
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> worstNs{0};
    std::atomic<long> blocks{0};
    const std::vector<float> l = noise (kFrames, 1), r = noise (kFrames, 2);
    std::vector<std::thread> audio;
    ProcessorHarness* mine[2] = {&audioA, &audioB};
    for (int t = 0; t < 2; ++t)
        audio.emplace_back (
            [&, t]
            {
                pinTo ({cpus[static_cast<std::size_t> (t)]});
                becomeFifo (kFifoPriority);
                auto next = Clock::now ();
                for (long n = 0; !stop.load (std::memory_order_relaxed); ++n)
                {
                    std::vector<Change> list;
                    for (ParamID id = 1; id < TEVLO_PARAM_COUNT; id += 5) // frequencies
                        list.push_back (
                            Change{static_cast<int32> ((id * 7 + n) % kFrames), id, (n % 10) / 9.0});
                    fillChanges (changes[t], list);
                    const auto t0 = Clock::now ();
                    mine[t]->process (l.data (), r.data (), kFrames, &changes[t]);
                    const std::int64_t ns =
                        std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now () - t0).count ();
                    std::int64_t seen = worstNs.load ();
                    while (ns > seen && !worstNs.compare_exchange_weak (seen, ns))
                    {
                    }
                    blocks.fetch_add (1, std::memory_order_relaxed);
                    next += period;
                    std::this_thread::sleep_until (next);
                }
            });

    long reactivations = 0;
    bool reactivated = true;
    {
        // The audio threads' CPUs, until they are done.
        const PinnedForScope pinned (cpus);
        const auto end = Clock::now () + std::chrono::milliseconds (1500);
        while (reactivated && Clock::now () < end)
        {
            ProcessorHarness& other = reactivations % 2 ? otherB : otherA;
            reactivated = other.activate (false) == kResultOk &&
                          other.setup (48000.0, kFrames) == kResultOk && other.activate (true) == kResultOk;
            ++reactivations;
        }
        stop.store (true);
        for (auto& th : audio)
            th.join ();
    }

    EXPECT_TRUE (reactivated);
    EXPECT_GT (reactivations, 10);
    EXPECT_GT (blocks.load (), 500);
    EXPECT_LT (worstNs.load (), 50'000'000)
        << "worst process() in ns, " << reactivations << " re-activations";
}

} // namespace
} // namespace tevlo::test::processor
