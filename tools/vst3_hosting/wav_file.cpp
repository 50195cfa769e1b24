/*
 * Moves whole WAV files between disk and an AudioData through libsndfile, which converts between
 * the file's encoding and float. Both functions check the channel count and rate before they touch
 * samples, close the handle on each path after a successful open, and report failure as false with
 * a text in error. readWav replaces the caller's audio only when reading has succeeded.
 */
#include "tools/vst3_hosting/wav_file.h"

#include <sndfile.h>

namespace tevlo::hosting
{

namespace
{

// Keeps a malformed header from asking for an absurd allocation.
constexpr sf_count_t kMaxSamples = sf_count_t{1} << 31;

} // namespace

bool readWav (const std::string& path, AudioData& audio, std::string& error)
{
    // libsndfile wants the format field zero before it opens a file for reading, which the empty
    // braces ensure.
    SF_INFO info{};
    SNDFILE* file = sf_open (path.c_str (), SFM_READ, &info);
    if (file == nullptr)
    {
        error = "cannot read " + path + ": " + sf_strerror (nullptr);
        return false;
    }
    // Dividing the limit avoids overflow in frames * channels. With two channels at most
    // 1073741824 frames pass. The channel test comes first, so the division never meets zero.
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0 ||
        info.frames > kMaxSamples / info.channels)
    {
        error = path + ": unsupported channel count, rate or length";
        sf_close (file);
        return false;
    }
    AudioData read;
    read.channels = info.channels;
    read.sampleRate = info.samplerate;
    read.samples.resize (static_cast<std::size_t> (info.frames * info.channels));
    sf_count_t got = sf_readf_float (file, read.samples.data (), info.frames);
    sf_close (file);
    if (got < 0)
    {
        error = "cannot read samples of " + path;
        return false;
    }
    // A file may hold fewer frames than its header claims; the buffer is cut to what was read, so
    // no zeros pass for audio.
    read.samples.resize (static_cast<std::size_t> (got * info.channels));
    audio = std::move (read);
    return true;
}

bool writeWav (const std::string& path, const AudioData& audio, WavEncoding encoding, std::string& error)
{
    SF_INFO info{};
    info.channels = audio.channels;
    info.samplerate = audio.sampleRate;
    int subtype = SF_FORMAT_FLOAT;
    if (encoding == WavEncoding::pcm16)
        subtype = SF_FORMAT_PCM_16;
    else if (encoding == WavEncoding::pcm24)
        subtype = SF_FORMAT_PCM_24;
    info.format = SF_FORMAT_WAV | subtype;
    if (audio.channels <= 0 || audio.sampleRate <= 0 || !sf_format_check (&info))
    {
        error = "cannot write " + path + ": unsupported channel count or rate";
        return false;
    }
    SNDFILE* file = sf_open (path.c_str (), SFM_WRITE, &info);
    if (file == nullptr)
    {
        error = "cannot write " + path + ": " + sf_strerror (nullptr);
        return false;
    }
    // Integer files clip rather than wrap.
    sf_command (file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Counted in whole frames, as sf_writef_float expects: 200 stereo samples are 100 frames.
    sf_count_t frames = audio.frames ();
    sf_count_t written = sf_writef_float (file, audio.samples.data (), frames);
    // Closing completes the file, so its result counts as part of the write.
    int closed = sf_close (file);
    if (written != frames || closed != 0)
    {
        error = "cannot write all samples to " + path;
        return false;
    }
    return true;
}

} // namespace tevlo::hosting
