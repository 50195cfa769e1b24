// Events, block processing and the audio-to-main diagnostic path of the
// kernel engine, observed through the recording fake kernel.
#include <cmath>
#include <string>

#include "diagnostics/runtime_health.h"
#include "engine_test_support.h"
#include "support/case_name.h"

namespace tevlo::test::engine
{
namespace
{

using fake::Entry;

// Pushes events and runs blocks through an engine whose fake kernel records the calls, then checks
// what arrived, what the output holds and what was logged. SetUp starts an instance at 48 kHz with
// blocks of up to 512 frames and runs one block, so each EngineEvents test begins with no pending
// republish and an empty call list. Blocks are split into chunks of up to 128 frames, so an offset
// becomes a chunk index plus a frame inside it. Failures post diagnostics during the block, and
// these enter the log when they are drained.
class EngineEvents : public EngineTest
{
  protected:
    void SetUp () override
    {
        EngineTest::SetUp ();
        ASSERT_TRUE (setupAt (48000.0, 512));
        run (128); // takes the dirty flag that set-up raised; nothing differs yet
        fake::kernel ().clearCalls ();
    }
};

// Offset 130 becomes chunk 1, frame 2, and 255 becomes chunk 1, frame 127. The two changes at
// offset 5 must keep their push order, 0.25 then 0.75, or the wrong value would stay in force. For
// parameter 2, 0.0 gives 20.0 and 0.5 gives 10010.0.
TEST_F (EngineEvents, EventsReachTheKernelAtTheirChunkAndFrameInQueueOrder)
{
    // Pushed out of order on purpose: the engine sorts stably by offset.
    engine->pushParamNormalized (kOutputGain, 0.625, 130);
    engine->pushParamNormalized (kOutputGain, 0.25, 5);
    engine->pushParamNormalized (kOutputGain, 0.75, 5);
    engine->pushParamNormalized (2, 0.5, 255);
    engine->pushParamNormalized (2, 0.0, 128);
    run (256);
    EXPECT_EQ (deliveredEvents (), (std::vector<Delivered>{
                                       {0, kParam, 5, kOutputGain, gainAt (0.25)},
                                       {0, kParam, 5, kOutputGain, gainAt (0.75)},
                                       {1, kParam, 0, 2, 20.0},
                                       {1, kParam, 2, kOutputGain, gainAt (0.625)},
                                       {1, kParam, 127, 2, 10010.0},
                                   }));
    EXPECT_EQ (processedFrameCounts (), (std::vector<std::uint32_t>{128, 128}));
    EXPECT_EQ (engine->paramValue (kOutputGain), gainAt (0.625));
    EXPECT_EQ (engine->paramValue (2), 10010.0);
    EXPECT_EQ (engine->queuedEventCount (), 0);
    EXPECT_FALSE (engine->blockFailed ());
}

// A block of 299 frames accepts offsets 0 to 298, so -1, 299 and 300 are discarded rather than
// clamped or held for a later block. They do not touch the stored value either, which comes from
// the change at 7.
TEST_F (EngineEvents, OffsetsOutsideTheBlockAreDropped)
{
    engine->pushParamNormalized (kOutputGain, 0.25, -1);
    engine->pushParamNormalized (kOutputGain, 0.75, 300);
    engine->pushParamNormalized (kOutputGain, 1.0, 299);
    engine->pushParamNormalized (kOutputGain, 0.625, 7);
    run (299);
    EXPECT_EQ (deliveredEvents (), (std::vector<Delivered>{{0, kParam, 7, kOutputGain, gainAt (0.625)}}));
    EXPECT_EQ (processedFrameCounts (), (std::vector<std::uint32_t>{128, 128, 43}));
    EXPECT_EQ (engine->queuedEventCount (), 0);
    EXPECT_EQ (engine->paramValue (kOutputGain), gainAt (0.625));
}

TEST_F (EngineEvents, ParameterIdsOutsideTheTableAreRefusedAtThePush)
{
    EXPECT_FALSE (engine->pushParamNormalized (31, 0.5, 0));
    EXPECT_TRUE (engine->pushParamNormalized (30, 0.5, 0));
    EXPECT_EQ (engine->queuedEventCount (), 1);
}

// Parameter changes and notes share one queue, so once 2048 changes are waiting a note is refused
// as well. A refused push leaves the count unchanged.
TEST_F (EngineEvents, QueueHolds2048Events)
{
    for (int i = 0; i < 2048; ++i)
        ASSERT_TRUE (engine->pushParamNormalized (kOutputGain, 0.5, i % 512));
    EXPECT_FALSE (engine->pushParamNormalized (kOutputGain, 0.5, 0));
    EXPECT_FALSE (engine->pushNoteOn (60, 1.0, 0, 0, 0));
    EXPECT_FALSE (engine->pushNoteOff (60, 0, 0, 0));
    EXPECT_EQ (engine->queuedEventCount (), 2048);
}

TEST_F (EngineEvents, FlushAppliesTheLastValuesAndTheRequeuedChangesArriveAtTheirOffsets)
{
    engine->pushParamNormalized (kOutputGain, 0.25, 20);
    engine->pushParamNormalized (kOutputGain, 0.75, 10);
    engine->processBlock (nullptr, 0, nullptr, 0, 0);
    EXPECT_TRUE (fake::kernel ().snapshot ().empty ()) << "a flush sends nothing to the kernel";
    EXPECT_EQ (engine->queuedEventCount (), 0);
    // Sorted by offset, the change at 20 is the last one.
    EXPECT_EQ (engine->paramValue (kOutputGain), gainAt (0.25));

    // The host's changes are queued again for the next block with frames.
    engine->pushParamNormalized (kOutputGain, 0.25, 20);
    engine->pushParamNormalized (kOutputGain, 0.75, 10);
    run (64);
    EXPECT_EQ (deliveredEvents (), (std::vector<Delivered>{{0, kParam, 10, kOutputGain, gainAt (0.75)},
                                                           {0, kParam, 20, kOutputGain, gainAt (0.25)}}))
        << "no republish: a flush does not mark the values dirty";
}

// setParamValue stores a value without queueing an event, and set-up makes the next block send the
// values that differ from their defaults. Output gain 6.0 is left out because the queued change at
// frame 0 replaces it before a sample is processed. After the second set-up the gain arrives as a
// republished value, since that event had updated the stored one.
TEST_F (EngineEvents, FirstBlockAfterSetupRepublishesChangedValuesExceptThoseAtFrameZero)
{
    engine->setParamValue (2, 1000.0);
    engine->setParamValue (kOutputGain, 6.0);
    engine->setParamValue (13, TEVLO_PARAMS[13].defaultPlain); // unchanged: not sent
    ASSERT_TRUE (setupAt (48000.0, 512));
    engine->pushParamNormalized (kOutputGain, 0.25, 0);
    run (256);
    EXPECT_EQ (deliveredEvents (), (std::vector<Delivered>{{0, kParam, 0, 2, 1000.0},
                                                           {0, kParam, 0, kOutputGain, gainAt (0.25)}}));
    fake::kernel ().clearCalls ();
    run (128);
    EXPECT_TRUE (deliveredEvents ().empty ()) << "the kernel already holds every value";

    // A new instance starts from the defaults again, so everything is re-sent.
    ASSERT_TRUE (setupAt (48000.0, 512));
    run (128);
    EXPECT_EQ (deliveredEvents (), (std::vector<Delivered>{{0, kParam, 0, 2, 1000.0},
                                                           {0, kParam, 0, kOutputGain, gainAt (0.25)}}));
}

// The fake records the refused push too, so the same change shows up twice: at chunk 0, where it
// is answered with 3, and at frame 0 of chunk 1, where it is taken. A refusal made good this way
// is not logged.
TEST_F (EngineEvents, RefusedPushIsRetriedAtTheNextChunk)
{
    engine->setParamValue (kOutputGain, 6.0);
    fake::kernel ().pushRefusals = 1;
    run (256);
    const auto delivered = deliveredEvents ();
    ASSERT_EQ (delivered.size (), 2u);
    EXPECT_EQ (delivered[0], (Delivered{0, kParam, 0, kOutputGain, 6.0}));
    EXPECT_EQ (delivered[1], (Delivered{1, kParam, 0, kOutputGain, 6.0}));
    EXPECT_EQ (engine->diagnosticLog ().count, 0u);
    fake::kernel ().clearCalls ();
    run (128);
    EXPECT_TRUE (deliveredEvents ().empty ());
}

// Out-of-range values are clamped: 1e39, too large for a float, becomes 24.0 and -5.0 becomes
// 20.0. After a NaN the value still reads 24.0. Id 31 is past the table, so the write has no
// effect and the read gives 0.0.
TEST_F (EngineEvents, RestoredValuesAreCheckedBeforeTheyReachTheKernel)
{
    engine->setParamValue (kOutputGain, 1e39);
    EXPECT_EQ (engine->paramValue (kOutputGain), 24.0);
    engine->setParamValue (kOutputGain, std::nan (""));
    EXPECT_EQ (engine->paramValue (kOutputGain), 24.0);
    engine->setParamValue (2, -5.0);
    EXPECT_EQ (engine->paramValue (2), 20.0);
    engine->setParamValue (31, 1.0);
    EXPECT_EQ (engine->paramValue (31), 0.0);
    EXPECT_EQ (engine->paramNormalized (kOutputGain), 1.0);
    EXPECT_EQ (engine->paramNormalized (2), 0.0);
    EXPECT_EQ (engine->paramNormalized (99), 0.0);
    run (128);
    for (const Delivered& d : deliveredEvents ())
        EXPECT_TRUE (std::isfinite (d.value));
    EXPECT_FALSE (engine->blockFailed ());
}

TEST_F (EngineEvents, VariationIsClamped)
{
    EXPECT_EQ (engine->variation (), 16);
    engine->setVariation (25);
    EXPECT_EQ (engine->variation (), 19);
    engine->setVariation (-3);
    EXPECT_EQ (engine->variation (), 0);
}

// 200 frames take two chunks, 128 and 72, so the comparison also covers the copy offset of the
// second chunk.
TEST_F (EngineEvents, StereoInputIsCopiedPlanarAndOutputBack)
{
    run (200);
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_EQ (out[0][i], 2.0f * in[0][i]) << i;
        ASSERT_EQ (out[1][i], 2.0f * in[1][i]) << i;
    }
    EXPECT_FALSE (engine->outputSilent ());
}

TEST_F (EngineEvents, MonoInputFeedsBothKernelChannelsAndExtraOutputsCarryTheLeft)
{
    run (100, 1, 3);
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ (out[0][i], 2.0f * in[0][i]);
        ASSERT_EQ (out[1][i], 2.0f * in[0][i]);
        ASSERT_EQ (out[2][i], 2.0f * in[0][i]);
    }
}

