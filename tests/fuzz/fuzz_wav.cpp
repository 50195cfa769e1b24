// Fuzzes the WAV decoder: no crash, no sanitizer report, no more frames than
// the bytes can hold, and every decoded sample a 16-bit step (or NaN).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "banks/wav_decoder.h"

using namespace tevlo;

namespace
{

// Hands the input to decodeWav and checks either outcome. A refusal must carry a known error text;
// a success must give a plausible number of samples, a positive rate and values on the 16-bit
// grid.
void failWith (const char* what, const std::string& detail)
{
    std::fprintf (stderr, "%s: %s\n", what, detail.c_str ());
    std::abort ();
}

// Two messages end in a varying value, so rfind at position 0 matches just their prefix.
bool isKnownError (const std::string& e)
{
    return e == "not a RIFF/WAVE file" || e == "no data chunk" || e == "empty or unreadable data chunk" ||
           e.rfind ("unsupported channel count ", 0) == 0 || e.rfind ("unsupported WAV format tag ", 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    WavAudio out;
    std::string error;
    if (!decodeWav (data, size, out, error))
    {
        if (!isKnownError (error))
            failWith ("unknown error text", error);
        return 0;
    }
    // For example, 48 bytes allow at most (48 - 44) / 2 + 1 = 3 samples.
    if (out.samples.empty () || out.samples.size () > (size - 44) / 2 + 1)
        failWith ("frame count does not fit the file", std::to_string (out.samples.size ()));
    // The negated form also catches a NaN rate.
    if (!(out.sampleRate > 0.0))
        failWith ("sample rate not positive", std::to_string (out.sampleRate));
    for (float s : out.samples)
    {
        if (std::isnan (s))
            continue;
        // Scaling by a power of two is exact: 0.5 gives 16384, while 1.0 gives 32768 and fails.
        const double m = static_cast<double> (s) * 32768.0;
        if (m != std::floor (m) || m < -32768.0 || m > 32767.0)
            failWith ("sample is not a 16-bit step", std::to_string (s));
    }
    return 0;
}
