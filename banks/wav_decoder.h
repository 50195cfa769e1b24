// RIFF/WAVE assets to the mono float samples of a bank's sample pool.
//
// Accepts 16- and 24-bit integer PCM and 32-bit float, one or two channels,
// also in the extensible form. Two channels are mixed to one, and every
// sample leaves quantised to a 16-bit step. Every byte is untrusted: chunk
// sizes are checked against the length given and nothing past it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tevlo
{

// Asset files above this size are refused; it also keeps every frame index
// well inside 32 bits.
inline constexpr std::size_t kWavAssetMaxBytes = 256u * 1024u * 1024u;

struct WavAudio
{
    std::vector<float> samples; // one per frame, mono
    double sampleRate = 48000.0;
};

// On false `error` holds the reason and `out` is to be discarded.
bool decodeWav (const std::uint8_t* data, std::size_t size, WavAudio& out, std::string& error);

inline bool decodeWav (const std::vector<std::uint8_t>& bytes, WavAudio& out, std::string& error)
{
    return decodeWav (bytes.data (), bytes.size (), out, error);
}

} // namespace tevlo