// A null right input is fed as zeros, and a null right output is passed over without shifting the
// others: output 2 still gets the left signal. The 7.0 is what the buffers held before the call,
// so it marks untouched memory.
TEST_F (EngineEvents, NullChannelsAreZerosInAndSkippedOut)
{
    makeBuffers (64, 2, 3);
    inPtrs[1] = nullptr;
    outPtrs[1] = nullptr;
    engine->processBlock (inPtrs.data (), 2, outPtrs.data (), 3, 64);
    for (int i = 0; i < 64; ++i)
    {
        ASSERT_EQ (out[0][i], 2.0f * in[0][i]);
        ASSERT_EQ (out[1][i], 7.0f) << "a null output channel is not written";
        ASSERT_EQ (out[2][i], 2.0f * in[0][i]);
    }
    // No input at all gives silence.
    makeBuffers (64, 0, 2);
    engine->processBlock (nullptr, 0, outPtrs.data (), 2, 64);
    EXPECT_TRUE (engine->outputSilent ());
    EXPECT_EQ (out[0][63], 0.0f);
}

// ---- Refusals, failures and their diagnostics ----

struct LoggedDiagnostic
{
    std::uint32_t code;
    std::uint8_t severity;
    const char* message;
};

// Phase and detail are the same for each entry compared here, so LoggedDiagnostic leaves them out.
// The count is asserted first because a mismatch must return before the loop reads entries that
// were not logged.
void expectLog (const tevlo_runtime_diagnostic_ring& log, const std::vector<LoggedDiagnostic>& expected)
{
    ASSERT_EQ (log.count, expected.size ());
    for (std::size_t i = 0; i < expected.size (); ++i)
    {
        const tevlo_runtime_diagnostic& e = log.entries[i];
        EXPECT_EQ (e.code, expected[i].code) << i;
        EXPECT_EQ (e.severity, expected[i].severity) << i;
        EXPECT_EQ (e.phase, 7) << i;
        EXPECT_STREQ (e.message, expected[i].message) << i;
        EXPECT_STREQ (e.detail, "audio callback") << i;
    }
}

