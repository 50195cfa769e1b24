// Set-up and lifecycle of the kernel engine against the recording fake.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine_test_support.h"
#include "support/case_name.h"

namespace tevlo::test::engine
{
namespace
{

using fake::Entry;

// The sink and the runtime belong to the process, not to an engine, so the counters must still
// read 1 after a second engine is set up at another rate. The sink has to be installed before the
// runtime starts, or a panic during start-up would have nowhere to go.
TEST_F (EngineTest, RuntimeStartsOncePerProcessWithTheSinkFirst)
{
    ASSERT_TRUE (engine->setup (48000.0, 512));
    KernelEngine second;
    ASSERT_TRUE (second.setup (44100.0, 256));
    EXPECT_EQ (fake::kernel ().sinkInstalls.load (), 1);
    EXPECT_EQ (fake::kernel ().runtimeInits.load (), 1);
    EXPECT_FALSE (fake::kernel ().initBeforeSink);
    EXPECT_NE (fake::kernel ().sink, nullptr);
}

// A first set-up has no earlier instance, so no destroy may appear in the sequence. The instance
// has to be created before its views are asked for.
TEST_F (EngineTest, SetupCreatesMapsAndReleasesTheParkedViewsOnTheMainThread)
{
    ASSERT_TRUE (engine->setup (48000.0, 512));
    EXPECT_TRUE (engine->kernelReady ());
    EXPECT_FALSE (engine->blockFailed ());
    EXPECT_TRUE (engine->outputSilent ());
    EXPECT_FALSE (engine->rateConverted ());
    std::vector<Entry> order;
    std::uint32_t created = 0;
    for (const fake::Call& c : fake::kernel ().snapshot ())
    {
        if (c.entry == Entry::setPanicSink || c.entry == Entry::runtimeInit)
            continue; // only in the first set-up of the process
        order.push_back (c.entry);
        if (c.entry == Entry::create)
        {
            // The instance is created for 128 frames although the host block is 512: the kernel's
            // block size does not follow the host's.
            EXPECT_EQ (c.frame, 128u);
            EXPECT_EQ (c.value, 48000.0);
            // The fake records the new handle as the status of the create call, as a double, so
            // the cast gets it back. A status of 0 means the creation was refused.
            created = static_cast<std::uint32_t> (c.status);
        }
    }
    // Comparing the whole vector also catches an extra, repeated or reordered entry, not just an
    // absent one.
    EXPECT_EQ (order,
               (std::vector<Entry>{Entry::create, Entry::inputView, Entry::outputView, Entry::abiVersion}));
    EXPECT_NE (created, 0u);
    EXPECT_EQ (engine->instanceToken (), created);
}

// Setting up an engine again must give up the old instance first, so one engine never holds two.
// setupAt leaves the fake's call list empty, which is why index 0 is already the first call of the
// second set-up.
TEST_F (EngineTest, SecondSetupDestroysTheFirstInstanceBeforeCreating)
{
    ASSERT_TRUE (setupAt ());
    // The token has to be read here, because the next set-up replaces it.
    const std::uint32_t first = engine->instanceToken ();
    ASSERT_TRUE (engine->setup (96000.0, 1024));
    const auto calls = fake::kernel ().snapshot ();
    ASSERT_GE (calls.size (), 2u);
    EXPECT_EQ (calls[0].entry, Entry::destroy);
    EXPECT_EQ (calls[0].handle, first);
    EXPECT_EQ (calls[1].entry, Entry::create);
    EXPECT_EQ (calls[1].value, 96000.0);
    EXPECT_NE (engine->instanceToken (), first); // same slot, next generation
}

// Covers the last step of the lifecycle: an engine that goes away must hand its instance back
// exactly once.
TEST_F (EngineTest, DestructionDestroysTheInstance)
{
    ASSERT_TRUE (setupAt ());
    // Read before the reset, since the engine cannot be asked afterwards.
    const std::uint32_t handle = engine->instanceToken ();
    engine.reset ();
    const auto destroyed = fake::kernel ().callsOf (Entry::destroy);
    ASSERT_EQ (destroyed.size (), 1u);
    EXPECT_EQ (destroyed[0].handle, handle);
    // For destroy, 0 is the expected result, unlike create, where 0 stands for a refusal.
    EXPECT_EQ (destroyed[0].status, 0.0);
}

// One row of the table below: a host rate, the fraction num / den it must become, and the FIFO
// capacity that follows from the rate and maxBlock. For example, 44100.5 becomes 88201 / 2.
struct Fraction
{
    const char* name;
    double rate;
    std::uint64_t num;
    std::uint64_t den;
    int maxBlock;
    // Counted in frames. Each FIFO vector must hold twice as many samples.
    std::uint64_t capacity;
};

using tevlo::test::PrintTo;

class EngineRateFraction : public EngineTest, public ::testing::WithParamInterface<Fraction>
{
};

// Runs each row through a real set-up and compares the stored fraction, block size and FIFO sizes
// exactly, without tolerances. At 8000 Hz with 512-frame blocks, the capacity is 512 x 6 + 64 =
// 3136, which beats 3 x 512 + 8 = 1544; at 44100 Hz, 558 + 64 = 622 loses to 1544.
TEST_P (EngineRateFraction, HostRateBecomesAnExactFractionAndSizesTheFifos)
{
    const Fraction& f = GetParam ();
    // Without this, a rate the fake refuses would take the 48 kHz fallback, and the tables
    // expected to be empty below would be built.
    fake::kernel ().acceptsRate = [] (double) { return true; };
    ASSERT_TRUE (setupAt (f.rate, f.maxBlock));
    EXPECT_EQ (engine->rateAdapter ().rateNum, f.num);
    EXPECT_EQ (engine->rateAdapter ().rateDen, f.den);
    // The division must give back the host's rate without rounding: 88201 / 2 is 44100.5 exactly.
    EXPECT_EQ (engine->sampleRate (), static_cast<double> (f.num) / static_cast<double> (f.den));
    EXPECT_EQ (engine->maxBlockFrames (), f.maxBlock);
    EXPECT_EQ (engine->rateAdapter ().capacity, f.capacity);
    EXPECT_EQ (engine->rateAdapter ().inputFifo.size (), 2 * f.capacity);
    EXPECT_EQ (engine->rateAdapter ().outputFifo.size (), 2 * f.capacity);
    // The kernel takes every rate here: no interpolation table is built.
    EXPECT_TRUE (engine->rateAdapter ().inputTable.empty ());
    EXPECT_TRUE (engine->rateAdapter ().outputTable.empty ());
}

// Capacity = max(ceil(block x 48000 / rate) + 64, 3 x block + 8).
INSTANTIATE_TEST_SUITE_P (Table, EngineRateFraction,
                          ::testing::Values (Fraction{"Rate44100", 44100.0, 44100, 1, 512, 1544},
                                             Fraction{"Rate48000", 48000.0, 48000, 1, 512, 1544},
                                             Fraction{"HalfHertzStep", 44100.5, 88201, 2, 512, 1544},
                                             Fraction{"Rate8000", 8000.0, 8000, 1, 512, 3136},
                                             Fraction{"HalfHertz", 0.5, 1, 2, 4, 384064},
                                             Fraction{"Rate1000LargestBlock", 1000.0, 1000, 1, 16384, 786496},
                                             Fraction{"Rate96000LargestBlock", 96000.0, 96000, 1, 16384,
                                                      49160},
                                             Fraction{"Fastest", 4000000.0, 4000000, 1, 1, 65}),
                          CaseName{});

// One host format that set-up must refuse, with the exact text it must print, line ends included.
struct Rejected
{
    const char* name;
    double rate;
    int maxBlock;
    const char* stderrText;
};

class EngineRejectedFormat : public EngineTest, public ::testing::WithParamInterface<Rejected>
{
};

// A refused format must leave the old instance, rate and block size as they were, yet the engine
// stops being ready. The valid set-up at the start provides the known values to compare against.
TEST_P (EngineRejectedFormat, IsLoggedPrintedAndKeepsTheOldInstance)
{
    const Rejected& r = GetParam ();
    ASSERT_TRUE (setupAt (48000.0, 512));
    const std::uint32_t handle = engine->instanceToken ();

    ::testing::internal::CaptureStderr ();
    // The capture covers this call alone, so output from the valid set-up cannot mix with the
    // expected text.
    EXPECT_FALSE (engine->setup (r.rate, r.maxBlock));
    EXPECT_EQ (::testing::internal::GetCapturedStderr (), r.stderrText);

    EXPECT_FALSE (engine->kernelReady ());
    EXPECT_EQ (engine->instanceToken (), handle);
    EXPECT_TRUE (fake::kernel ().snapshot ().empty ()) << "no kernel entry on a rejected format";
    // Still the rate of the earlier set-up: the format is checked before anything is stored. This
    // differs from the FIFO limit test below, where the new rate has already been taken over.
    EXPECT_EQ (engine->rateAdapter ().rateNum, 48000u);
    EXPECT_EQ (engine->sampleRate (), 48000.0);
    EXPECT_EQ (engine->maxBlockFrames (), 512);
    const auto& log = engine->diagnosticLog ();
    // One entry even for the block above the ceiling, whose second line goes to stderr only.
    ASSERT_EQ (log.count, 1u);
    EXPECT_EQ (log.entries[0].code, 14u);
    EXPECT_EQ (log.entries[0].severity, 2);
    EXPECT_EQ (log.entries[0].phase, 5);
    EXPECT_STREQ (log.entries[0].message, "host processing configuration is invalid");
    // The refused rate and block size are not in the log entry; only the stderr line carries them.
    EXPECT_STREQ (log.entries[0].detail, "");
}

// This has to stay a macro that expands to a string literal, because the table joins it to the
// literal before it, which a constant could not do.
#define CEILING_LINE                                                                                         \
    "tevlo-plugin-shell: maxBlockFrames exceeds the 16384-frame ceiling; render long fixtures as a LOOP of " \
    "<=16384-frame blocks rather than declaring the whole fixture as one block\n"

// The cases sit on both sides of the accepted range: 4000001 is one above the fastest rate
// accepted earlier, and 16385 one above the largest block. NaN needs its own row because every
// ordered comparison with it is false, so a plain test for too small or too large would let it
// through. The rate is printed with nine significant digits: 44100.123456789 becomes 44100.1235.
INSTANTIATE_TEST_SUITE_P (
    Table, EngineRejectedFormat,
    ::testing::Values (
        Rejected{"TooSlow", 0.0000005, 512,
                 "tevlo-plugin-shell: rejected host format (sampleRate=5e-07, maxBlockFrames=512)\n"},
        Rejected{"TooFast", 4000001.0, 512,
                 "tevlo-plugin-shell: rejected host format (sampleRate=4000001, maxBlockFrames=512)\n"},
        Rejected{"Zero", 0.0, 512,
                 "tevlo-plugin-shell: rejected host format (sampleRate=0, maxBlockFrames=512)\n"},
        Rejected{"Negative", -48000.0, 512,
                 "tevlo-plugin-shell: rejected host format (sampleRate=-48000, maxBlockFrames=512)\n"},
        Rejected{"NaN", std::numeric_limits<double>::quiet_NaN (), 512,
                 "tevlo-plugin-shell: rejected host format (sampleRate=nan, maxBlockFrames=512)\n"},
        Rejected{"Infinity", std::numeric_limits<double>::infinity (), 512,
                 "tevlo-plugin-shell: rejected host format (sampleRate=inf, maxBlockFrames=512)\n"},
        Rejected{"FractionalRate", 44100.123456789, 0,
                 "tevlo-plugin-shell: rejected host format (sampleRate=44100.1235, maxBlockFrames=0)\n"},
        Rejected{"NegativeBlock", 48000.0, -1,
                 "tevlo-plugin-shell: rejected host format (sampleRate=48000, maxBlockFrames=-1)\n"},
        Rejected{"AboveCeiling", 48000.0, 16385,
                 "tevlo-plugin-shell: rejected host format (sampleRate=48000, "
                 "maxBlockFrames=16385)\n" CEILING_LINE}),
    CaseName{});

// The tables are built only for the resampling path, once per host rate,
// with the same values however often the host sets up.
TEST_F (EngineTest, InterpolationTablesAreBuiltOnlyWhenTheRateIsConverted)
{
    // Only 48000 is accepted, so 44100 and 96000 below are forced through the conversion.
    fake::kernel ().acceptsRate = [] (double r) { return r == 48000.0; };
    ASSERT_TRUE (setupAt (48000.0, 512));
    EXPECT_TRUE (engine->rateAdapter ().inputTable.empty ());
    ASSERT_TRUE (setupAt (44100.0, 512));
    ASSERT_TRUE (engine->rateConverted ());
    // A copy, not a reference: the later set-ups change the engine's table, and a reference would
    // end up being compared with itself.
    const std::vector<float> first = engine->rateAdapter ().inputTable;
    // 1024 phases between two frames, with 32 taps for each.
    ASSERT_EQ (first.size (), 1024u * 32u);
    ASSERT_TRUE (setupAt (96000.0, 512));
    // The table depends on the host rate, so going to 96000 and back makes the last comparison
    // meaningful.
    EXPECT_NE (engine->rateAdapter ().inputTable, first);
    ASSERT_TRUE (setupAt (44100.0, 512));
    EXPECT_EQ (engine->rateAdapter ().inputTable, first);
}

// Checks the values in the tables at a host rate twice the kernel's, where the input side has to
// limit the band and the output side does not.
TEST_F (EngineTest, InterpolationTablesKeepAConstantAndLowPassTheFasterSide)
{
    fake::kernel ().acceptsRate = [] (double r) { return r == 48000.0; };
    ASSERT_TRUE (setupAt (96000.0, 512));
    const RateAdapter& a = engine->rateAdapter ();
    ASSERT_EQ (a.inputTable.size (), 1024u * 32u);
    ASSERT_EQ (a.outputTable.size (), 1024u * 32u);
    for (const std::vector<float>* table : {&a.inputTable, &a.outputTable})
        for (int phase = 0; phase < 1024; ++phase)
        {
            // The taps of one phase lie side by side, so phase p starts at index p x 32.
            const float* row = table->data () + phase * 32;
            double sum = 0.0;
            for (int tap = 0; tap < 32; ++tap)
                sum += row[tap];
            // A row that sums to 1 passes a constant signal at its own level, whatever the phase.
            ASSERT_NEAR (sum, 1.0, 1e-6) << phase;
            ASSERT_EQ (row[0], 0.0f) << phase;
            ASSERT_EQ (row[31], 0.0f) << phase;
        }
    // Kernel to host at a higher host rate: no band limit, so a read at a
    // whole frame takes that frame alone.
    for (int tap = 0; tap < 32; ++tap)
        EXPECT_NEAR (a.outputTable[tap], tap == 15 ? 1.0 : 0.0, 1e-6) << tap;
    // Host to kernel halves the band: the neighbours of a whole frame count.
    EXPECT_LT (a.inputTable[15], 0.6f);
    // A sinc at half the band has about 0.5 at its centre and 0.32 one frame away, so these loose
    // bounds tell it from the unlimited row, which has 1 and 0 there.
    EXPECT_GT (a.inputTable[14], 0.2f);
    // Half-way between frames the taps mirror each other.
    for (int tap = 0; tap < 16; ++tap)
        EXPECT_FLOAT_EQ (a.inputTable[512 * 32 + tap], a.inputTable[512 * 32 + 31 - tap]) << tap;
}

// The other side of the AboveCeiling case: 16384 itself is still allowed.
TEST_F (EngineTest, CeilingBlockIsAccepted)
{
    EXPECT_TRUE (setupAt (48000.0, 16384));
}

// Rate and block size each pass the format check, but together they need 16384 x 48000 + 64 =
// 786432064 frames of FIFO. That refusal shares code 14 with a bad format, so only the message
// tells them apart.
TEST_F (EngineTest, FifoAboveTheLimitIsLoggedWithoutAStderrLine)
{
    ASSERT_TRUE (setupAt (48000.0, 512));
    const std::uint32_t handle = engine->instanceToken ();
    ::testing::internal::CaptureStderr ();
    EXPECT_FALSE (engine->setup (1.0, 16384));
    EXPECT_EQ (::testing::internal::GetCapturedStderr (), "");
    EXPECT_FALSE (engine->kernelReady ());
    // The old instance stays alive although the engine no longer counts as ready.
    EXPECT_EQ (engine->instanceToken (), handle);
    EXPECT_TRUE (fake::kernel ().snapshot ().empty ());
    // The fraction and block size are stored before the capacity test.
    EXPECT_EQ (engine->rateAdapter ().rateNum, 1u);
    EXPECT_EQ (engine->maxBlockFrames (), 16384);
    const auto& log = engine->diagnosticLog ();
    ASSERT_EQ (log.count, 1u);
    EXPECT_EQ (log.entries[0].code, 14u);
    EXPECT_EQ (log.entries[0].severity, 2);
    EXPECT_STREQ (log.entries[0].message, "host rate requires unsupported SRC FIFO capacity");
    // Blocks are refused until a set-up succeeds.
    run (64);
    // The instance still exists, so the refusal comes from the failed set-up and not from a zero
    // handle.
    EXPECT_TRUE (engine->blockFailed ());
}

// A rate the kernel refuses is not an error: set-up creates a second time at 48000 and converts
// between the two rates.
TEST_F (EngineTest, KernelRefusingTheHostRateFallsBackTo48k)
{
    fake::kernel ().acceptsRate = [] (double r) { return r == 48000.0; };
    ASSERT_TRUE (engine->setup (500000.0, 512));
    const auto creates = fake::kernel ().callsOf (Entry::create);
    ASSERT_EQ (creates.size (), 2u);
    EXPECT_EQ (creates[0].value, 500000.0);
    EXPECT_EQ (creates[0].status, 0.0);
    EXPECT_EQ (creates[1].value, 48000.0);
    EXPECT_TRUE (engine->kernelReady ());
    EXPECT_TRUE (engine->rateConverted ());
    // The engine goes on reporting the host's rate, not the 48000 its kernel runs at.
    EXPECT_EQ (engine->sampleRate (), 500000.0);

    // The conversion flag must not stick once the host picks a rate the kernel takes.
    ASSERT_TRUE (engine->setup (48000.0, 512));
    EXPECT_FALSE (engine->rateConverted ());
}

// When no instance can be had at all, set-up logs the cause first and the outcome second, and
// leaves the token at 0.
TEST_F (EngineTest, BothCreationsFailing)
{
    fake::kernel ().acceptsRate = [] (double) { return false; };
    ::testing::internal::CaptureStderr ();
    EXPECT_FALSE (engine->setup (48000.0, 512));
    EXPECT_EQ (::testing::internal::GetCapturedStderr (),
               "tevlo-plugin-shell: kernel setup failed at 48000 Hz\n");
    EXPECT_EQ (engine->instanceToken (), 0u);
    EXPECT_FALSE (engine->rateConverted ());
    const auto& log = engine->diagnosticLog ();
    ASSERT_EQ (log.count, 2u);
    EXPECT_EQ (log.entries[0].code, 1u);
    EXPECT_EQ (log.entries[0].severity, 3);
    EXPECT_EQ (log.entries[0].phase, 5);
    EXPECT_STREQ (log.entries[0].message, "product kernel instance creation failed");
    EXPECT_EQ (log.entries[1].code, 15u);
    EXPECT_EQ (log.entries[1].severity, 3);
    EXPECT_STREQ (log.entries[1].message, "kernel runtime is unavailable after setup");
    // The first error must point at the failed creation, not at the follow-up entry that it led
    // to.
    EXPECT_EQ (log.firstErrorSequence, log.entries[0].sequence);
    // With no instance there is no handle to ask views for.
    EXPECT_TRUE (fake::kernel ().callsOf (Entry::inputView).empty ());
}

// A way for the fake to hand out views the engine cannot use, although the creation itself
// succeeds.
struct ViewFault
{
    const char* name;
    std::size_t count;
    bool null;
};

class EngineUnusableViews : public EngineTest, public ::testing::WithParamInterface<ViewFault>
{
};

// Here the instance exists but its views are unusable. Set-up fails without destroying it, blocks
// are refused, and the next set-up must clean it up.
TEST_P (EngineUnusableViews, FailSetupButKeepTheInstanceForTheNextSetup)
{
    fake::kernel ().viewCount = GetParam ().count;
    fake::kernel ().nullViews = GetParam ().null;
    ::testing::internal::CaptureStderr ();
    EXPECT_FALSE (engine->setup (44100.0, 512));
    EXPECT_EQ (::testing::internal::GetCapturedStderr (),
               "tevlo-plugin-shell: kernel setup failed at 44100 Hz\n");
    const std::uint32_t kept = engine->instanceToken ();
    EXPECT_NE (kept, 0u);
    EXPECT_TRUE (fake::kernel ().callsOf (Entry::destroy).empty ());
    const auto& log = engine->diagnosticLog ();
    // Only the outcome entry is expected, because the creation did not fail.
    ASSERT_EQ (log.count, 1u);
    EXPECT_EQ (log.entries[0].code, 15u);

    run (64);
    EXPECT_TRUE (engine->blockFailed ());
    // No block may reach the kernel through a missing or short view.
    EXPECT_TRUE (fake::kernel ().callsOf (Entry::process).empty ());

    // Brings back usable views; otherwise the next set-up would fail in the same way.
    fake::kernel ().resetBehaviour ();
    fake::kernel ().clearCalls ();
    ASSERT_TRUE (engine->setup (44100.0, 512));
    const auto destroyed = fake::kernel ().callsOf (Entry::destroy);
    ASSERT_EQ (destroyed.size (), 1u);
    // The handle kept from the failed set-up is the one released, so the instance is not leaked.
    EXPECT_EQ (destroyed[0].handle, kept);
}

// The short case is one below 256, which is two channels of 128 frames. The null case has the full
// count, so only the pointer is at fault.
INSTANTIATE_TEST_SUITE_P (Table, EngineUnusableViews,
                          ::testing::Values (ViewFault{"Short", 255, false}, ViewFault{"Null", 256, true}),
                          CaseName{});

// Parameter values, variation and log outlive a set-up, while events still queued are dropped.
TEST_F (EngineTest, SetupKeepsValuesLogAndVariationButResetsTheQueue)
{
    ASSERT_TRUE (setupAt ());
    engine->setParamValue (30, 6.0);
    engine->setVariation (3);
    engine->recordDiagnostic (DiagnosticCode::eventRejected, 0, 7, "kept", "");
    engine->pushParamNormalized (2, 0.5, 10);
    // Makes sure there is an event to lose, or the empty queue below would prove nothing.
    ASSERT_EQ (engine->queuedEventCount (), 1);
    ASSERT_TRUE (engine->setup (48000.0, 256));
    EXPECT_EQ (engine->queuedEventCount (), 0);
    EXPECT_EQ (engine->paramValue (30), 6.0);
    EXPECT_EQ (engine->variation (), 3);
    // Still the one entry recorded above: a successful set-up neither clears the log nor adds to
    // it.
    EXPECT_EQ (engine->diagnosticLog ().count, 1u);
}

// Calls the installed sink directly, as the kernel would on a panic, and checks both the printed
// line and the flag.
TEST_F (EngineTest, PanicSinkPrintsTheRecordAndMarksTheProcessTrapped)
{
    // Guarantees an installed sink even when this test runs alone.
    ASSERT_TRUE (engine->setup (48000.0, 512));
    ASSERT_NE (fake::kernel ().sink, nullptr);
    // The control bytes must come out unchanged, as the expected text repeats the record whole. A
    // hex escape swallows all hex digits after it, so text that starts with 0-9 or a-f needs a
    // separate literal.
    const std::string record = std::string ("\x01kavric: out of memory\x1fKV4013\x1f") +
                               "kvpr_tevlo_parametric_eq_e7710c60c2d2_process";
    ::testing::internal::CaptureStderr ();
    fake::kernel ().sink (fake::kernel ().sinkContext, reinterpret_cast<const std::uint8_t*> (record.data ()),
                          record.size (), 0);
    EXPECT_EQ (::testing::internal::GetCapturedStderr (),
               "tevlo-plugin-shell: kavric trap: " + record + "\n");
    // A static query: the mark belongs to the process, not to this engine.
    EXPECT_TRUE (KernelEngine::kernelTrapped ());
}

} // namespace
} // namespace tevlo::test::engine
