// The audio path's own guarantees, observed through the recording fake
// kernel (which doubles its input): one gate hold per kernel chunk, a stable
// order for dense automation, non-finite input replaced with 0 before the
// kernel and the rate adapter, and a flush that keeps what has not reached
// the kernel yet.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "engine_test_support.h"
#include "processor/kernel_gate.h"
#include "support/case_name.h"

namespace tevlo::test::engine
{
namespace
{

class EngineAudioPath : public EngineTest
{
  protected:
    void start (double rate, int maxBlock)
    {
        fake::kernel ().acceptsRate = [] (double r) { return r == 48000.0; };
        ASSERT_TRUE (setupAt (rate, maxBlock));
        makeBuffers (maxBlock, 2, 2);
        run (maxBlock); // takes the dirty flag that set-up raised
        fake::kernel ().clearCalls ();
    }
};

struct HoldCase
{
    const char* name;
    double rate;
    int frames;
};

class EngineGateHolds : public EngineAudioPath, public ::testing::WithParamInterface<HoldCase>
{
};

// 31 changes and a note in the block: still one hold per process call.
TEST_P (EngineGateHolds, AudioThreadTakesTheGateOncePerKernelChunk)
{
    const HoldCase& c = GetParam ();
    start (c.rate, c.frames);
    for (std::uint32_t id = 0; id < TEVLO_PARAM_COUNT; ++id)
        engine->pushParamNormalized (id, 0.4, static_cast<std::int32_t> ((id * 37) % c.frames));
    engine->pushNoteOn (60, 0.5, 3, 0, 0);
    const std::uint64_t before = KernelGate::audioHoldCount ();
    run (c.frames);
    const std::size_t chunks = processedFrameCounts ().size ();
    ASSERT_GT (chunks, 0u);
    EXPECT_EQ (KernelGate::audioHoldCount () - before, chunks);
    EXPECT_GE (deliveredEvents ().size (), 1u);
}

INSTANTIATE_TEST_SUITE_P (Paths, EngineGateHolds,
                          ::testing::Values (HoldCase{"HostRate512", 48000.0, 512},
                                             HoldCase{"HostRate100", 48000.0, 100},
                                             HoldCase{"Converted96k", 96000.0, 512}),
                          CaseName{});

// A full queue with pairs of equal offsets reaches the kernel in the order a
// stable sort by offset gives.
TEST_F (EngineAudioPath, DenseAutomationKeepsTheStableOrder)
{
    constexpr int kFrames = 16384;
    start (48000.0, kFrames);
    std::vector<std::pair<std::uint32_t, double>> expected;
    for (int i = 0; i < static_cast<int> (KernelEngine::kMaxQueuedEvents); ++i)
    {
        // Each offset twice, far apart in the queue; at most 16 per chunk.
        const std::int32_t offset = ((i * 7919) % 1024) * 16;
        const double normalized = static_cast<double> (i) / 2047.0;
        ASSERT_TRUE (engine->pushParamNormalized (kOutputGain, normalized, offset));
        expected.emplace_back (static_cast<std::uint32_t> (offset), gainAt (normalized));
    }
    std::stable_sort (expected.begin (), expected.end (),
                      [] (const auto& a, const auto& b) { return a.first < b.first; });
    run (kFrames);
    std::vector<std::pair<std::uint32_t, double>> delivered;
    for (const Delivered& d : deliveredEvents ())
    {
        ASSERT_EQ (d.kind, kParam);
        delivered.emplace_back (static_cast<std::uint32_t> (d.chunk) * 128u + d.frame, d.value);
    }
    EXPECT_EQ (delivered, expected);
}

struct NonFiniteCase
{
    const char* name;
    float value;
};

class EngineNonFiniteInput : public EngineAudioPath, public ::testing::WithParamInterface<NonFiniteCase>
{
};

TEST_P (EngineNonFiniteInput, ReachesTheKernelAsZeroAndEveryOtherSampleBitForBit)
{
    start (48000.0, 256);
    makeBuffers (256, 2, 2);
    in[0][3] = GetParam ().value;
    in[1][200] = GetParam ().value;
    const std::vector<std::vector<float>> original = in;
    runBuffers (256);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
        {
            const bool replaced = (c == 0 && i == 3) || (c == 1 && i == 200);
            const float want = replaced ? 0.0f : 2.0f * original[c][i];
            ASSERT_EQ (std::memcmp (&out[c][i], &want, sizeof want), 0) << c << " " << i;
        }
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (in[c].data (), original[c].data (), sizeof (float) * 256), 0)
            << "the host's buffer is left alone";
}

TEST_P (EngineNonFiniteInput, EntersTheRateAdapterFifoAsZero)
{
    start (96000.0, 256);
    makeBuffers (256, 2, 2);
    for (int c = 0; c < 2; ++c)
        std::fill (in[c].begin (), in[c].end (), 0.25f);
    in[0][17] = GetParam ().value;
    runBuffers (256);
    const RateAdapter& a = engine->rateAdapter ();
    for (std::uint64_t i = 0; i < a.inputFill; ++i)
        ASSERT_TRUE (std::isfinite (a.inputFifo[i])) << i;
    for (int block = 0; block < 3; ++block)
    {
        run (256);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (out[c][i])) << block << " " << c << " " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Values, EngineNonFiniteInput,
    ::testing::Values (NonFiniteCase{"QuietNaN", std::numeric_limits<float>::quiet_NaN ()},
                       NonFiniteCase{"NegativeNaN", -std::numeric_limits<float>::quiet_NaN ()},
                       NonFiniteCase{"PlusInfinity", std::numeric_limits<float>::infinity ()},
                       NonFiniteCase{"MinusInfinity", -std::numeric_limits<float>::infinity ()}),
    CaseName{});

// Finite values at the edges of the range pass unchanged: the largest
// float, the smallest denormal and negative zero.
TEST (EngineCopyFiniteSamples, KeepsEveryFiniteBitPattern)
{
    const float samples[] = {std::numeric_limits<float>::max (),
                             -std::numeric_limits<float>::max (),
                             std::numeric_limits<float>::denorm_min (),
                             -0.0f,
                             0.0f,
                             1.0f};
    float copy[std::size (samples)] = {};
    copyFiniteSamples (copy, samples, std::size (samples));
    EXPECT_EQ (std::memcmp (copy, samples, sizeof samples), 0);
}

// A change the resampling path keeps for a kernel frame not yet produced
// survives a flush and reaches the kernel at that frame.
TEST_F (EngineAudioPath, FlushKeepsAChangeTheRateAdapterHasNotDelivered)
{
    start (96000.0, 512);
    engine->pushParamNormalized (kOutputGain, 0.25, 500); // kernel frame 250: not produced yet
    run (512);
    EXPECT_EQ (engine->queuedEventCount (), 1);

    fake::kernel ().clearCalls ();
    engine->pushParamNormalized (2, 0.5, 0); // this flush's own change
    engine->processBlock (nullptr, 0, nullptr, 0, 0);
    EXPECT_TRUE (fake::kernel ().snapshot ().empty ()) << "a flush sends nothing to the kernel";
    EXPECT_EQ (engine->queuedEventCount (), 1);
    EXPECT_EQ (engine->paramValue (kOutputGain), gainAt (0.25));

    fake::kernel ().clearCalls ();
    run (512);
    const std::vector<Delivered> delivered = deliveredEvents ();
    ASSERT_FALSE (delivered.empty ());
    EXPECT_EQ (delivered.back (), (Delivered{0, kParam, 250 - 248, kOutputGain, gainAt (0.25)}));
    EXPECT_EQ (engine->queuedEventCount (), 0);
}

// A flush's own changes are newer than those carried over, whatever their
// offsets: the flush's value is the one that stays.
TEST_F (EngineAudioPath, FlushAppliesCarriedChangesBeforeItsOwn)
{
    start (96000.0, 512);
    engine->pushParamNormalized (kOutputGain, 0.25, 500);
    run (512);
    ASSERT_EQ (engine->queuedEventCount (), 1);
    engine->pushParamNormalized (kOutputGain, 0.75, 0);
    engine->processBlock (nullptr, 0, nullptr, 0, 0);
    EXPECT_EQ (engine->paramValue (kOutputGain), gainAt (0.75));
}

} // namespace
} // namespace tevlo::test::engine