constexpr const char* kCleared = "audio process callback failed; output was cleared";
constexpr const char* kObserved = "runtime diagnostic observed on the audio callback";
constexpr const char* kAdapter = "sample-rate adapter failed; output was cleared";

void expectCleared (const std::vector<std::vector<float>>& out, int frames)
{
    for (const auto& ch : out)
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (ch[i], 0.0f) << i;
}

// Uses the plain EngineTest fixture, so no set-up has run. That gives severity 3, against 2 for a
// refused or failed block on a running instance. The queue is emptied even though nothing could be
// delivered.
TEST_F (EngineTest, BlockWithoutAnInstanceIsClearedAndReportedFatal)
{
    engine->pushParamNormalized (kOutputGain, 0.5, 0);
    run (64);
    expectCleared (out, 64);
    EXPECT_TRUE (engine->blockFailed ());
    EXPECT_TRUE (engine->outputSilent ());
    EXPECT_EQ (engine->queuedEventCount (), 0);
    EXPECT_TRUE (fake::kernel ().snapshot ().empty ());
    EXPECT_TRUE (engine->realtimeDiagnosticsPending ());
    expectLog (drained (), {{4, 3, kCleared}});
    EXPECT_FALSE (engine->realtimeDiagnosticsPending ());
}

struct BadBlock
{
    const char* name;
    int frames;
    int outCount;
    bool nullOut;
};

