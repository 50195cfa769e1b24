// WAV files read and written through libsndfile, as interleaved floats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tevlo::hosting
{

// Frame after frame, with one sample for each channel in turn.
struct AudioData
{
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> samples; // interleaved, frames * channels

    // Rounds down, so 5 samples in two channels are 2 frames; without channels the answer is 0.
    std::int64_t frames () const
    {
        return channels > 0 ? static_cast<std::int64_t> (samples.size ()) / channels : 0;
    }
    // Does no range check. In stereo, frame 3 of channel 1 is sample 7.
    float at (std::int64_t frame, int channel) const
    {
        return samples[static_cast<std::size_t> (frame * channels + channel)];
    }
};

enum class WavEncoding
{
    float32,
    pcm16,
    pcm24
};

bool readWav (const std::string& path, AudioData& audio, std::string& error);
bool writeWav (const std::string& path, const AudioData& audio, WavEncoding encoding, std::string& error);

} // namespace tevlo::hosting
