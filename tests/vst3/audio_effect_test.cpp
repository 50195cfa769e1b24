/*
 * Exercises the AudioEffect base class through a small subclass with a fixed set of buses. Each
 * test creates its own effect, so changes to arrangements or processing set-up do not carry over.
 * Most checks compare returned codes, and those on state-changing calls also read the state back,
 * to show what a refused call left behind.
 */
#include "support/case_name.h"
#include "vst3/audio_effect.h"

#include <gtest/gtest.h>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

using tevlo::test::CaseName;

// The two inputs differ in arrangement, stereo then mono, so a result reveals which bus was read.
// There is deliberately no event input.
class TwoBusEffect : public AudioEffect
{
  public:
    TwoBusEffect ()
    {
        addAudioInput (STR16 ("In"), SpeakerArr::kStereo);
        addAudioInput (STR16 ("Side"), SpeakerArr::kMono, kAux);
        addAudioOutput (STR16 ("Out"), SpeakerArr::kStereo);
        addEventOutput (STR16 ("Events"));
    }
    // Gives the tests a view of the base class's stored set-up; being a reference, it shows later
    // changes too.
    const ProcessSetup& setup () const { return processSetup_; }
};

TEST (AudioEffect, StartsWithRealtime32BitSetUp)
{
    // owned takes over the reference that new starts with, so the effect is released when the
    // pointer leaves scope.
    IPtr<TwoBusEffect> fx = owned (new TwoBusEffect);
    EXPECT_EQ (fx->setup ().processMode, kRealtime);
    EXPECT_EQ (fx->setup ().symbolicSampleSize, kSample32);
    EXPECT_EQ (fx->setup ().maxSamplesPerBlock, 1024);
    EXPECT_EQ (fx->setup ().sampleRate, 44100.0);
    EXPECT_EQ (fx->getLatencySamples (), 0u);
    EXPECT_EQ (fx->getTailSamples (), 0u);
    EXPECT_EQ (fx->getProcessContextRequirements (), 0u);
    EXPECT_EQ (fx->setProcessing (true), kNotImplemented);
}

TEST (AudioEffect, BusAccessorsReturnOnlyBusesInRange)
{
    IPtr<TwoBusEffect> fx = owned (new TwoBusEffect);
    EXPECT_NE (fx->getAudioInput (0), nullptr);
    EXPECT_NE (fx->getAudioInput (1), nullptr);
    // Index 2 equals the input count and is the first one out of range; indices are signed, so -1
    // is tried as well.
    EXPECT_EQ (fx->getAudioInput (2), nullptr);
    EXPECT_EQ (fx->getAudioInput (-1), nullptr);
    EXPECT_NE (fx->getAudioOutput (0), nullptr);
    EXPECT_EQ (fx->getAudioOutput (1), nullptr);
    EXPECT_NE (fx->getEventOutput (0), nullptr);
    // No event input was added, so even index 0 finds nothing.
    EXPECT_EQ (fx->getEventInput (0), nullptr);
    EXPECT_EQ (fx->getBusCount (kAudio, kInput), 2);
    EXPECT_EQ (fx->getBusCount (kEvent, kOutput), 1);
}

// The counts are those passed to the call; the effect itself has two audio inputs and one audio
// output.
struct ArrangementCase
{
    const char* name;
    int32 numIns;
    int32 numOuts;
    tresult expected;
};

class SetBusArrangements : public ::testing::TestWithParam<ArrangementCase>
{
};

TEST_P (SetBusArrangements, FollowsCountRules)
{
    const ArrangementCase& c = GetParam ();
    IPtr<TwoBusEffect> fx = owned (new TwoBusEffect);
    // The arrays are as long as the largest counts in the cases, 3 and 2. Each entry that matches
    // a bus differs from that bus's initial arrangement, so a change is visible.
    SpeakerArrangement ins[3] = {SpeakerArr::kMono, SpeakerArr::kStereo, SpeakerArr::kMono};
    SpeakerArrangement outs[2] = {SpeakerArr::kMono, SpeakerArr::kMono};
    EXPECT_EQ (fx->setBusArrangements (ins, c.numIns, outs, c.numOuts), c.expected);

    SpeakerArrangement arr = 0;
    ASSERT_EQ (fx->getBusArrangement (kInput, 0, arr), kResultTrue);
    // The first input turns mono only if the call succeeds and its count reaches that bus. For
    // "fewer" (1 in, 0 out) the input becomes mono and the output stays stereo. For "tooManyOuts"
    // the input count is acceptable, yet the input must stay stereo: a refused call applies
    // nothing.
    EXPECT_EQ (arr, c.expected == kResultTrue && c.numIns > 0 ? SpeakerArr::kMono : SpeakerArr::kStereo);
    ASSERT_EQ (fx->getBusArrangement (kOutput, 0, arr), kResultTrue);
    EXPECT_EQ (arr, c.expected == kResultTrue && c.numOuts > 0 ? SpeakerArr::kMono : SpeakerArr::kStereo);
}