using tevlo::test::PrintTo;

class EngineRefusedBlock : public EngineEvents, public ::testing::WithParamInterface<BadBlock>
{
};

// The queued change is discarded with the block. Output is cleared when there are channels to
// write; with a null pointer array or a channel count of 0, the buffers keep their initial 7.0.
TEST_P (EngineRefusedBlock, IsClearedAndReportedAsAnError)
{
    const BadBlock& b = GetParam ();
    engine->pushParamNormalized (kOutputGain, 0.5, 0);
    makeBuffers (b.frames, 2, 2);
    engine->processBlock (inPtrs.data (), 2, b.nullOut ? nullptr : outPtrs.data (), b.outCount, b.frames);
    EXPECT_TRUE (engine->blockFailed ());
    EXPECT_TRUE (engine->outputSilent ());
    EXPECT_EQ (engine->queuedEventCount (), 0);
    EXPECT_TRUE (fake::kernel ().snapshot ().empty ());
    if (!b.nullOut && b.outCount > 0)
        expectCleared (out, b.frames);
    else
        EXPECT_EQ (out[0][0], 7.0f);
    expectLog (drained (), {{4, 2, kCleared}});
}

// 513 is one frame above the limit given at set-up. The other two rows have a valid length, so the
// outputs alone cause the refusal.
INSTANTIATE_TEST_SUITE_P (Table, EngineRefusedBlock,
                          ::testing::Values (BadBlock{"AboveMaxBlock", 513, 2, false},
                                             BadBlock{"NoOutputChannels", 64, 0, false},
                                             BadBlock{"NullOutputs", 64, 2, true}),
                          CaseName{});

