/*
 * Keeps one contiguous sample block per direction and exposes it as the AudioBusBuffers entries a
 * processor reads and writes. configure() must run first: it sizes the storage, then points
 * channel pointers into it and bus entries into the pointer tables, so the sample accessors and
 * the processor work on the same memory. The public accessors ignore positions out of range or
 * read them as 0. The two checks at the end scan the outputs and stop at the first offending
 * sample.
 */
#include "tools/vst3_hosting/process_buffers.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tevlo::hosting
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

std::size_t index (int32 value)
{
    return static_cast<std::size_t> (value);
}

// Bit n stands for channel n, so 2 channels give binary 11, or 3. Shifting a 64-bit value by 64 is
// undefined, hence the separate case for 64 channels or more, which sets every bit.
uint64 allChannels (int32 channels)
{
    if (channels <= 0)
        return 0;
    return channels >= 64 ? ~uint64{0} : ((uint64{1} << channels) - 1);
}

} // namespace

void ProcessBuffers::configure (const std::vector<int32>& inputChannels,
                                const std::vector<int32>& outputChannels, int32 maxFrames, int32 sampleSize)
{
    // Both members must be set before layout(), which reads them to size the storage. A maximum of
    // 0 or less still gets one frame per channel.
    sampleSize_ = sampleSize;
    maxFrames_ = std::max<int32> (maxFrames, 1);
    in_.channels = inputChannels;
    out_.channels = outputChannels;
    layout (in_, inputs_);
    layout (out_, outputs_);
}

void ProcessBuffers::layout (Side& side, std::vector<AudioBusBuffers>& buses)
{
    // A negative count becomes 0, and a bus without channels keeps its entry, so later bus indices
    // don't shift.
    for (int32& channels : side.channels)
        channels = std::max<int32> (channels, 0);
    auto total = index (std::accumulate (side.channels.begin (), side.channels.end (), 0));
    std::size_t frames = index (maxFrames_);
    side.samples32.assign (sampleSize_ == kSample32 ? total * frames : 0, 0.0f);
    side.samples64.assign (sampleSize_ == kSample64 ? total * frames : 0, 0.0);
    side.pointers32.assign (sampleSize_ == kSample32 ? total : 0, nullptr);
    side.pointers64.assign (sampleSize_ == kSample64 ? total : 0, nullptr);
    // Each channel takes maxFrames_ consecutive samples. With buses of 2 and 1 channels and 512
    // frames, the three pointers land at samples 0, 512 and 1024, and the second bus starts at
    // pointer 2. The sample vectors must have their final size by now, since resizing them later
    // could leave these pointers dangling.
    for (std::size_t c = 0; c < total; ++c)
        if (sampleSize_ == kSample32)
            side.pointers32[c] = side.samples32.data () + c * frames;
        else
            side.pointers64[c] = side.samples64.data () + c * frames;
    buses.assign (side.channels.size (), AudioBusBuffers{});
    std::size_t base = 0;
    for (std::size_t b = 0; b < buses.size (); ++b)
    {
        buses[b].numChannels = side.channels[b];
        if (side.channels[b] == 0)
            buses[b].channelBuffers32 = nullptr;
        else if (sampleSize_ == kSample32)
            buses[b].channelBuffers32 = side.pointers32.data () + base;
        else
            buses[b].channelBuffers64 = side.pointers64.data () + base;
        base += index (side.channels[b]);
    }
}

int32 ProcessBuffers::inputChannels (int32 bus) const
{
    return bus >= 0 && bus < numInputs () ? in_.channels[index (bus)] : 0;
}

int32 ProcessBuffers::outputChannels (int32 bus) const
{
    return bus >= 0 && bus < numOutputs () ? out_.channels[index (bus)] : 0;
}

int32 ProcessBuffers::channelBase (const Side& side, int32 bus) const
{
    return std::accumulate (side.channels.begin (), side.channels.begin () + bus, 0);
}

double ProcessBuffers::sample (const Side& side, int32 bus, int32 channel, int32 frame) const
{
    // With buses of 2 and 1 channels and 512 frames, bus 1, channel 0, frame 10 is at (2 + 0) *
    // 512 + 10 = 1034. Nothing is range-checked here, so callers must do it.
    std::size_t at = index (channelBase (side, bus) + channel) * index (maxFrames_) + index (frame);
    return sampleSize_ == kSample32 ? side.samples32[at] : side.samples64[at];
}

