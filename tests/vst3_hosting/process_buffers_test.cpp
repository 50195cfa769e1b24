/*
 * Tests the audio buffers a host hands to a plug-in, running most checks once with 32-bit and once
 * with 64-bit samples. Each run configures busses for a sample size, writes through the helper
 * methods or the raw channel pointers, and reads back by the other way where it matters. The
 * checks on output depend on the frame count passed in and on the silence flags, one bit per
 * channel.
 */
#include "tools/vst3_hosting/process_buffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tevlo::hosting
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

class Buffers : public ::testing::TestWithParam<int32>
{
  protected:
    // Two input busses with 2 and 1 channels, one output bus with 2 channels, 16 frames at most,
    // in the sample size under test.
    void SetUp () override { buffers.configure ({2, 1}, {2}, 16, GetParam ()); }
    ProcessBuffers buffers;
};

TEST_P (Buffers, EveryChannelHasItsOwnMemoryOfTheRightWidth)
{
    ASSERT_EQ (buffers.numInputs (), 2);
    ASSERT_EQ (buffers.numOutputs (), 1);
    EXPECT_EQ (buffers.inputs ()[0].numChannels, 2);
    EXPECT_EQ (buffers.inputs ()[1].numChannels, 1);
    bool wide = GetParam () == kSample64;
    // Takes the last channel of the first input bus and the first channel of the second, to look
    // at the memory across the bus boundary.
    void* a = wide ? static_cast<void*> (buffers.inputs ()[0].channelBuffers64[1])
                   : static_cast<void*> (buffers.inputs ()[0].channelBuffers32[1]);
    void* b = wide ? static_cast<void*> (buffers.inputs ()[1].channelBuffers64[0])
                   : static_cast<void*> (buffers.inputs ()[1].channelBuffers32[0]);
    void* out = wide ? static_cast<void*> (buffers.outputs ()[0].channelBuffers64[0])
                     : static_cast<void*> (buffers.outputs ()[0].channelBuffers32[0]);
    std::size_t width = wide ? sizeof (double) : sizeof (float);
    // Neighbouring channels lie back to back: 16 frames are 64 bytes apart as float and 128 as
    // double.
    EXPECT_EQ (static_cast<char*> (b) - static_cast<char*> (a), static_cast<std::ptrdiff_t> (16 * width));
    EXPECT_NE (out, a);

    // 0.25 is exact in both widths, so the comparisons need no tolerance.
    buffers.setInput (1, 0, 3, 0.25);
    EXPECT_EQ (buffers.input (1, 0, 3), 0.25);
    double raw =
        wide ? buffers.inputs ()[1].channelBuffers64[0][3] : buffers.inputs ()[1].channelBuffers32[0][3];
    EXPECT_EQ (raw, 0.25);
}

TEST_P (Buffers, OutOfRangeAccessIsIgnored)
{
    // Each call is out of range in a single argument: channel 2 of 2, bus 5 of 2, then frame 16 of
    // 16.
    buffers.setInput (0, 2, 0, 1.0);
    buffers.setInput (5, 0, 0, 1.0);
    buffers.setInput (0, 0, 16, 1.0);
    EXPECT_EQ (buffers.input (0, 2, 0), 0.0);
    EXPECT_EQ (buffers.output (0, 0, 99), 0.0);
}

TEST_P (Buffers, FindsNonFiniteOutputOnlyWithinTheFrames)
{
    auto write = [&] (int32 channel, int32 frame, double v)
    {
        if (GetParam () == kSample64)
            buffers.outputs ()[0].channelBuffers64[channel][frame] = v;
        else
            buffers.outputs ()[0].channelBuffers32[channel][frame] = static_cast<float> (v);
    };
    EXPECT_TRUE (buffers.outputsFinite (16));
    write (1, 10, std::numeric_limits<double>::infinity ());
    // Ten frames cover 0 to 9, so the infinity at frame 10 is seen only once 11 are checked.
    EXPECT_TRUE (buffers.outputsFinite (10));
    std::string where;
    EXPECT_FALSE (buffers.outputsFinite (11, &where));
    EXPECT_NE (where.find ("channel 1 frame 10"), std::string::npos) << where;
    buffers.clearOutputs ();
    EXPECT_TRUE (buffers.outputsFinite (16));
}

TEST_P (Buffers, SilenceFlagsMustMatchTheSamples)
{
    buffers.clearOutputs ();
    // Bit 1 claims that channel 1 is silent, which holds until a sample is written there.
    buffers.outputs ()[0].silenceFlags = 0b10;
    EXPECT_TRUE (buffers.silenceFlagsHonest (16));
    if (GetParam () == kSample64)
        buffers.outputs ()[0].channelBuffers64[1][4] = 0.1;
    else
        buffers.outputs ()[0].channelBuffers32[1][4] = 0.1f;
    EXPECT_FALSE (buffers.silenceFlagsHonest (16));
    // Now the flag covers channel 0 alone. Sound in the unflagged channel 1 is no contradiction.
    buffers.outputs ()[0].silenceFlags = 0b01;
    EXPECT_TRUE (buffers.silenceFlagsHonest (16));
}

TEST_P (Buffers, ClearInputsFlagsOnlyExistingChannels)
{
    buffers.setInput (0, 0, 0, 1.0);
    buffers.clearInputs (true);
    EXPECT_EQ (buffers.input (0, 0, 0), 0.0);
    EXPECT_EQ (buffers.inputs ()[0].silenceFlags, 0b11u);
    EXPECT_EQ (buffers.inputs ()[1].silenceFlags, 0b1u);
    // All 64 bits are requested, but the bus has one channel, so just bit 0 may survive.
    buffers.setInputSilenceFlags (1, ~uint64{0});
    EXPECT_EQ (buffers.inputs ()[1].silenceFlags, 0b1u);
}

INSTANTIATE_TEST_SUITE_P (SampleSizes, Buffers, ::testing::Values (kSample32, kSample64),
                          [] (const ::testing::TestParamInfo<int32>& info) {
                              // The names become part of the test names, where GoogleTest accepts
                              // no spaces or punctuation.
                              return info.param == kSample32 ? std::string ("Float32")
                                                             : std::string ("Float64");
                          });

TEST (ProcessBuffers, BusWithoutChannelsHasNoPointers)
{
    ProcessBuffers buffers;
    buffers.configure ({0}, {}, 8, kSample32);
    EXPECT_EQ (buffers.inputs ()[0].numChannels, 0);
    EXPECT_EQ (buffers.inputs ()[0].channelBuffers32, nullptr);
    EXPECT_EQ (buffers.outputs (), nullptr);
}

} // namespace
} // namespace tevlo::hosting