// The second process call answers 2.0, so frames 128 to 255 are zeroed while the chunks on both
// sides keep their doubled input. One failed chunk marks the block as failed but not as silent,
// and the next successful block lowers the mark.
TEST_F (EngineEvents, FailedChunkIsClearedAndLaterChunksStillRun)
{
    fake::kernel ().processStatuses = {0.0, 2.0, 0.0};
    run (300);
    EXPECT_EQ (processedFrameCounts (), (std::vector<std::uint32_t>{128, 128, 44}));
    for (int i = 0; i < 300; ++i)
    {
        const bool failedChunk = i >= 128 && i < 256;
        ASSERT_EQ (out[0][i], failedChunk ? 0.0f : 2.0f * in[0][i]) << i;
        ASSERT_EQ (out[1][i], failedChunk ? 0.0f : 2.0f * in[1][i]) << i;
    }
    EXPECT_TRUE (engine->blockFailed ());
    EXPECT_FALSE (engine->outputSilent ());
    expectLog (drained (), {{4, 2, kCleared}});
    run (64);
    EXPECT_FALSE (engine->blockFailed ());
}

// A converted path whose kernel fails stays cleared, without kernel entries,
// until the next set-up.
TEST_F (EngineTest, HostRateOnlyThe48kKernelTakesIsClearedAsAnAdapterFailureUntilSetup)
{
    // Accepting 48000 alone makes set-up at 44100 go through the rate adapter instead of running
    // the kernel at the host rate.
    fake::kernel ().acceptsRate = [] (double r) { return r == 48000.0; };
    ASSERT_TRUE (setupAt (44100.0, 512));
    fake::kernel ().processStatuses = {2.0};
    ASSERT_TRUE (engine->rateConverted ());
    engine->pushParamNormalized (kOutputGain, 0.5, 0);
    run (256);
    expectCleared (out, 256);
    EXPECT_TRUE (engine->blockFailed ());
    EXPECT_TRUE (engine->outputSilent ());
    EXPECT_TRUE (engine->rateAdapterFailed ());
    EXPECT_EQ (engine->queuedEventCount (), 0);
    fake::kernel ().clearCalls ();
    run (64);
    expectCleared (out, 64);
    EXPECT_TRUE (fake::kernel ().snapshot ().empty ()) << "no kernel entry for a cleared block";
    expectLog (drained (), {{2, 2, kAdapter}, {2, 2, kAdapter}});

    // The default switches accept 44100 directly, so this set-up needs no conversion and also ends
    // the adapter's failed state.
    fake::kernel ().resetBehaviour ();
    ASSERT_TRUE (setupAt (44100.0, 512));
    EXPECT_FALSE (engine->rateConverted ());
    EXPECT_FALSE (engine->rateAdapterFailed ());
    run (64);
    EXPECT_FALSE (engine->blockFailed ());
    EXPECT_EQ (out[0][10], 2.0f * in[0][10]);
}

TEST_F (EngineEvents, NonFiniteHostValuesAreIgnoredAtThePush)
{
    EXPECT_FALSE (engine->pushParamNormalized (kOutputGain, std::nan (""), 3));
    EXPECT_FALSE (engine->pushParamNormalized (kOutputGain, -INFINITY, 3));
    EXPECT_EQ (engine->queuedEventCount (), 0);
    run (64);
    EXPECT_TRUE (deliveredEvents ().empty ());
    EXPECT_EQ (engine->paramValue (kOutputGain), 0.0);
}

