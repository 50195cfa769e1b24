// The audio callback: host automation reaching the kernel at its offsets,
// parameter flushes, silence flags and odd buffer layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio_processor_harness.h"
#include "support/case_name.h"
#include "tools/vst3_hosting/event_list.h"

namespace tevlo::test::processor
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// These ids index TEVLO_PARAMS directly. If the table is renumbered they must follow, or the tests
// would automate other parameters.
constexpr ParamID kOutputGain = 30;
constexpr ParamID kBand3Gain = 14;
constexpr ParamID kBand3Freq = 12;
constexpr ParamID kBand5Enabled = 20;

// The first frame where the two outputs differ, or -1.
int firstDifference (const float* a, const float* b, int frames)
{
    // Compares bit patterns rather than values: 0.0 and -0.0 count as different, while two
    // identical NaNs count as equal.
    for (int i = 0; i < frames; ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return i;
    return -1;
}

// frames is both the set-up maximum and the length of each block. The blocks run in order on the
// same instances, so parameter values and signal history carry from one to the next; an empty list
// is a block without automation.
struct AutomationCase
{
    const char* name;
    double rate;
    int32 frames;
    std::vector<std::vector<Change>> blocks; // changes per block
};

class AudioProcessorAutomation : public ::testing::TestWithParam<AutomationCase>
{
};

// Three renderings of the same noise are compared. The bare kernel gives the expected output, and
// the plain instance, which gets no changes, shows where automation first becomes audible.
TEST_P (AudioProcessorAutomation, ChangesReachTheKernelAtTheirOffsets)
{
    const AutomationCase& c = GetParam ();
    ProcessorHarness automated, plain;
    automated.start (c.rate, c.frames);
    plain.start (c.rate, c.frames);
    DirectKernel kernel (c.rate);
    tevlo::hosting::ParameterChanges changes;
    std::vector<float> ref0 (static_cast<std::size_t> (c.frames)), ref1 (ref0.size ());

    for (std::size_t b = 0; b < c.blocks.size (); ++b)
    {
        // The seed differs per block and per channel, so a repeated block or swapped channels
        // would show up as a difference.
        const std::vector<float> l = noise (ref0.size (), 10 + static_cast<std::uint32_t> (b));
        const std::vector<float> r = noise (ref0.size (), 90 + static_cast<std::uint32_t> (b));
        fillChanges (changes, c.blocks[b]);
        ASSERT_EQ (automated.process (l.data (), r.data (), c.frames, &changes), kResultOk);
        ASSERT_EQ (plain.process (l.data (), r.data (), c.frames), kResultOk);
        kernel.processBlock (l.data (), r.data (), ref0.data (), ref1.data (), c.frames, c.blocks[b]);

        ASSERT_EQ (firstDifference (automated.out (0), ref0.data (), c.frames), -1) << "block " << b;
        ASSERT_EQ (firstDifference (automated.out (1), ref1.data (), c.frames), -1) << "block " << b;
        // Only the first block can be checked against the plain instance: after it the two hold
        // different parameter values and history.
        if (b == 0)
        {
            // The kernel applies a chunk's changes from the chunk's first
            // frame: before the chunk of the first change the automated
            // instance sounds like the plain one, from that chunk on not.
            int earliest = c.frames;
            // Case lists need not be sorted (one has 700 before 129), so the minimum is searched
            // for.
            for (const Change& ch : c.blocks[0])
                earliest = std::min (earliest, ch.offset);
            const int diff = firstDifference (automated.out (0), plain.out (0), c.frames);
            // Integer division rounds down to the chunk start: an earliest offset of 129 gives
            // 128, and 37 gives 0.
            EXPECT_EQ (diff, earliest / 128 * 128);
            EXPECT_NE (diff, -1);
        }
    }
}

// The cases vary how changes fall on the 128-frame chunks. 256 frames make two full chunks, with a
// change on the very last frame, two parameters at offset 0 and one block without changes. 100
// frames stay below one chunk. 1000 frames end in a short chunk of 104, where offset 999 becomes
// 103. In the 512-frame case, points at 10, 300 and 400 of one parameter land in chunks 0, 2 and 3
// at local offsets 10, 44 and 16.
INSTANTIATE_TEST_SUITE_P (
    Cases, AudioProcessorAutomation,
    ::testing::Values (
        AutomationCase{"GainAtSpreadOffsets48k",
                       48000.0,
                       256,
                       {{{37, kOutputGain, 0.9}, {130, kOutputGain, 0.2}, {255, kBand3Gain, 0.95}},
                        {{0, kBand3Freq, 0.3}, {0, kOutputGain, 0.6}},
                        {},
                        {{64, kBand5Enabled, 1.0}, {200, kBand3Gain, 0.1}}}},
        AutomationCase{
            "OneChunkBlocks44k", 44100.0, 100, {{{50, kOutputGain, 1.0}}, {{99, kOutputGain, 0.0}}}},
        AutomationCase{"LongBlocks96k",
                       96000.0,
                       1000,
                       {{{700, kBand3Gain, 1.0}, {129, kOutputGain, 0.7}}, {{999, kOutputGain, 0.1}}}},
        AutomationCase{"SeveralPointsPerQueue192k",
                       192000.0,
                       512,
                       {{{10, kOutputGain, 0.8}, {300, kOutputGain, 0.3}, {400, kOutputGain, 0.55}}}}),
    CaseName{});

// Both lists share one valid gain change, so the foreign ids are the sole difference between the
// instances. 31 sits just past the output gain's id and 1000 lies far beyond it.
TEST (AudioProcessorAutomation, ChangesOfOtherIdsAreIgnored)
{
    ProcessorHarness withForeign, without;
    withForeign.start (48000.0, 128);
    without.start (48000.0, 128);
    tevlo::hosting::ParameterChanges changes, foreign;
    fillChanges (changes, {{5, kOutputGain, 0.75}});
    fillChanges (foreign, {{5, kOutputGain, 0.75}, {7, 31, 1.0}, {9, 1000, 0.0}});
    const std::vector<float> l = noise (128, 3);
    ASSERT_EQ (withForeign.process (l.data (), l.data (), 128, &foreign), kResultOk);
    ASSERT_EQ (without.process (l.data (), l.data (), 128, &changes), kResultOk);
    EXPECT_EQ (firstDifference (withForeign.out (0), without.out (0), 128), -1);
}

TEST (AudioProcessorFlush, ZeroFramesApplyValuesAndTheNextBlockGetsTheOffsets)
{
    ProcessorHarness h;
    h.start (48000.0, 256);
    DirectKernel kernel (48000.0);
    // The list is deliberately out of order: offset 3 comes last, and 170 belongs to the second
    // chunk at local offset 42.
    const std::vector<Change> list = {{40, kOutputGain, 0.25}, {170, kOutputGain, 0.8}, {3, kBand3Gain, 0.9}};
    tevlo::hosting::ParameterChanges changes;
    fillChanges (changes, list);

    // A flush carries no buses, only parameter changes, so it must succeed without any output
    // buffer.
    ProcessData flush;
    flush.numSamples = 0;
    flush.inputParameterChanges = &changes;
    // Output gain has two points, 0.25 at 40 and 0.8 at 170; the later one decides the value
    // expected below.
    EXPECT_EQ (h.process (flush), kResultOk);
    // The last value of each id is in place at once.
    EXPECT_DOUBLE_EQ (h.processor ().engine ().paramValue (kOutputGain),
                      tevlo_param_to_plain (TEVLO_PARAMS[kOutputGain], 0.8));

    const std::vector<float> l = noise (256, 5), r = noise (256, 6);
    std::vector<float> ref0 (256), ref1 (256);
    // No changes are passed here, so the automation heard in this block can only come from the
    // flush. The kernel gets the same list directly as the reference.
    ASSERT_EQ (h.process (l.data (), r.data (), 256), kResultOk);
    kernel.processBlock (l.data (), r.data (), ref0.data (), ref1.data (), 256, list);
    EXPECT_EQ (firstDifference (h.out (0), ref0.data (), 256), -1);
    EXPECT_EQ (firstDifference (h.out (1), ref1.data (), 256), -1);
}

TEST (AudioProcessorSilence, FlagsFollowTheOutputSamples)
{
    ProcessorHarness h;
    h.start (48000.0, 128);
    // The silent block runs first, on fresh state: after noise, a filter tail could keep the
    // output from being zero. The right channel likewise stays unfed until the last step.
    ASSERT_EQ (h.process (nullptr, nullptr, 128), kResultOk);
    // One bit per channel: 3 is bits 0 and 1, both outputs silent.
    EXPECT_EQ (h.silenceFlags (), 3u);
    const std::vector<float> l = noise (128, 7);
    ASSERT_EQ (h.process (l.data (), nullptr, 128), kResultOk);
    EXPECT_EQ (h.silenceFlags (), 2u); // right input silent, right output silent
    ASSERT_EQ (h.process (l.data (), l.data (), 128), kResultOk);
    EXPECT_EQ (h.silenceFlags (), 0u);
}

TEST (AudioProcessorSilence, WideOutputBusFlagsOnlySixtyThreeChannelsAndCopiesTheLeft)
{
    ProcessorHarness h;
    h.start (48000.0, 64);
    constexpr int kChannels = 70;
    // The buffers start at 9.0, so a channel the processor failed to write would not match the
    // left one below.
    std::vector<std::vector<float>> outs (kChannels, std::vector<float> (64, 9.0f));
    std::vector<float*> outPtrs (kChannels);
    for (int c = 0; c < kChannels; ++c)
        outPtrs[c] = outs[c].data ();
    // One channel without a buffer inside an otherwise valid bus: it must be skipped, and it is
    // flagged silent further down.
    outPtrs[5] = nullptr;
    const std::vector<float> l = noise (64, 8), r = noise (64, 9);
    const float* inPtrs[2] = {l.data (), r.data ()};
    AudioBusBuffers inBus = {}, outBus = {};
    inBus.numChannels = 2;
    inBus.channelBuffers32 = const_cast<float**> (inPtrs);
    outBus.numChannels = kChannels;
    outBus.channelBuffers32 = outPtrs.data ();
    ProcessData data;
    data.numSamples = 64;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    // Silent input: every channel below 63 is flagged, none above.
    inBus.numChannels = 0;
    // With a channel count of zero the input counts as silent, although its pointers still lead to
    // noise.
    ASSERT_EQ (h.process (data), kResultOk);
    // The mask sets bits 0 to 62, so bit 63 must stay clear even though the bus has 70 channels.
    EXPECT_EQ (outBus.silenceFlags, (std::uint64_t (1) << 63) - 1);

    inBus.numChannels = 2;
    ASSERT_EQ (h.process (data), kResultOk);
    EXPECT_EQ (outBus.silenceFlags, std::uint64_t (1) << 5); // only the missing channel
    // Starts at 2 because channel 1 carries the right signal.
    for (int c = 2; c < kChannels; ++c)
    {
        if (c != 5)
        {
            // Braced: the assertion expands to an if/else of its own.
            ASSERT_EQ (firstDifference (outs[c].data (), outs[0].data (), 64), -1) << "channel " << c;
        }
    }
    // Left and right really differ, which proves that the extra channels matched the left and not
    // just any output.
    EXPECT_NE (firstDifference (outs[1].data (), outs[0].data (), 64), -1);
}

TEST (AudioProcessorBuffers, BlocksWithoutUsableOutputAreRefused)
{
    ProcessorHarness h;
    h.start (48000.0, 128);
    // The same ProcessData is completed step by step, so each refusal is reached with one more
    // piece in place: first the bus, then the channel array.
    ProcessData data;
    data.numSamples = 64;
    EXPECT_EQ (h.process (data), kResultFalse); // no output bus

    AudioBusBuffers outBus = {};
    outBus.numChannels = 2;
    data.numOutputs = 1;
    data.outputs = &outBus;
    EXPECT_EQ (h.process (data), kResultFalse); // no channel array

    float* none[1] = {nullptr};
    outBus.channelBuffers32 = none;
    outBus.numChannels = 0;
    EXPECT_EQ (h.process (data), kResultFalse); // no channel

    // A block longer than the set-up allows is cleared and reported failed.
    const std::vector<float> l = noise (256, 1);
    // 256 frames exceed the set-up size of 128, but the harness enlarges its buffers, so the
    // length alone is what gets refused. Both flags set afterwards show the cleared output.
    EXPECT_EQ (h.process (l.data (), l.data (), 256), kResultFalse);
    EXPECT_EQ (h.silenceFlags (), 3u);
}

TEST (AudioProcessorEvents, NotesAreOfferedAndRefusedWithoutDisturbingTheAudio)
{
    ProcessorHarness withNotes, without;
    withNotes.start (48000.0, 128);
    without.start (48000.0, 128);
    tevlo::hosting::EventList events;
    Event on = {};
    on.type = Event::kNoteOnEvent;
    // The note lies inside the 128-frame block, so it is due during this very call.
    on.sampleOffset = 10;
    on.noteOn.pitch = 60;
    on.noteOn.velocity = 0.8f;
    events.addEvent (on);

    const std::vector<float> l = noise (128, 4);
    // The buses are built by hand because the harness's buffer overload has no way to pass events.
    AudioBusBuffers inBus = {}, outBus = {};
    std::vector<float> o0 (128), o1 (128);
    float* outPtrs[2] = {o0.data (), o1.data ()};
    const float* inPtrs[2] = {l.data (), l.data ()};
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = const_cast<float**> (inPtrs);
    outBus.channelBuffers32 = outPtrs;
    ProcessData data;
    data.numSamples = 128;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputEvents = &events;
    ASSERT_EQ (withNotes.process (data), kResultOk);
    ASSERT_EQ (without.process (l.data (), l.data (), 128), kResultOk);
    // Both instances got identical input, so any trace of the note in the left output would show
    // here.
    EXPECT_EQ (firstDifference (o0.data (), without.out (0), 128), -1);
    // The kernel refuses notes; the refusal reaches the log at the next drain.
    withNotes.processor ().sendRuntimeDiagnostics (false);
    // last fails the test if no such message arrived; the search then checks its text, which is
    // printed on a mismatch.
    EXPECT_NE (withNotes.peer ()
                   .last ("tevlo.runtimeDiagnostics")
                   .text ()
                   .find ("runtime diagnostic observed on the audio callback"),
               std::string::npos)
        << withNotes.peer ().last ("tevlo.runtimeDiagnostics").text ();
}

} // namespace
} // namespace tevlo::test::processor
