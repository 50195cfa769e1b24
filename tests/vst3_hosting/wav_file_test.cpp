/*
 * Tests writing audio to WAV files and reading it back as interleaved float samples. A generated
 * signal goes through float and 16-bit files, and an overly loud one through a 24-bit file, each
 * judged by the precision its encoding allows. The failure tests cover a missing file, a junk file
 * and audio without channels. Every test has a temporary directory that is removed afterwards.
 */
#include "tools/vst3_hosting/wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tevlo::hosting
{
namespace
{

class WavFile : public ::testing::Test
{
  protected:
    void SetUp () override
    {
        dir_ = std::filesystem::temp_directory_path () / ("tevlo_wav_test_" + std::to_string (getpid ()));
        std::filesystem::create_directories (dir_);
    }
    void TearDown () override { std::filesystem::remove_all (dir_); }
    std::string path (const char* name) const { return (dir_ / name).string (); }

    // Builds interleaved samples, frame by frame. Each channel has its own frequency, so swapped
    // channels would show, and the 0.9 peak stays clear of clipping.
    static AudioData sweep (int channels, int rate, int frames)
    {
        AudioData audio;
        audio.channels = channels;
        audio.sampleRate = rate;
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                audio.samples.push_back (static_cast<float> (0.9 * std::sin (0.01 * f * (c + 1))));
        return audio;
    }

    std::filesystem::path dir_;
};

TEST_F (WavFile, FloatRoundTripIsExact)
{
    AudioData written = sweep (2, 48000, 1000);
    std::string error;
    ASSERT_TRUE (writeWav (path ("f.wav"), written, WavEncoding::float32, error)) << error;
    AudioData read;
    ASSERT_TRUE (readWav (path ("f.wav"), read, error)) << error;
    EXPECT_EQ (read.channels, 2);
    EXPECT_EQ (read.sampleRate, 48000);
    // Frames count samples per channel: 2000 stored samples over 2 channels give 1000.
    EXPECT_EQ (read.frames (), 1000);
    // Float samples are stored as they are, so even the last bit must match.
    EXPECT_EQ (read.samples, written.samples);
}

TEST_F (WavFile, Pcm16RoundTripIsWithinOneStep)
{
    AudioData written = sweep (1, 44100, 500);
    std::string error;
    ASSERT_TRUE (writeWav (path ("p.wav"), written, WavEncoding::pcm16, error)) << error;
    AudioData read;
    ASSERT_TRUE (readWav (path ("p.wav"), read, error)) << error;
    ASSERT_EQ (read.samples.size (), written.samples.size ());
    // One 16-bit step is 1/32768 of full scale, which bounds the rounding error allowed here.
    for (std::size_t i = 0; i < read.samples.size (); ++i)
        EXPECT_NEAR (read.samples[i], written.samples[i], 1.0 / 32768.0);
}

TEST_F (WavFile, IntegerFilesClipInsteadOfWrapping)
{
    AudioData loud;
    loud.channels = 1;
    loud.sampleRate = 48000;
    loud.samples = {1.5f, -1.5f};
    std::string error;
    ASSERT_TRUE (writeWav (path ("c.wav"), loud, WavEncoding::pcm24, error)) << error;
    AudioData read;
    ASSERT_TRUE (readWav (path ("c.wav"), read, error)) << error;
    ASSERT_EQ (read.samples.size (), 2u);
    // A wrapped value would flip its sign or land far from full scale; clipping keeps 1.5 near 1
    // and -1.5 near -1.
    EXPECT_GT (read.samples[0], 0.99f);
    EXPECT_LT (read.samples[1], -0.99f);
}

TEST_F (WavFile, UnreadableFilesFail)
{
    AudioData read;
    std::string error;
    EXPECT_FALSE (readWav (path ("missing.wav"), read, error));
    EXPECT_FALSE (error.empty ());
    std::ofstream (path ("junk.wav")) << "RIFF\x10\0\0\0WAVEjunk";
    EXPECT_FALSE (readWav (path ("junk.wav"), read, error));
}

TEST_F (WavFile, RefusesToWriteNoChannels)
{
    AudioData empty;
    empty.sampleRate = 48000;
    std::string error;
    // Without channels there are no frames to lay out, so the writer must refuse even though a
    // sample rate is set.
    EXPECT_FALSE (writeWav (path ("e.wav"), empty, WavEncoding::float32, error));
}

} // namespace
} // namespace tevlo::hosting
