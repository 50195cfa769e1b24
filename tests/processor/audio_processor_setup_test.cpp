// Buses, sample sizes, set-up and activation, and the host-facts and
// runtime-health reports that follow them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio_processor_harness.h"
#include "diagnostics/host_facts.h"
#include "support/case_name.h"

namespace tevlo::test::processor
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// Puts a freshly built processor through the calls a host makes and checks both the result codes
// and the messages a recording peer has collected. Accepted changes leave a binary facts record,
// which lastFacts decodes from the newest message of that id, while refused set-ups leave a text
// health report instead. Message counts add up over the life of one harness, so the order of calls
// within a test decides the expected numbers. A set-up has to succeed before activation or
// processing can.
tevlo::HostFacts lastFacts (const RecordingPeer& peer)
{
    tevlo::HostFacts facts;
    const ReceivedMessage& m = peer.last ("tevlo.diag.hostFacts");
    // The size is a literal so that a change in the record's layout shows up here, which a
    // comparison with sizeof would let pass. EXPECT is used because the ASSERT macros return
    // without a value and cannot stand in a function that returns one.
    EXPECT_EQ (m.json.size (), 1312u);
    EXPECT_TRUE (tevlo::readHostFactsImage (m.json.data (), m.json.size (), facts));
    return facts;
}

TEST (AudioProcessorBuses, DeclaresOneStereoInputAndOutputAndNoEventBuses)
{
    ProcessorHarness h;
    IComponent* c = h.component ();
    EXPECT_EQ (c->getBusCount (kAudio, kInput), 1);
    EXPECT_EQ (c->getBusCount (kAudio, kOutput), 1);
    EXPECT_EQ (c->getBusCount (kEvent, kInput), 0);
    EXPECT_EQ (c->getBusCount (kEvent, kOutput), 0);
    BusInfo info = {};
    ASSERT_EQ (c->getBusInfo (kAudio, kOutput, 0, info), kResultOk);
    EXPECT_EQ (info.channelCount, 2);
    EXPECT_EQ (info.busType, kMain);
    // Bus names are UTF-16 arrays, so both sides are wrapped in the SDK's String to compare
    // characters with a narrow literal.
    EXPECT_EQ (String (info.name), String ("Stereo Out"));
    ASSERT_EQ (c->getBusInfo (kAudio, kInput, 0, info), kResultOk);
    EXPECT_EQ (String (info.name), String ("Stereo In"));

    // A TUID is a bare byte array without a useful ==, hence the conversion to FUID before
    // comparing.
    TUID cid;
    ASSERT_EQ (c->getControllerClassId (cid), kResultOk);
    EXPECT_EQ (FUID::fromTUID (cid), tevlo::kTevloControllerUID);
}

// One offer of speaker arrangements and the answer expected for it. The bus counts come from the
// vector sizes.
struct Arrangement
{
    const char* name;
    std::vector<SpeakerArrangement> in;
    std::vector<SpeakerArrangement> out;
    // Passes null pointers while the counts still come from the vectors, so the processor is told
    // of one bus per side with nothing behind it.
    bool nullArrays;
    tresult result;
};

class AudioProcessorArrangements : public ::testing::TestWithParam<Arrangement>
{
};

TEST_P (AudioProcessorArrangements, AcceptsOnlyStereoInAndStereoOut)
{
    const Arrangement& a = GetParam ();
    ProcessorHarness h;
    // The SDK call takes non-const pointers and the test parameter is const, so the vectors are
    // copied first.
    std::vector<SpeakerArrangement> in = a.in, out = a.out;
    const tresult result = h.audio ()->setBusArrangements (
        a.nullArrays ? nullptr : in.data (), static_cast<int32> (in.size ()),
        a.nullArrays ? nullptr : out.data (), static_cast<int32> (out.size ()));
    EXPECT_EQ (result, a.result);
    // Accepted changes are reported; refused ones are not.
    EXPECT_EQ (h.peer ().count ("tevlo.diag.hostFacts"), a.result == kResultOk ? 1u : 0u);
}