// Counts up to the effect's own are accepted, and buses beyond the count keep their arrangement.
// Larger counts give kResultFalse, negative ones kInvalidArgument.
INSTANTIATE_TEST_SUITE_P (Cases, SetBusArrangements,
                          ::testing::Values (ArrangementCase{"all", 2, 1, kResultTrue},
                                             ArrangementCase{"fewer", 1, 0, kResultTrue},
                                             ArrangementCase{"none", 0, 0, kResultTrue},
                                             ArrangementCase{"tooManyIns", 3, 1, kResultFalse},
                                             ArrangementCase{"tooManyOuts", 1, 2, kResultFalse},
                                             ArrangementCase{"negativeIns", -1, 1, kInvalidArgument},
                                             ArrangementCase{"negativeOuts", 1, -1, kInvalidArgument}),
                          CaseName{});

TEST (AudioEffect, GetBusArrangementRejectsBadIndex)
{
    IPtr<TwoBusEffect> fx = owned (new TwoBusEffect);
    SpeakerArrangement arr = 0;
    // One past the last bus of each direction. A bad index is an invalid argument here, unlike a
    // count that is too large in setBusArrangements.
    EXPECT_EQ (fx->getBusArrangement (kInput, 2, arr), kInvalidArgument);
    EXPECT_EQ (fx->getBusArrangement (kOutput, 1, arr), kInvalidArgument);
    EXPECT_EQ (fx->getBusArrangement (kOutput, -1, arr), kInvalidArgument);
    // Mono shows that index 1 reached the second input, since the first is stereo.
    ASSERT_EQ (fx->getBusArrangement (kInput, 1, arr), kResultTrue);
    EXPECT_EQ (arr, SpeakerArr::kMono);
}

TEST (AudioEffect, SetupProcessingRefuses64BitWithoutStoringIt)
{
    IPtr<TwoBusEffect> fx = owned (new TwoBusEffect);
    // Each field differs from the initial set-up (realtime, 32-bit, 1024, 44100), so the checks
    // can tell a stored value from a kept one.
    ProcessSetup setup{kOffline, kSample64, 256, 96000.0};
    EXPECT_EQ (fx->canProcessSampleSize (kSample64), kResultFalse);
    EXPECT_EQ (fx->setupProcessing (setup), kResultFalse);
    EXPECT_EQ (fx->setup ().symbolicSampleSize, kSample32);
    // The rest of the set-up is taken even when the sample size is refused.
    EXPECT_EQ (fx->setup ().sampleRate, 96000.0);
    EXPECT_EQ (fx->setup ().maxSamplesPerBlock, 256);
    EXPECT_EQ (fx->setup ().processMode, kOffline);

    // With a supported sample size the same structure is accepted, so the earlier refusal leaves
    // the effect usable.
    setup.symbolicSampleSize = kSample32;
    setup.sampleRate = 48000.0;
    EXPECT_EQ (fx->setupProcessing (setup), kResultOk);
    EXPECT_EQ (fx->setup ().sampleRate, 48000.0);
}

TEST (AudioEffect, AnswersItsInterfaces)
{
    IPtr<TwoBusEffect> fx = owned (new TwoBusEffect);
    for (const FUID* iid : {&IAudioProcessor::iid, &IProcessContextRequirements::iid, &IComponent::iid,
                            &IPluginBase::iid, &IConnectionPoint::iid, &FUnknown::iid})
    {
        // Starts as null so that the assertion below proves the query filled it in.
        void* obj = nullptr;
        EXPECT_EQ (fx->queryInterface (iid->toTUID (), &obj), kResultOk);
        ASSERT_NE (obj, nullptr);
        // A successful query adds a reference; without this release the effect would outlive its
        // owner. The cast from void* relies on each interface having FUnknown at its start.
        static_cast<FUnknown*> (obj)->release ();
    }
}

} // namespace
