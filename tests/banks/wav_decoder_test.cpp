/*
 * Builds small WAV files byte by byte in memory and checks what decodeWav returns for them: exact
 * mono samples and rate on success, exact error text on failure. The put and sample helpers
 * produce chunk bodies, fmt and data wrap them as chunks, and wavFile joins the chunks into a
 * file. Two parameterized suites run these files, one for accepted input and one for rejected
 * input. Chunk order, declared sizes and padding are set per case, so malformed layouts use the
 * same builders as valid ones.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "banks/wav_decoder.h"
#include "support/case_name.h"

namespace tevlo::test::banks
{
namespace
{

using Bytes = std::vector<std::uint8_t>;

// Little-endian, as RIFF requires. Only the low 16 bits are kept; higher bits are dropped
// silently.
void put16 (Bytes& b, std::uint32_t v)
{
    b.push_back (static_cast<std::uint8_t> (v));
    b.push_back (static_cast<std::uint8_t> (v >> 8));
}

void put24 (Bytes& b, std::int32_t v)
{
    // Going through unsigned makes the shifts work on the two's complement bits: -8388608 becomes
    // the bytes 00 00 80, and the sign-extended top byte is dropped.
    const auto u = static_cast<std::uint32_t> (v);
    b.push_back (static_cast<std::uint8_t> (u));
    b.push_back (static_cast<std::uint8_t> (u >> 8));
    b.push_back (static_cast<std::uint8_t> (u >> 16));
}

void put32 (Bytes& b, std::uint32_t v)
{
    // Low half first, so the four bytes come out little-endian as well.
    put16 (b, v & 0xFFFF);
    put16 (b, v >> 16);
}

struct Chunk
{
    // Written verbatim with no length check, so it must be exactly four characters; "fmt " needs
    // its trailing space.
    std::string id;
    Bytes body;
    // When set, it replaces only the size in the chunk header; the body and its padding still
    // follow the real length.
    std::optional<std::uint32_t> declaredSize; // a size that lies
};

// RIFF/WAVE around the chunks, each padded to an even length.
Bytes wavFile (const std::vector<Chunk>& chunks)
{
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Chunk& c : chunks)
    {
        b.insert (b.end (), c.id.begin (), c.id.end ());
        put32 (b, c.declaredSize.value_or (static_cast<std::uint32_t> (c.body.size ())));
        b.insert (b.end (), c.body.begin (), c.body.end ());
        // The pad is not counted in the chunk's size field. Its nonzero value means a decoder that
        // took it for audio would yield a wrong sample instead of silence.
        if (c.body.size () & 1)
            b.push_back (0xEE);
    }
    // The RIFF size leaves out the 8 bytes of "RIFF" and the size field itself, so it can be
    // filled in only once all chunks are appended.
    const auto riff = static_cast<std::uint32_t> (b.size () - 8);
    std::memcpy (&b[4], &riff, 4);
    return b;
}

// The 16-byte basic format body. Byte rate and frame size are derived from the other fields: 44100
// Hz, 2 channels and 16 bits give 176400 and 4. Integer division makes the frame size 0 for one
// 4-bit channel.
Bytes fmtBody (std::uint32_t tag, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits)
{
    Bytes b;
    put16 (b, tag);
    put16 (b, channels);
    put32 (b, rate);
    put32 (b, rate * channels * bits / 8);
    put16 (b, channels * bits / 8);
    put16 (b, bits);
    return b;
}

// The extensible form: cbSize, valid bits, channel mask and a sub-format GUID
// whose first two bytes are `subTag`; `bodySize` cuts it (18 keeps cbSize only).
Bytes extensibleFmt (std::uint32_t subTag, std::uint32_t channels, std::uint32_t bits,
                     std::size_t bodySize = 40)
{
    // 0xFFFE marks the extensible form; the real format is then the sub-format tag written further
    // down.
    Bytes b = fmtBody (0xFFFE, channels, 44100, bits);
    put16 (b, 22);
    put16 (b, bits);
    // Speaker mask: 3 is front left plus front right, 4 is front centre.
    put32 (b, channels == 2 ? 3 : 4);
    put16 (b, subTag);
    const std::uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert (b.end (), rest, rest + 14);
    // The full body is 16 + 2 + 2 + 4 + 2 + 14 = 40 bytes, so the default size cuts nothing.
    b.resize (bodySize);
    return b;
}

Bytes pcm16 (std::initializer_list<std::int32_t> samples)
{
    Bytes b;
    // Negative samples keep their two's complement bits: -16384 is stored as 00 C0, and 16384 as
    // 00 40.
    for (std::int32_t s : samples)
        put16 (b, static_cast<std::uint32_t> (s) & 0xFFFF);
    return b;
}

Bytes pcm24 (std::initializer_list<std::int32_t> samples)
{
    Bytes b;
    for (std::int32_t s : samples)
        put24 (b, s);
    return b;
}

Bytes float32 (std::initializer_list<float> samples)
{
    Bytes b;
    for (float s : samples)
    {
        std::uint32_t u;
        // Copies the bit pattern rather than converting the value, so infinities and NaN reach the
        // file intact; 1.0f is stored as 00 00 80 3F.
        std::memcpy (&u, &s, 4);
        put32 (b, u);
    }
    return b;
}

Chunk fmt (std::uint32_t tag, std::uint32_t channels, std::uint32_t bits, std::uint32_t rate = 44100)
{
    return {"fmt ", fmtBody (tag, channels, rate, bits), {}};
}

// Passing `declared` makes the header disagree with the body, as in the cases where data runs past
// the end of the file.
Chunk data (Bytes body, std::optional<std::uint32_t> declared = {})
{
    return {"data", std::move (body), declared};
}

// Expected outputs lie on a 1/32768 grid. For the values used here, at most 32768 in magnitude,
// the quotient fits a float exactly, which is what lets the test compare with == instead of a
// tolerance.
constexpr float step (int n)
{
    return static_cast<float> (n / 32768.0);
}

const float kNan = std::numeric_limits<float>::quiet_NaN ();
const float kInf = std::numeric_limits<float>::infinity ();

struct DecodeCase
{
    const char* name;
    Bytes file;
    // One mono value per frame, even when the file is stereo.
    std::vector<float> samples;
    double rate;
};

class DecodedWav : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P (DecodedWav, GivesExactSamples)
{
    const DecodeCase& c = GetParam ();
    WavAudio out;
    std::string error;
    ASSERT_TRUE (decodeWav (c.file, out, error)) << error;
    EXPECT_EQ (out.sampleRate, c.rate);
    // Must be an ASSERT: the loop below indexes both vectors with the same i. NaN gets its own
    // branch because it never compares equal to itself.
    ASSERT_EQ (out.samples.size (), c.samples.size ());
    for (std::size_t i = 0; i < c.samples.size (); ++i)
        if (std::isnan (c.samples[i]))
            EXPECT_TRUE (std::isnan (out.samples[i])) << "frame " << i;
        else
            EXPECT_EQ (out.samples[i], c.samples[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P (
    Formats, DecodedWav,
    ::testing::Values (
        // x * 32767 / 32768 rounded half away from zero: 16384 -> 16383.5 -> 16384.
        DecodeCase{
            "Pcm16Mono",
            wavFile ({fmt (1, 1, 16), data (pcm16 ({32767, -32768, 0, 1, -1, 16384, -16384, 3}))}),
            {step (32766), step (-32767), 0, step (1), step (-1), step (16384), step (-16384), step (3)},
            44100},
        DecodeCase{"Pcm16StereoMixesToMono",
                   wavFile ({fmt (1, 2, 16), data (pcm16 ({16384, -16384, 32767, 32767, 1, 2, 1, 0}))}),
                   {0, step (32766), step (1), 0},
                   44100},
        DecodeCase{"Pcm24Mono",
                   wavFile ({fmt (1, 1, 24, 96000), data (pcm24 ({8388607, -8388608, 256, -1, 4194304}))}),
                   {step (32767), step (-32767), step (1), 0, step (16384)},
                   96000},
        DecodeCase{
            "Pcm24StereoTenBytesGiveOneFrame",
            wavFile ({fmt (1, 2, 24), data ({0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x11, 0x22, 0x33, 0x44})}),
            {step (16384)},
            44100},
        DecodeCase{
            "Float32Mono",
            wavFile ({fmt (3, 1, 32), data (float32 ({1.0f, -1.0f, 2.0f, -2.0f, 0.25f, kInf, -kInf, kNan}))}),
            {step (32767), step (-32767), step (32767), step (-32768), step (8192), step (32767),
             step (-32768), kNan},
            44100},
        DecodeCase{"Float32Stereo",
                   wavFile ({fmt (3, 2, 32), data (float32 ({0.5f, -0.5f, 0.5f, 0.5f}))}),
                   {0, step (16384)},
                   44100},
        DecodeCase{"ExtensiblePcm24",
                   wavFile ({{"fmt ", extensibleFmt (1, 1, 24), {}}, data (pcm24 ({4194304}))}),
                   {step (16384)},
                   44100},
        DecodeCase{"ExtensibleFloat",
                   wavFile ({{"fmt ", extensibleFmt (3, 2, 32), {}}, data (float32 ({1, 1}))}),
                   {step (32767)},
                   44100},
        DecodeCase{"RateZeroMeans48000", wavFile ({fmt (1, 1, 16, 0), data (pcm16 ({0}))}), {0}, 48000},
        DecodeCase{
            "DataBeforeFmt", wavFile ({data (pcm16 ({16384})), fmt (1, 1, 16)}), {step (16384)}, 44100},
        DecodeCase{
            "OddChunksArePadded",
            wavFile ({{"LIST", {1, 2, 3}, {}}, fmt (1, 1, 16), {"junk", {9}, {}}, data (pcm16 ({16384}))}),
            {step (16384)},
            44100},
        DecodeCase{"OddDataIgnoresPartialFrameAndPad",
                   wavFile ({data ({0x00, 0x40, 0x7F}), fmt (1, 1, 16, 22050)}),
                   {step (16384)},
                   22050},
        DecodeCase{"LaterFmtOverrides",
                   wavFile ({fmt (1, 2, 16), fmt (1, 1, 16, 8000), data (pcm16 ({16384, 0}))}),
                   {step (16384), 0},
                   8000},
        DecodeCase{"ShortFmtIsSkipped",
                   wavFile ({fmt (1, 1, 16),
                             {"fmt ", {3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
                             data (pcm16 ({16384}))}),
                   {step (16384)},
                   44100},
        DecodeCase{"SecondDataChunkWins",
                   wavFile ({fmt (1, 1, 16), data (pcm16 ({1, 2, 3})), data (pcm16 ({16384}))}),
                   {step (16384)},
                   44100},
        DecodeCase{"DataRunningPastTheEndYieldsWhatIsThere",
                   wavFile ({fmt (1, 1, 16), data (pcm16 ({16384, -16384, 0x7F}), 1000)}),
                   {step (16384), step (-16384), step (127)},
                   44100},
        DecodeCase{"HugeDataSizeYieldsWhatIsThere",
                   wavFile ({fmt (1, 1, 16), data (pcm16 ({16384, 5}), 0xFFFFFFFFu)}),
                   {step (16384), step (5)},
                   44100},
        DecodeCase{"PadOfTheLastChunkMayBeMissing",
                   []
                   {
                       Bytes b = wavFile ({fmt (1, 1, 16), data ({0x00, 0x40, 0x01})});
                       // Drops the 0xEE that wavFile added after the three data bytes. The RIFF
                       // size was written earlier, so it still counts that byte and is now one too
                       // large.
                       b.pop_back ();
                       return b;
                   }(),
                   {step (16384)},
                   44100}),
    CaseName{});

struct FailureCase
{
    const char* name;
    Bytes file;
    // Compared with a std::string, so the contents must match in full, not the pointers.
    const char* error;
};

class RejectedWav : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P (RejectedWav, ReportsTheReason)
{
    WavAudio out;
    std::string error;
    EXPECT_FALSE (decodeWav (GetParam ().file, out, error));
    EXPECT_EQ (error, GetParam ().error);
}

// Takes its copy by value, so the shared kMono16 stays intact for the other cases.
Bytes cutTo (Bytes b, std::size_t n)
{
    b.resize (n);
    return b;
}

// `at` is not range-checked and must lie inside the file.
Bytes withByte (Bytes b, std::size_t at, std::uint8_t v)
{
    b[at] = v;
    return b;
}

// 52 bytes: 12 of RIFF header, 24 of fmt chunk, 8 of data header and 8 of samples. Cutting it to
// 43 therefore ends inside the data header.
const Bytes kMono16 = wavFile ({fmt (1, 1, 16), data (pcm16 ({1, 2, 3, 4}))});

// The error shows how far decoding got. A 43-byte file fails the container check, while the 44
// bytes of DataHeaderAtTheEnd pass it and fail for lack of data. A fmt chunk that is absent,
// shorter than 16 bytes or running past the end leaves the channel count at 0. Bit depths of 0 and
// 4 give zero whole bytes per sample and are reported as unreadable data, not as an unsupported
// format. An extensible chunk cut to 18 bytes has no sub-format, so tag 65534 is reported;
// sub-format 0x55 is reported as 85.
INSTANTIATE_TEST_SUITE_P (
    Formats, RejectedWav,
    ::testing::Values (
        FailureCase{"FortyThreeBytes", cutTo (kMono16, 43), "not a RIFF/WAVE file"},
        FailureCase{"Empty", {}, "not a RIFF/WAVE file"},
        FailureCase{"NotRiff", withByte (kMono16, 3, 'X'), "not a RIFF/WAVE file"},
        FailureCase{"NotWave", withByte (kMono16, 8, 'w'), "not a RIFF/WAVE file"},
        FailureCase{"NoDataChunk", wavFile ({fmt (1, 1, 16), {"LIST", Bytes (20, 0), {}}}), "no data chunk"},
        FailureCase{"EmptyDataChunk", wavFile ({fmt (1, 1, 16), data ({}), {"pad ", Bytes (8, 0), {}}}),
                    "no data chunk"},
        FailureCase{"LaterEmptyDataChunkWins", wavFile ({fmt (1, 1, 16), data (pcm16 ({1, 2})), data ({})}),
                    "no data chunk"},
        FailureCase{"DataHeaderAtTheEnd", wavFile ({fmt (1, 1, 16), data ({}, 4)}), "no data chunk"},
        FailureCase{"ChunkSizeLiesBeforeData",
                    wavFile ({fmt (1, 1, 16), {"LIST", Bytes (4, 0), 0x7FFFFFF0u}, data (pcm16 ({1, 2}))}),
                    "no data chunk"},
        FailureCase{"NoFmtChunk", wavFile ({data (pcm16 ({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}))}),
                    "unsupported channel count 0"},
        FailureCase{"FmtTooShort",
                    wavFile ({{"fmt ", Bytes (14, 1), {}}, data (pcm16 ({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}))}),
                    "unsupported channel count 0"},
        FailureCase{
            "FmtRunningPastTheEnd",
            wavFile ({data (pcm16 ({1, 2, 3, 4, 5, 6, 7, 8})), {"fmt ", fmtBody (1, 1, 44100, 16), 64}}),
            "unsupported channel count 0"},
        FailureCase{"ThreeChannels", wavFile ({fmt (1, 3, 16), data (pcm16 ({1, 2, 3}))}),
                    "unsupported channel count 3"},
        FailureCase{"ZeroBits", wavFile ({fmt (1, 1, 0), data (pcm16 ({1, 2}))}),
                    "empty or unreadable data chunk"},
        FailureCase{"FourBits", wavFile ({fmt (1, 1, 4), data (pcm16 ({1, 2}))}),
                    "empty or unreadable data chunk"},
        FailureCase{"DataShorterThanAFrame", wavFile ({fmt (1, 2, 24), data ({1, 2, 3, 4, 5})}),
                    "empty or unreadable data chunk"},
        FailureCase{"Pcm8", wavFile ({fmt (1, 1, 8), data ({1, 2})}), "unsupported WAV format tag 1 / 8-bit"},
        FailureCase{"Pcm32", wavFile ({fmt (1, 1, 32), data (pcm16 ({1, 2}))}),
                    "unsupported WAV format tag 1 / 32-bit"},
        FailureCase{"Float64", wavFile ({fmt (3, 1, 64), data (Bytes (16, 0))}),
                    "unsupported WAV format tag 3 / 64-bit"},
        FailureCase{"Float16", wavFile ({fmt (3, 1, 16), data (pcm16 ({1}))}),
                    "unsupported WAV format tag 3 / 16-bit"},
        FailureCase{"AdpcmTag", wavFile ({fmt (2, 1, 16), data (pcm16 ({1}))}),
                    "unsupported WAV format tag 2 / 16-bit"},
        FailureCase{"ExtensibleWithoutSubFormat",
                    wavFile ({{"fmt ", extensibleFmt (1, 1, 24, 18), {}}, data (pcm24 ({1}))}),
                    "unsupported WAV format tag 65534 / 24-bit"},
        FailureCase{"ExtensibleUnknownSubFormat",
                    wavFile ({{"fmt ", extensibleFmt (0x55, 1, 16), {}}, data (pcm16 ({1}))}),
                    "unsupported WAV format tag 85 / 16-bit"}),
    CaseName{});

// Parameterized tests register as Formats/RejectedWav, so this plain test can share the name
// without clashing.
TEST (RejectedWav, SizesAboveTheAssetCapAreRefusedUnread)
{
    // The size is tested before any byte is looked at, so a short buffer
    // with a larger claimed size shows the cap without allocating it.
    WavAudio out;
    std::string error;
    // The claimed size far exceeds the 52 bytes behind the pointer, so this call relies on the cap
    // being checked first; reading up to that size would overrun the buffer. The cap itself is 256
    // * 1024 * 1024, and one byte more is refused.
    EXPECT_FALSE (decodeWav (kMono16.data (), kWavAssetMaxBytes + 1, out, error));
    EXPECT_EQ (error, "WAV file larger than 268435456 bytes");
}

} // namespace
} // namespace tevlo::test::banks