// Each refused row departs from the accepted first row in one respect: a mono side, a bus too
// many, a bus too few or null pointers. A failing row therefore points at one check.
INSTANTIATE_TEST_SUITE_P (
    Cases, AudioProcessorArrangements,
    ::testing::Values (
        Arrangement{"StereoStereo", {SpeakerArr::kStereo}, {SpeakerArr::kStereo}, false, kResultOk},
        Arrangement{"MonoInStereoOut", {SpeakerArr::kMono}, {SpeakerArr::kStereo}, false, kResultFalse},
        Arrangement{"StereoInMonoOut", {SpeakerArr::kStereo}, {SpeakerArr::kMono}, false, kResultFalse},
        Arrangement{"TwoOutputs",
                    {SpeakerArr::kStereo},
                    {SpeakerArr::kStereo, SpeakerArr::kStereo},
                    false,
                    kResultFalse},
        Arrangement{"NoInput", {}, {SpeakerArr::kStereo}, false, kResultFalse},
        Arrangement{"NullArrays", {SpeakerArr::kStereo}, {SpeakerArr::kStereo}, true, kResultFalse}),
    CaseName{});

TEST (AudioProcessorSampleSize, SixtyFourBitIsRefusedAndItsBlocksUntouched)
{
    ProcessorHarness h;
    EXPECT_EQ (h.audio ()->canProcessSampleSize (kSample32), kResultOk);
    EXPECT_EQ (h.audio ()->canProcessSampleSize (kSample64), kResultFalse);
    // A refused set-up sends no facts, and it does not spoil the instance, since the start that
    // follows works with the same one.
    EXPECT_EQ (h.setup (48000.0, 256, kSample64), kResultFalse);
    EXPECT_EQ (h.peer ().count ("tevlo.diag.hostFacts"), 0u);

    // With a working 32-bit set-up in place, the refusal below comes from the block's own sample
    // size. A block without a usable set-up would be cleared and flagged silent instead.
    h.start (48000.0, 256);
    // The outputs start at 7.0, which neither clearing (0.0) nor copying the input (0.5) would
    // leave behind.
    std::vector<double> in (256, 0.5), out0 (256, 7.0), out1 (256, 7.0);
    double* inPtrs[2] = {in.data (), in.data ()};
    double* outPtrs[2] = {out0.data (), out1.data ()};
    AudioBusBuffers inBus = {}, outBus = {};
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers64 = inPtrs;
    outBus.channelBuffers64 = outPtrs;
    // An arbitrary pattern that differs from the 0 of a normal block and the 3 of a cleared one,
    // so any write to the flags shows.
    outBus.silenceFlags = 0xABCD;
    ProcessData data;
    data.symbolicSampleSize = kSample64;
    data.numSamples = 256;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    EXPECT_EQ (h.process (data), kResultFalse);
    EXPECT_EQ (outBus.silenceFlags, 0xABCDu);
    // ASSERT ends the test at the first changed frame instead of printing up to 256 failures.
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE (out0[i] == 7.0 && out1[i] == 7.0) << "frame " << i;
}

class AudioProcessorHostRates : public ::testing::TestWithParam<double>
{
};

TEST_P (AudioProcessorHostRates, RunsTheKernelAtTheHostRate)
{
    const double rate = GetParam ();
    ProcessorHarness h;
    h.start (rate, 512);
    // Without rate conversion there is no converter delay to report, so the latency has to be zero
    // as well.
    EXPECT_FALSE (h.processor ().engine ().rateConverted ());
    EXPECT_EQ (h.audio ()->getLatencySamples (), 0u);

    const tevlo::HostFacts facts = lastFacts (h.peer ());
    EXPECT_EQ (facts.sampleRate, rate);
    EXPECT_EQ (facts.maxBlockFrames, 512);

    // Built once, outside the loop, so that whatever it carries from block to block advances in
    // step with the processor's own kernel.
    DirectKernel kernel (rate);
    // The 2048 frames are cut into four blocks of 512, with block b starting at b * 512; block 3
    // covers frames 1536 to 2047.
    const std::vector<float> left = noise (512 * 4, 1), right = noise (512 * 4, 2);
    std::vector<float> ref0 (512), ref1 (512);
    for (int b = 0; b < 4; ++b)
    {
        const float* l = left.data () + b * 512;
        const float* r = right.data () + b * 512;
        ASSERT_EQ (h.process (l, r, 512), kResultOk);
        kernel.processBlock (l, r, ref0.data (), ref1.data (), 512);
        // The comparison is bit for bit, without a tolerance, so even a tiny change in the order
        // of arithmetic around the kernel would fail it.
        ASSERT_EQ (std::memcmp (h.out (0), ref0.data (), 512 * sizeof (float)), 0) << "block " << b;
        ASSERT_EQ (std::memcmp (h.out (1), ref1.data (), 512 * sizeof (float)), 0) << "block " << b;
    }
    EXPECT_EQ (h.silenceFlags (), 0u);
}