// Offset 140 puts the note-off at chunk 1, frame 12. Both notes reach the kernel and are rejected,
// which gives one entry each without failing the block. A controller number or value of 128 is
// refused at the push, while 7 with 100 is accepted.
TEST_F (EngineEvents, RejectedNotesAreReportedAsCode22)
{
    fake::kernel ().clearCalls ();
    EXPECT_TRUE (engine->pushNoteOn (60, 0.5, 3, 0, 0x13));
    EXPECT_TRUE (engine->pushNoteOff (62, 140, 0, 1));
    EXPECT_TRUE (engine->pushController (7, 100, 4, 0, 0));
    EXPECT_FALSE (engine->pushController (128, 1, 0, 0, 0));
    EXPECT_FALSE (engine->pushController (1, 128, 0, 0, 0));
    run (256);
    EXPECT_EQ (deliveredEvents (), (std::vector<Delivered>{{0, TEVLO_KERNEL_EVENT_NOTE_ON, 3, 60, 0.5},
                                                           {1, TEVLO_KERNEL_EVENT_NOTE_OFF, 12, 62, 0.0}}))
        << "controllers are never sent";
    EXPECT_FALSE (engine->blockFailed ());
    expectLog (drained (), {{22, 2, kObserved}, {22, 2, kObserved}});
}

// Each rejected note posts one diagnostic and the audio-side ring has 32 slots, so the 33rd post
// is counted instead of stored. Draining moves the 32 into the log, then adds one report for the
// overflow.
TEST_F (EngineEvents, ThirtyThirdPostInOneBlockIsCountedAndReportedAsCode25)
{
    for (int i = 0; i < 33; ++i)
        engine->pushNoteOn (60, 1.0, i, 0, 0);
    run (64);
    EXPECT_TRUE (engine->realtimeDiagnosticsPending ());
    const tevlo_runtime_diagnostic_ring& log = drained ();
    EXPECT_FALSE (engine->realtimeDiagnosticsPending ());
    // The 32 slots fill the log, so the code-25 report that follows them
    // takes sequence 33 and is counted as dropped rather than stored.
    ASSERT_EQ (log.count, 32u);
    for (std::uint32_t i = 0; i < 32; ++i)
    {
        ASSERT_EQ (log.entries[i].code, 22u);
        ASSERT_EQ (log.entries[i].sequence, i + 1);
    }
    EXPECT_EQ (log.nextSequence, 34u);
    EXPECT_EQ (log.dropped, 1u);
    EXPECT_EQ (log.firstErrorSequence, 1u);

    // Nothing is left to drain: no second overflow report.
    engine->drainRuntimeDiagnostics ();
    EXPECT_EQ (engine->diagnosticLog ().nextSequence, 34u);
}

// Without an overflow there is no extra report, so the sequences end at 32 and the next one is 33.
TEST_F (EngineEvents, ThirtyTwoPostsFitTheRingExactly)
{
    for (int i = 0; i < 32; ++i)
        engine->pushNoteOn (60, 1.0, i, 0, 0);
    run (64);
    const tevlo_runtime_diagnostic_ring& log = drained ();
    EXPECT_EQ (log.count, 32u);
    EXPECT_EQ (log.dropped, 0u);
    EXPECT_EQ (log.nextSequence, 33u);
}

// 40 rejected notes exceed the 32 slots by 8, yet dropped is 1: the lost posts share a single
// code-25 report, and that report is what the full log turns away.
TEST_F (EngineEvents, OverflowShowsInTheHealthReport)
{
    for (int i = 0; i < 40; ++i)
        engine->pushNoteOn (60, 1.0, i, 0, 0);
    run (64);
    engine->drainRuntimeDiagnostics ();
    EXPECT_EQ (engine->diagnosticLog ().dropped, 1u);
    const std::string report = writeRuntimeHealthJson (
        engine->diagnosticLog (), "m", "0.0.0", engine->sampleRate (), engine->maxBlockFrames (), false);
    EXPECT_NE (report.find ("\"diagnostics.dropped\":1"), std::string::npos);
    EXPECT_NE (report.find ("\"status\":\"failed\""), std::string::npos);
}

} // namespace
} // namespace tevlo::test::engine
