/*
 * Decodes a WAV image held in memory in three stages. A walk over the chunks notes the format
 * fields and where the sample bytes lie, checks on those notes refuse what cannot be decoded, and
 * a last loop turns each frame into one quantised mono float. The notes are judged only after the
 * walk, so the format chunk may also follow the data. The byte helpers test no bounds; their
 * callers have to.
 */
#include "wav_decoder.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace tevlo
{

namespace
{

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

std::uint16_t u16 (const std::uint8_t* p)
{
    return static_cast<std::uint16_t> (p[0] | p[1] << 8);
}

std::uint32_t u32 (const std::uint8_t* p)
{
    return static_cast<std::uint32_t> (p[0]) | static_cast<std::uint32_t> (p[1]) << 8 |
           static_cast<std::uint32_t> (p[2]) << 16 | static_cast<std::uint32_t> (p[3]) << 24;
}

bool isId (const std::uint8_t* p, const char* id)
{
    return std::memcmp (p, id, 4) == 0;
}

// One channel's sample as a value of about -1..1 (any value for float).
double sampleValue (const std::uint8_t* p, std::uint16_t tag, std::uint16_t bits)
{
    if (tag == kTagPcm && bits == 16)
        return static_cast<std::int16_t> (u16 (p)) / 32768.0;
    if (tag == kTagPcm && bits == 24)
    {
        // Bytes FF FF FF give 0xFFFFFF; bit 23 is set, so taking away 0x1000000 leaves -1.
        std::int32_t v = static_cast<std::int32_t> (p[0] | p[1] << 8 | p[2] << 16);
        if (v & 0x800000)
            v -= 0x1000000;
        return v / 8388608.0;
    }
    // Takes every pair not handled above, so isDecodable must admit only formats that have a
    // branch here.
    return static_cast<double> (std::bit_cast<float> (u32 (p)));
}

bool isDecodable (std::uint16_t tag, std::uint16_t bits)
{
    return (tag == kTagPcm && (bits == 16 || bits == 24)) || (tag == kTagFloat && bits == 32);
}

// Rounds half away from zero to a 16-bit step; a NaN passes the clamp
// unchanged, as no integer conversion is made.
float quantise (double m)
{
    // The input comes scaled by 32767 but leaves scaled by 1/32768: a 16-bit 16384 is 0.5, arrives
    // as 16383.5, rounds to 16384 and leaves as 0.5, while 32767 comes out as 32766 steps.
    m = std::round (m);
    if (m < -32768.0)
        m = -32768.0;
    if (m > 32767.0)
        m = 32767.0;
    return static_cast<float> (m * (1.0 / 32768.0));
}

} // namespace

bool decodeWav (const std::uint8_t* data, std::size_t size, WavAudio& out, std::string& error)
{
    if (size > kWavAssetMaxBytes)
    {
        error = "WAV file larger than " + std::to_string (kWavAssetMaxBytes) + " bytes";
        return false;
    }
    if (data == nullptr || size < 44 || !isId (data, "RIFF") || !isId (data + 8, "WAVE"))
    {
        error = "not a RIFF/WAVE file";
        return false;
    }

    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    const std::uint8_t* body = nullptr;
    std::size_t bodySize = 0;

    // Positions are 64-bit and every size is compared with the bytes left,
    // so no declared size can carry a read past the end.
    std::uint64_t header = 12;
    while (header + 8 <= size)
    {
        const std::uint8_t* h = data + header;
        const std::uint64_t n = u32 (h + 4);
        const std::uint64_t start = header + 8;
        if (n > size || start + n > size)
        {
            // A cut-off data chunk still yields the bytes that are there.
            if (isId (h, "data") && start < size)
            {
                body = data + start;
                bodySize = static_cast<std::size_t> (size - start);
            }
            // Past a chunk that overruns the file there is no next header to find; what earlier
            // chunks gave is kept.
            break;
        }
        // Sixteen bytes cover the fields read below. Without such a chunk channels stays 0 and the
        // channel check refuses the file.
        if (isId (h, "fmt ") && n >= 16)
        {
            const std::uint8_t* f = data + start;
            tag = u16 (f);
            channels = u16 (f + 2);
            rate = u32 (f + 4);
            bits = u16 (f + 14);
            // The extensible form keeps the real tag in the first two bytes of its sub-format, 24
            // bytes into the chunk.
            if (tag == kTagExtensible && n >= 40)
                tag = u16 (f + 24);
        }
        else if (isId (h, "data"))
        {
            body = data + start;
            bodySize = static_cast<std::size_t> (n);
        }
        // Chunks are padded to an even length: a size of 5 moves on by 6.
        header = start + n + (n & 1);
    }

    if (body == nullptr || bodySize == 0)
    {
        error = "no data chunk";
        return false;
    }
    if (channels != 1 && channels != 2)
    {
        error = "unsupported channel count " + std::to_string (channels);
        return false;
    }
    out.sampleRate = rate == 0 ? 48000.0 : static_cast<double> (rate);
    const std::size_t sampleBytes = bits / 8u;
    const std::size_t frameBytes = channels * sampleBytes;
    // Fewer than 8 bits makes frameBytes 0, which must be refused before the division below.
    if (bits < 8 || bodySize < frameBytes)
    {
        error = "empty or unreadable data chunk";
        return false;
    }
    // Tested before any sample is read, so a file is decoded whole or not at all.
    if (!isDecodable (tag, bits))
    {
        error = "unsupported WAV format tag " + std::to_string (tag) + " / " + std::to_string (bits) + "-bit";
        return false;
    }

    // Rounds down, so a partial last frame is dropped: 10 bytes of 16-bit stereo, 4 to a frame,
    // give 2 frames.
    const std::size_t frames = bodySize / frameBytes;
    try
    {
        out.samples.assign (frames, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        error = "empty or unreadable data chunk";
        return false;
    }
    const std::uint8_t* p = body;
    for (std::size_t i = 0; i < frames; ++i, p += frameBytes)
    {
        const double a = sampleValue (p, tag, bits);
        double m;
        if (channels == 2)
            m = (a + sampleValue (p + sampleBytes, tag, bits)) / 2.0 * 32767.0;
        else
            m = a * 32767.0;
        out.samples[i] = quantise (m);
    }
    return true;
}

} // namespace tevlo