// Test names may not contain a dot, and to_string of 44100.0 gives "44100.000000"; the cast to int
// leaves "44100".
INSTANTIATE_TEST_SUITE_P (Rates, AudioProcessorHostRates,
                          ::testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const auto& info) { return std::to_string (static_cast<int> (info.param)); });

TEST (AudioProcessorHostFacts, SentAfterSetupActivationAndBusChangesWithTheRecordImage)
{
    ProcessorHarness h;
    ASSERT_EQ (h.component ()->activateBus (kAudio, kInput, 0, true), kResultOk);
    ASSERT_EQ (h.component ()->activateBus (kAudio, kOutput, 0, true), kResultOk);
    ASSERT_EQ (h.setup (96000.0, 333, kSample32, kOffline), kResultOk);
    // One message stands for three calls: activating the two buses before the set-up sends
    // nothing. Activation, deactivation and the arrangement then add one each, up to four.
    EXPECT_EQ (h.peer ().count ("tevlo.diag.hostFacts"), 1u);
    ASSERT_EQ (h.activate (true), kResultOk);
    EXPECT_EQ (h.peer ().count ("tevlo.diag.hostFacts"), 2u);
    ASSERT_EQ (h.activate (false), kResultOk);
    EXPECT_EQ (h.peer ().count ("tevlo.diag.hostFacts"), 3u);
    SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
    ASSERT_EQ (h.audio ()->setBusArrangements (&in, 1, &out, 1), kResultOk);
    EXPECT_EQ (h.peer ().count ("tevlo.diag.hostFacts"), 4u);
    for (const ReceivedMessage& m : h.peer ().messages)
    {
        if (m.id == "tevlo.diag.hostFacts")
        {
            // Braced: the assertion expands to an if/else of its own.
            EXPECT_EQ (m.json.size (), sizeof (tevlo::HostFacts));
        }
    }

    const tevlo::HostFacts facts = lastFacts (h.peer ());
    EXPECT_EQ (facts.sampleRate, 96000.0);
    // 333 is not a power of two, so a rounded block size would be noticed.
    EXPECT_EQ (facts.maxBlockFrames, 333);
    EXPECT_EQ (facts.processMode, 1); // offline
    EXPECT_EQ (facts.sampleSize, 32u);
    // No block has been processed in this test, and -1 says so.
    EXPECT_EQ (facts.lastBlockFrames, -1);
    // ASSERT, because the lines below index the first two buses.
    ASSERT_EQ (facts.busCount, 2u);
    EXPECT_STREQ (facts.buses[0].id, "in0");
    EXPECT_EQ (facts.buses[0].input, 1);
    EXPECT_EQ (facts.buses[0].channels, 2);
    EXPECT_EQ (facts.buses[0].active, 1);
    EXPECT_STREQ (facts.buses[0].layout, "stereo");
    EXPECT_STREQ (facts.buses[1].id, "out0");
    EXPECT_EQ (facts.buses[1].input, 0);

    // The facts sent are the facts kept, byte for byte.
    const ReceivedMessage& m = h.peer ().last ("tevlo.diag.hostFacts");
    // Raw bytes also cover the fields that are not checked one by one above.
    EXPECT_EQ (std::memcmp (m.json.data (), &h.processor ().lastHostFacts (), sizeof (tevlo::HostFacts)), 0);
}