void ProcessBuffers::setInput (int32 bus, int32 channel, int32 frame, double value)
{
    // An unknown bus reports 0 channels, so the channel test also rejects a bad bus before
    // channelBase() could walk past the list.
    if (channel < 0 || channel >= inputChannels (bus) || frame < 0 || frame >= maxFrames_)
        return;
    std::size_t at = index (channelBase (in_, bus) + channel) * index (maxFrames_) + index (frame);
    if (sampleSize_ == kSample32)
        in_.samples32[at] = static_cast<float> (value);
    else
        in_.samples64[at] = value;
}

double ProcessBuffers::input (int32 bus, int32 channel, int32 frame) const
{
    if (channel < 0 || channel >= inputChannels (bus) || frame < 0 || frame >= maxFrames_)
        return 0.0;
    return sample (in_, bus, channel, frame);
}

double ProcessBuffers::output (int32 bus, int32 channel, int32 frame) const
{
    if (channel < 0 || channel >= outputChannels (bus) || frame < 0 || frame >= maxFrames_)
        return 0.0;
    return sample (out_, bus, channel, frame);
}

void ProcessBuffers::clearInputs (bool flagSilent)
{
    std::fill (in_.samples32.begin (), in_.samples32.end (), 0.0f);
    std::fill (in_.samples64.begin (), in_.samples64.end (), 0.0);
    for (std::size_t b = 0; b < inputs_.size (); ++b)
        inputs_[b].silenceFlags = flagSilent ? allChannels (in_.channels[b]) : 0;
}

void ProcessBuffers::clearOutputs ()
{
    std::fill (out_.samples32.begin (), out_.samples32.end (), 0.0f);
    std::fill (out_.samples64.begin (), out_.samples64.end (), 0.0);
    for (AudioBusBuffers& bus : outputs_)
        bus.silenceFlags = 0;
}

void ProcessBuffers::setInputSilenceFlags (int32 bus, uint64 flags)
{
    // Bits beyond the bus's channels are dropped: flags of 7 on a stereo bus are stored as 3.
    if (bus >= 0 && bus < numInputs ())
        inputs_[index (bus)].silenceFlags = flags & allChannels (in_.channels[index (bus)]);
}

bool ProcessBuffers::outputsFinite (int32 frames, std::string* where) const
{
    // Frames past the allocated block are never read, and a count of 0 or less checks nothing and
    // returns true.
    frames = std::min (frames, maxFrames_);
    for (int32 b = 0; b < numOutputs (); ++b)
    {
        for (int32 c = 0; c < out_.channels[index (b)]; ++c)
        {
            for (int32 f = 0; f < frames; ++f)
            {
                double v = sample (out_, b, c, f);
                if (!std::isfinite (v))
                {
                    if (where)
                        *where = "output bus " + std::to_string (b) + " channel " + std::to_string (c) +
                                 " frame " + std::to_string (f) + " is " + std::to_string (v);
                    return false;
                }
            }
        }
    }
    return true;
}

bool ProcessBuffers::silenceFlagsHonest (int32 frames, std::string* where) const
{
    frames = std::min (frames, maxFrames_);
    for (int32 b = 0; b < numOutputs (); ++b)
    {
        uint64 flags = outputs_[index (b)].silenceFlags;
        // The flags have 64 bits, so channels from 64 up have none to check.
        for (int32 c = 0; c < out_.channels[index (b)] && c < 64; ++c)
        {
            if ((flags & (uint64{1} << c)) == 0)
                continue;
            for (int32 f = 0; f < frames; ++f)
            {
                // Negative zero equals zero and passes, while NaN compares unequal and is
                // reported.
                if (sample (out_, b, c, f) != 0.0)
                {
                    if (where)
                        *where = "output bus " + std::to_string (b) + " channel " + std::to_string (c) +
                                 " is flagged silent but frame " + std::to_string (f) + " holds " +
                                 std::to_string (sample (out_, b, c, f));
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace tevlo::hosting
