// The resampling path: host rates the kernel refuses run through a 48 kHz
// instance. The fake kernel doubles its input, so levels, delays and the
// kernel frames of events can be checked exactly.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "support/case_name.h"

namespace tevlo::test::engine
{
namespace
{

// The first host frame whose kernel position is not negative: 16 host
// frames plus 20 kernel frames, rounded up.
int firstAudibleFrame (double rate)
{
    int n = 0;
    while ((n - 16) * 48000.0 < 20.0 * rate)
        ++n;
    return n;
}

class RateAdapterTest : public EngineTest
{
  protected:
    // Sets up at a rate only the 48 kHz instance can serve.
    void convertAt (double rate, int maxBlock)
    {
        if (rate >= 8000.0 && rate <= 384000.0)
            fake::kernel ().acceptsRate = [] (double r) { return r == 48000.0; };
        ASSERT_TRUE (setupAt (rate, maxBlock));
        ASSERT_TRUE (engine->rateConverted ());
    }

    // One block of the two given channels (inCount of them) into outCount
    // outputs prefilled with 7.
    void block (const float* left, const float* right, int frames, int inCount = 2, int outCount = 2)
    {
        out.assign (static_cast<std::size_t> (outCount),
                    std::vector<float> (static_cast<std::size_t> (frames), 7.0f));
        outPtrs.clear ();
        for (auto& ch : out)
            outPtrs.push_back (ch.data ());
        const float* ins[2] = {left, right};
        engine->processBlock (inCount ? ins : nullptr, inCount, outPtrs.data (), outCount, frames);
    }
};

struct ChunkCase
{
    const char* name;
    double rate;
    int frames;
    std::vector<std::uint32_t> first; // kernel chunks of the first block
    std::vector<std::uint32_t> later; // and of every later one
};

class RateAdapterChunks : public RateAdapterTest, public ::testing::WithParamInterface<ChunkCase>
{
};

// Kernel frame k needs host input up to its read position plus 16 frames.
TEST_P (RateAdapterChunks, KernelFramesFollowTheCompleteInput)
{
    const ChunkCase& c = GetParam ();
    convertAt (c.rate, c.frames);
    const std::vector<float> silence (static_cast<std::size_t> (c.frames), 0.0f);
    for (int b = 0; b < 4; ++b)
    {
        fake::kernel ().clearCalls ();
        block (silence.data (), silence.data (), c.frames);
        ASSERT_FALSE (engine->blockFailed ()) << "block " << b;
        EXPECT_EQ (processedFrameCounts (), b == 0 ? c.first : c.later) << "block " << b;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Table, RateAdapterChunks,
    ::testing::Values (ChunkCase{"Rate96000", 96000.0, 512, {128, 120}, {128, 128}},
                       ChunkCase{
                           "Rate4000", 4000.0, 64, {128, 128, 128, 128, 64}, {128, 128, 128, 128, 128, 128}},
                       ChunkCase{"Rate768000", 768000.0, 512, {31}, {32}}),
    CaseName{});

struct RateCase
{
    const char* name;
    double rate;
    int frames;
};

class RateAdapterSignal : public RateAdapterTest, public ::testing::WithParamInterface<RateCase>
{
};

// Every interpolation row sums to 1 and frames outside the FIFOs repeat
// their neighbours, so a constant comes through exactly from the first
// audible frame on; before it the output is silence.
TEST_P (RateAdapterSignal, ConstantPassesAtUnityFromTheFirstAudibleFrame)
{
    const RateCase& c = GetParam ();
    convertAt (c.rate, c.frames);
    const std::vector<float> left (static_cast<std::size_t> (c.frames), 0.25f);
    const std::vector<float> right (static_cast<std::size_t> (c.frames), -0.125f);
    const int audible = firstAudibleFrame (c.rate);
    for (int b = 0; b < audible / c.frames + 4; ++b)
    {
        block (left.data (), right.data (), c.frames);
        ASSERT_FALSE (engine->blockFailed ());
        for (int i = 0; i < c.frames; ++i)
        {
            const bool silent = b * c.frames + i < audible;
            ASSERT_NEAR (out[0][i], silent ? 0.0f : 0.5f, silent ? 0.0f : 1e-6f)
                << "block " << b << " frame " << i;
            ASSERT_NEAR (out[1][i], silent ? 0.0f : -0.25f, silent ? 0.0f : 1e-6f)
                << "block " << b << " frame " << i;
        }
        EXPECT_EQ (engine->outputSilent (), (b + 1) * c.frames <= audible);
    }
}

// The signal arrives 16 host frames plus 20 kernel frames late: the centre
// of a smooth pulse lies there afterwards. The pulse spans about 128 kernel
// frames, so both sides' short filters pass it whole. Their symmetry holds to
// a small part of a frame at the lower rate (the phase step is 1/1024 frame
// and the window sits half a tap off the sinc's centre).
TEST_P (RateAdapterSignal, PulseArrivesAfterTheSignalDelay)
{
    const RateCase& c = GetParam ();
    convertAt (c.rate, c.frames);
    constexpr int kStart = 40;
    const int width = std::max (16, static_cast<int> (128.0 * c.rate / 48000.0));
    const int reach = 16 + static_cast<int> (16.0 * c.rate / 48000.0);
    const int total = kStart + width + firstAudibleFrame (c.rate) + 2 * reach;
    double moment = 0.0, area = 0.0;
    for (int b = 0; b * c.frames < total; ++b)
    {
        std::vector<float> left (static_cast<std::size_t> (c.frames), 0.0f);
        for (int i = 0; i < c.frames; ++i)
        {
            const int n = b * c.frames + i - kStart;
            if (n > 0 && n < width)
                left[i] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * n / width));
        }
        block (left.data (), nullptr, c.frames);
        for (int i = 0; i < c.frames; ++i)
        {
            moment += static_cast<double> (b * c.frames + i) * out[0][i];
            area += out[0][i];
            ASSERT_EQ (out[1][i], 0.0f);
        }
    }
    EXPECT_NEAR (area, width, 1e-3 * width);
    const double lowerRateFrame = std::max (1.0, c.rate / 48000.0);
    EXPECT_NEAR (moment / area, kStart + width / 2.0 + 16.0 + 20.0 * c.rate / 48000.0, 0.25 * lowerRateFrame);
}

INSTANTIATE_TEST_SUITE_P (Table, RateAdapterSignal,
                          ::testing::Values (RateCase{"Rate44100", 44100.0, 441},
                                             RateCase{"Rate4000", 4000.0, 64},
                                             RateCase{"Rate768000", 768000.0, 512},
                                             RateCase{"Rate2000Block1", 2000.0, 1},
                                             RateCase{"Rate1000000Block7", 1000000.0, 7}),
                          CaseName{});

// At 96 kHz kernel frame k is host frame 2k: an event at host frame h goes
// to kernel frame round(h / 2), in the chunk that holds it.
TEST_F (RateAdapterTest, EventsReachTheKernelFrameOfTheirHostFrame)
{
    convertAt (96000.0, 512);
    const std::vector<float> silence (512, 0.0f);
    engine->pushParamNormalized (kOutputGain, 0.25, 100);
    engine->pushParamNormalized (kOutputGain, 0.375, 101);
    engine->pushParamNormalized (kOutputGain, 0.5, 500); // kernel frame 250: not produced yet
    block (silence.data (), silence.data (), 512);
    EXPECT_EQ (deliveredEvents (), (std::vector<Delivered>{{0, kParam, 50, kOutputGain, gainAt (0.25)},
                                                           {0, kParam, 51, kOutputGain, gainAt (0.375)}}));
    EXPECT_EQ (engine->queuedEventCount (), 1);
    EXPECT_EQ (engine->paramValue (kOutputGain), gainAt (0.375));

    // The kept event stays at host frame 500; the new one in the reused
    // slot is stamped with this block's position (512 + 100).
    fake::kernel ().clearCalls ();
    engine->pushParamNormalized (kOutputGain, 0.75, 100);
    block (silence.data (), silence.data (), 512);
    // The second block's kernel frames start at 248.
    EXPECT_EQ (deliveredEvents (),
               (std::vector<Delivered>{{0, kParam, 250 - 248, kOutputGain, gainAt (0.5)},
                                       {0, kParam, 306 - 248, kOutputGain, gainAt (0.75)}}));
    EXPECT_EQ (engine->queuedEventCount (), 0);
    EXPECT_EQ (engine->paramValue (kOutputGain), gainAt (0.75));
}

TEST_F (RateAdapterTest, RepublishSkipsParametersWithAnEventAtKernelFrameZeroAndNotesGoUnreported)
{
    convertAt (96000.0, 512);
    engine->setParamValue (2, 1000.0);
    engine->setParamValue (kOutputGain, 6.0);
    engine->pushParamNormalized (kOutputGain, 0.25, 0);
    engine->pushNoteOn (60, 0.5, 10, 0, 0);
    engine->pushNoteOff (61, 12, 0, 0);
    const std::vector<float> silence (512, 0.0f);
    block (silence.data (), silence.data (), 512);
    EXPECT_EQ (deliveredEvents (), (std::vector<Delivered>{{0, kParam, 0, 2, 1000.0},
                                                           {0, kParam, 0, kOutputGain, gainAt (0.25)},
                                                           {0, TEVLO_KERNEL_EVENT_NOTE_ON, 5, 60, 0.5},
                                                           {0, TEVLO_KERNEL_EVENT_NOTE_OFF, 6, 61, 0.0}}));
    EXPECT_FALSE (engine->blockFailed ());
    EXPECT_EQ (drained ().count, 0u) << "the kernel refused the notes";
}

TEST_F (RateAdapterTest, MonoInputLeavesTheSecondChannelSilentAndExtraOutputsCarryTheFirst)
{
    convertAt (4000.0, 64);
    const std::vector<float> mono (64, 0.25f);
    for (int b = 0; b < 3; ++b)
        block (mono.data (), nullptr, 64, 1, 3);
    for (int i = 0; i < 64; ++i)
    {
        ASSERT_NEAR (out[0][i], 0.5f, 1e-6f) << i;
        ASSERT_EQ (out[1][i], 0.0f) << i;
        ASSERT_EQ (out[2][i], out[0][i]) << i;
    }
    block (nullptr, nullptr, 64, 0, 2);
    EXPECT_FALSE (engine->blockFailed ());
}

TEST_F (RateAdapterTest, KernelFailureClearsTheBlockAndEveryLaterOneUntilSetup)
{
    convertAt (4000.0, 64);
    const std::vector<float> dc (64, 0.25f);
    block (dc.data (), dc.data (), 64);
    fake::kernel ().clearCalls ();
    fake::kernel ().processStatuses = {0.0, 2.0};
    engine->pushParamNormalized (kOutputGain, 0.5, 60); // beyond this block's kernel frames
    block (dc.data (), dc.data (), 64);
    EXPECT_EQ (processedFrameCounts (), (std::vector<std::uint32_t>{128, 128, 128, 128, 128, 128}))
        << "later chunks still run";
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (out[0][i], 0.0f) << i;
    EXPECT_TRUE (engine->blockFailed ());
    EXPECT_TRUE (engine->outputSilent ());
    EXPECT_TRUE (engine->rateAdapterFailed ());
    EXPECT_EQ (engine->queuedEventCount (), 0);
    EXPECT_EQ (engine->rateAdapter ().hostInputPos, 0u);
    EXPECT_EQ (engine->rateAdapter ().kernelOutputPos, 0u);

    fake::kernel ().clearCalls ();
    block (dc.data (), dc.data (), 64);
    EXPECT_TRUE (engine->blockFailed ());
    EXPECT_TRUE (fake::kernel ().snapshot ().empty ()) << "no kernel entry for a cleared block";
    const tevlo_runtime_diagnostic_ring& log = drained ();
    ASSERT_EQ (log.count, 2u);
    for (std::uint32_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ (log.entries[i].code, 2u);
        EXPECT_EQ (log.entries[i].severity, 2);
        EXPECT_STREQ (log.entries[i].message, "sample-rate adapter failed; output was cleared");
    }

    convertAt (4000.0, 64);
    EXPECT_FALSE (engine->rateAdapterFailed ());
    for (int b = 0; b < 2; ++b)
        block (dc.data (), dc.data (), 64);
    EXPECT_FALSE (engine->blockFailed ());
    EXPECT_NEAR (out[0][10], 0.5f, 1e-6f);
}

// The block-size check of every block comes first, so an oversized block is
// refused as a bad block, and the next one is rendered again.
TEST_F (RateAdapterTest, OversizedBlockIsRefusedWithoutStoppingTheAdapter)
{
    convertAt (4000.0, 64);
    const std::vector<float> dc (65, 0.25f);
    block (dc.data (), dc.data (), 65);
    EXPECT_TRUE (engine->blockFailed ());
    EXPECT_FALSE (engine->rateAdapterFailed ());
    for (int b = 0; b < 2; ++b)
        block (dc.data (), dc.data (), 64);
    EXPECT_FALSE (engine->blockFailed ());
    EXPECT_NEAR (out[0][63], 0.5f, 1e-6f);
    const tevlo_runtime_diagnostic_ring& log = drained ();
    ASSERT_EQ (log.count, 1u);
    EXPECT_EQ (log.entries[0].code, 4u);
}

} // namespace
} // namespace tevlo::test::engine