TEST (AudioProcessorHostFacts, ProcessModesAreMappedAndInactiveBusesReported)
{
    ProcessorHarness h;
    ASSERT_EQ (h.component ()->activateBus (kAudio, kInput, 0, true), kResultOk);
    ASSERT_EQ (h.setup (48000.0, 128, kSample32, kPrefetch), kResultOk);
    // The record numbers the modes in its own way. The SDK has realtime 0, prefetch 1 and offline
    // 2, while here prefetch is 2 and offline is 1, so the host's value cannot be passed straight
    // through.
    EXPECT_EQ (lastFacts (h.peer ()).processMode, 2);
    ASSERT_EQ (h.setup (48000.0, 128, kSample32, kRealtime), kResultOk);
    EXPECT_EQ (lastFacts (h.peer ()).processMode, 0);

    // Fixes the starting point, so that the 0 read at the end is known to come from the
    // deactivation.
    ASSERT_EQ (lastFacts (h.peer ()).buses[0].active, 1);
    ASSERT_EQ (h.component ()->activateBus (kAudio, kInput, 0, false), kResultOk);
    SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
    // The accepted arrangement sends a new record, and the changed bus state is read from that
    // one.
    ASSERT_EQ (h.audio ()->setBusArrangements (&in, 1, &out, 1), kResultOk);
    EXPECT_EQ (lastFacts (h.peer ()).buses[0].active, 0);
}

// A set-up that must be refused, with either the rate or the block size out of range and the other
// value usable.
struct BadSetup
{
    const char* name;
    double rate;
    int32 maxBlock;
};

class AudioProcessorFailedSetup : public ::testing::TestWithParam<BadSetup>
{
};

TEST_P (AudioProcessorFailedSetup, SendsAFailedHealthReportAndRefusesBlocks)
{
    const BadSetup& s = GetParam ();
    ProcessorHarness h;
    EXPECT_EQ (h.setup (s.rate, s.maxBlock), kResultFalse);
    ASSERT_EQ (h.peer ().count ("tevlo.runtimeDiagnostics"), 1u);
    EXPECT_EQ (h.peer ().count ("tevlo.diag.hostFacts"), 0u);
    // Activation cannot rescue a failed set-up; it fails too and sends a second report.
    EXPECT_EQ (h.activate (true), kResultFalse);
    ASSERT_EQ (h.peer ().count ("tevlo.runtimeDiagnostics"), 2u);

    const std::string report = h.peer ().last ("tevlo.runtimeDiagnostics").text ();
    // Both fields are searched as one piece of text, which also pins their order and the absence
    // of spaces between them.
    EXPECT_NE (report.find ("\"lifecycle\":\"failed\",\"status\":\"failed\""), std::string::npos) << report;
    EXPECT_NE (report.find ("host processing configuration is invalid"), std::string::npos) << report;
    EXPECT_NE (report.find (tevlo::kTevloPluginId), std::string::npos) << report;

    // Without a usable set-up blocks are cleared and reported as failed.
    std::vector<float> in (64, 0.5f);
    EXPECT_EQ (h.process (in.data (), in.data (), 64), kResultFalse);
    // 3 is binary 11, one silence bit for each of the two output channels.
    EXPECT_EQ (h.silenceFlags (), 3u);
    EXPECT_EQ (h.out (0)[10], 0.0f);
}

// NaN has its own row because comparisons such as rate <= 0 are false for it, so a plain range
// check can let it through.
INSTANTIATE_TEST_SUITE_P (Cases, AudioProcessorFailedSetup,
                          ::testing::Values (BadSetup{"ZeroRate", 0.0, 512},
                                             BadSetup{"NaNRate", std::nan (""), 512},
                                             BadSetup{"ZeroBlock", 48000.0, 0},
                                             BadSetup{"HugeBlock", 48000.0, 20000}),
                          CaseName{});

TEST (AudioProcessorFailedSetup, ActivationReplacesTheInstanceOfTheSetup)
{
    ProcessorHarness h;
    ASSERT_EQ (h.setup (48000.0, 128), kResultOk);
    // The token is copied before activation, which builds a new instance under a new token.
    const auto first = h.processor ().engine ().instanceToken ();
    ASSERT_EQ (h.activate (true), kResultOk);
    EXPECT_NE (h.processor ().engine ().instanceToken (), first);
    // Zero would also differ from the first token, so this rules out that activation merely
    // dropped the instance.
    EXPECT_NE (h.processor ().engine ().instanceToken (), 0u);
    EXPECT_EQ (h.peer ().count ("tevlo.runtimeDiagnostics"), 0u);
}

} // namespace
} // namespace tevlo::test::processor
