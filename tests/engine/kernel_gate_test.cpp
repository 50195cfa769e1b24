// Kernel entries never overlap: engines on several audio threads process
// while the main thread sets up and destroys other engines.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "processor/kernel_gate.h"

namespace tevlo::test::engine
{
namespace
{

TEST (KernelGateDetector, SeesOverlapsWithoutTheGate)
{
    // The detector must be able to fail: a second thread enters the fake
    // directly while the first is still inside a long entry.
    fake::kernel ().resetBehaviour ();
    fake::kernel ().recordCalls.store (false);
    fake::kernel ().entryDelayNanoseconds = 100'000'000;
    const std::uint64_t before = fake::kernel ().overlaps.load ();
    std::thread first ([] { (void)kvpr_tevlo_parametric_eq_e7710c60c2d2_abi_version (); });
    while (fake::kernel ().inside.load () == 0)
        std::this_thread::yield ();
    (void)kvpr_tevlo_parametric_eq_e7710c60c2d2_abi_version ();
    first.join ();
    EXPECT_EQ (fake::kernel ().overlaps.load (), before + 1);
    fake::kernel ().resetBehaviour ();
}

struct ContentionFigures
{
    long blocks = 0;
    int mismatches = 0;
    std::uint64_t overlaps = 0;
    double worstWaitMicroseconds = 0.0;
};

// Eight engines on eight threads process while the main thread sets up and
// destroys other engines. Paced threads render one 128-frame block per
// 48 kHz period, as a host's audio threads do; unpaced ones never stop, so
// the gate is busy nearly all the time. The run is bounded by counts, not
// time: `setups` set-ups, and at least `minBlocks` blocks on every thread.
ContentionFigures runContention (bool paced, int setups, long minBlocks)
{
    fake::kernel ().resetBehaviour ();
    fake::kernel ().clearCalls ();
    fake::kernel ().recordCalls.store (false);
    fake::kernel ().entryDelayNanoseconds = 1000; // an entry of about a microsecond
    const std::uint64_t overlapsBefore = fake::kernel ().overlaps.load ();
    KernelGate::resetWaitStatistics ();

    constexpr int kThreads = 8;
    constexpr int kFrames = 128;
    const auto period = std::chrono::microseconds (2667);
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::atomic<int> mismatches{0};
    std::atomic<long> blocks[kThreads] = {};
    std::vector<std::thread> audio;
    for (int t = 0; t < kThreads; ++t)
    {
        audio.emplace_back (
            [&, t]
            {
                KernelEngine engine;
                if (!engine.setup (48000.0, kFrames))
                {
                    mismatches.fetch_add (1);
                    blocks[t].store (minBlocks);
                    started.fetch_add (1);
                    return;
                }
                std::vector<float> l (kFrames), r (kFrames), ol (kFrames), orr (kFrames);
                for (int i = 0; i < kFrames; ++i)
                {
                    l[i] = static_cast<float> (t + 1) * 0.01f;
                    r[i] = -static_cast<float> (i) * 0.001f;
                }
                const float* ins[] = {l.data (), r.data ()};
                float* outs[] = {ol.data (), orr.data ()};
                started.fetch_add (1);
                auto next = std::chrono::steady_clock::now ();
                for (int n = 0; !stop.load (std::memory_order_relaxed); ++n)
                {
                    for (int i = 0; i < 8; ++i)
                        engine.pushParamNormalized (static_cast<std::uint32_t> ((n + i) % 31), 0.5,
                                                    (i * 37) % kFrames);
                    engine.processBlock (ins, 2, outs, 2, kFrames);
                    for (int i = 0; i < kFrames; ++i)
                        if (ol[i] != 2.0f * l[i] || orr[i] != 2.0f * r[i])
                        {
                            mismatches.fetch_add (1);
                            break;
                        }
                    blocks[t].fetch_add (1, std::memory_order_relaxed);
                    if (paced)
                    {
                        next += period;
                        std::this_thread::sleep_until (next);
                    }
                }
            });
    }

    while (started.load () < kThreads)
        std::this_thread::yield ();
    for (int i = 0; i < setups; ++i)
    {
        KernelEngine transient;
        if (!transient.setup (i % 2 ? 44100.0 : 96000.0, 512))
            mismatches.fetch_add (1);
    }
    for (const auto& b : blocks)
        while (b.load (std::memory_order_relaxed) < minBlocks)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    stop.store (true);
    for (auto& th : audio)
        th.join ();

    ContentionFigures f;
    for (const auto& b : blocks)
        f.blocks += b.load ();
    f.mismatches = mismatches.load ();
    f.overlaps = fake::kernel ().overlaps.load () - overlapsBefore;
    f.worstWaitMicroseconds = static_cast<double> (KernelGate::worstAudioWaitNanoseconds ()) / 1000.0;
    fake::kernel ().resetBehaviour ();
    return f;
}

TEST (KernelGate, EntriesNeverOverlapWithPacedAudioThreads)
{
    const ContentionFigures f = runContention (true, 40, 100);
    EXPECT_EQ (f.overlaps, 0u);
    EXPECT_EQ (f.mismatches, 0);
    std::printf ("[ figures  ] paced: %ld blocks on 8 threads, 40 set-ups, worst audio wait %.1f us\n",
                 f.blocks, f.worstWaitMicroseconds);
}

TEST (KernelGate, EntriesNeverOverlapWithSaturatingAudioThreads)
{
    // Completing at all shows the main thread is not starved by busy audio
    // threads, nor they by it.
    const ContentionFigures f = runContention (false, 30, 1000);
    EXPECT_EQ (f.overlaps, 0u);
    EXPECT_EQ (f.mismatches, 0);
    std::printf ("[ figures  ] saturating: %ld blocks on 8 threads, 30 set-ups, worst audio wait %.1f us\n",
                 f.blocks, f.worstWaitMicroseconds);
}

} // namespace
} // namespace tevlo::test::engine
