// Host rates the kernel refuses, served by the real kernel at 48 kHz through
// the rate adapter: the latency reported, what a sine keeps, and automation
// landing at the converted positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio_processor_harness.h"
#include "diagnostics/host_facts.h"
#include "processor/kernel_engine.h"
#include "support/case_name.h"

namespace tevlo::test::processor
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr ParamID kOutputGain = 30;
constexpr double pi = std::numbers::pi;

struct LatencyCase
{
    const char* name;
    double rate;
    uint32 latency; // 16 host frames plus 20 kernel frames, rounded up
};

class AudioProcessorConvertedRate : public ::testing::TestWithParam<LatencyCase>
{
};

TEST_P (AudioProcessorConvertedRate, ReportsTheAdapterLatency)
{
    const LatencyCase& c = GetParam ();
    ProcessorHarness h;
    h.start (c.rate, 512);
    ASSERT_TRUE (h.processor ().engine ().rateConverted ());
    EXPECT_EQ (h.audio ()->getLatencySamples (), c.latency);

    tevlo::HostFacts facts;
    const ReceivedMessage& m = h.peer ().last ("tevlo.diag.hostFacts");
    ASSERT_TRUE (tevlo::readHostFactsImage (m.json.data (), m.json.size (), facts));
    EXPECT_EQ (facts.latencySamples, c.latency);
    EXPECT_EQ (facts.sampleRate, c.rate);

    // The output is silent until the first frame the latency covers.
    const std::vector<float> l = noise (512, 1), r = noise (512, 2);
    ASSERT_EQ (h.process (l.data (), r.data (), 512), kResultOk);
    for (uint32 i = 0; i < std::min<uint32> (c.latency, 512); ++i)
        ASSERT_EQ (h.out (0)[i], 0.0f) << i;
    if (c.latency < 512)
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_NE (h.out (0)[c.latency], 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, AudioProcessorConvertedRate,
                          ::testing::Values (LatencyCase{"Rate4000", 4000.0, 18},
                                             LatencyCase{"Rate7999", 7999.0, 20},
                                             LatencyCase{"Rate768000", 768000.0, 336},
                                             LatencyCase{"Rate1000000", 1000000.0, 433}),
                          CaseName{});

// Amplitude, residual and frequency of a stretch of a sine of known
// frequency f (cycles per frame).
struct SineFit
{
    double amplitude;
    double residualRms;
    double frequency; // from the zero crossings
};

SineFit fitSine (const std::vector<float>& x, std::size_t from, double f)
{
    // Least squares on sin and cos at f; both are nearly orthogonal over the
    // whole number of cycles taken.
    const std::size_t cycles = static_cast<std::size_t> ((x.size () - from) * f);
    const std::size_t n = static_cast<std::size_t> (cycles / f);
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double s = std::sin (2 * pi * f * i), c = std::cos (2 * pi * f * i);
        const double v = x[from + i];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += v * s;
        xc += v * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double residual = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double e = x[from + i] - a * std::sin (2 * pi * f * i) - b * std::cos (2 * pi * f * i);
        residual += e * e;
    }
    double firstCrossing = -1, lastCrossing = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < from + n; ++i)
        if (x[i - 1] < 0 && x[i] >= 0)
        {
            const double t = static_cast<double> (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (firstCrossing < 0)
                firstCrossing = t;
            lastCrossing = t;
            ++crossings;
        }
    return SineFit{std::hypot (a, b), std::sqrt (residual / static_cast<double> (n)),
                   (crossings - 1) / (lastCrossing - firstCrossing)};
}

// What one interpolation table does to a tone of w radians per frame of the
// rate it reads, over the phases a rate uses: the smallest and largest gain,
// how far a phase's response strays from another's once its fractional delay
// is taken out, and the largest sum of absolute taps (how much an error can
// grow).
struct TableResponse
{
    double lo = INFINITY;
    double hi = 0;
    double spread = 0;
    double l1 = 0;
};

TableResponse tableResponse (const std::vector<float>& table, double w, const std::vector<bool>& used)
{
    TableResponse t;
    std::complex<double> reference = 0;
    bool first = true;
    for (int p = 0; p < 1024; ++p)
    {
        if (!used[static_cast<std::size_t> (p)])
            continue;
        std::complex<double> h = 0;
        double l1 = 0;
        for (int j = 0; j < 32; ++j)
        {
            const double tap = table[static_cast<std::size_t> (p * 32 + j)];
            h += tap * std::polar (1.0, w * (j - 15 - p / 1024.0));
            l1 += std::fabs (tap);
        }
        if (first)
            reference = h;
        first = false;
        t.lo = std::min (t.lo, std::abs (h));
        t.hi = std::max (t.hi, std::abs (h));
        t.spread = std::max (t.spread, std::abs (h - reference));
        t.l1 = std::max (t.l1, l1);
    }
    return t;
}

// The phases (in 1/1024 frame, nearest) of the positions num / den for
// num = start, start + step, ... over `count` positions.
std::vector<bool> phasesOf (std::int64_t start, std::int64_t step, std::int64_t den, std::int64_t count)
{
    std::vector<bool> used (1024, false);
    for (std::int64_t i = 0; i < count; ++i)
    {
        const std::int64_t num = start + i * step;
        const std::int64_t m = ((num % den) + den) % den;
        used[static_cast<std::size_t> (std::min<std::int64_t> ((m * 1024 + den / 2) / den, 1023))] = true;
    }
    return used;
}

struct SineCase
{
    const char* name;
    double rate;
    int32 frames;
    double hz;
};

class AudioProcessorConvertedSine : public ::testing::TestWithParam<SineCase>
{
};

// The equaliser's own response comes from the kernel at 48 kHz; the
// adapter's lies between the products of its two tables' weakest and
// strongest phases at that frequency, give or take what the phases' spread
// can fold back onto the tone. That spread (a phase's response against phase
// 0's, the input side's carried through the output taps) also bounds the
// residual. Positions are exact, so the frequency is kept.
TEST_P (AudioProcessorConvertedSine, KeepsItsLevelAndFrequency)
{
    const SineCase& c = GetParam ();
    constexpr double kAmplitude = 0.5;
    const std::size_t total = static_cast<std::size_t> (c.rate * 0.25) / c.frames * c.frames;

    std::vector<float> ref (48000), ref1 (ref.size ());
    {
        std::vector<float> in (ref.size ());
        for (std::size_t i = 0; i < in.size (); ++i)
            in[i] = static_cast<float> (kAmplitude * std::sin (2 * pi * c.hz * i / 48000.0));
        DirectKernel kernel (48000.0);
        for (std::size_t off = 0; off < in.size (); off += 480)
            kernel.processBlock (in.data () + off, in.data () + off, ref.data () + off, ref1.data () + off,
                                 480);
    }
    const double equaliser = fitSine (ref, ref.size () / 2, c.hz / 48000.0).amplitude / kAmplitude;

    ProcessorHarness h;
    h.start (c.rate, c.frames);
    ASSERT_TRUE (h.processor ().engine ().rateConverted ());
    std::vector<float> in (total), out0 (total), out1 (total);
    for (std::size_t i = 0; i < total; ++i)
        in[i] = static_cast<float> (kAmplitude * std::sin (2 * pi * c.hz * static_cast<double> (i) / c.rate));
    for (std::size_t off = 0; off < total; off += static_cast<std::size_t> (c.frames))
    {
        ASSERT_EQ (h.process (in.data () + off, in.data () + off, c.frames), kResultOk);
        std::copy (h.out (0), h.out (0) + c.frames, out0.begin () + static_cast<std::ptrdiff_t> (off));
        std::copy (h.out (1), h.out (1) + c.frames, out1.begin () + static_cast<std::ptrdiff_t> (off));
    }
    EXPECT_EQ (out0, out1);

    const tevlo::RateAdapter& adapter = h.processor ().engine ().rateAdapter ();
    // Kernel frame k reads host position k x rate / 48000; host frame n reads
    // kernel position ((n - 16) x 48000 - 20 x rate) / rate.
    const std::int64_t rate = static_cast<std::int64_t> (c.rate);
    const std::int64_t frames = static_cast<std::int64_t> (total);
    const TableResponse toKernel = tableResponse (adapter.inputTable, 2 * pi * c.hz / c.rate,
                                                  phasesOf (0, rate, 48000, frames * 48000 / rate));
    const TableResponse toHost = tableResponse (adapter.outputTable, 2 * pi * c.hz / 48000.0,
                                                phasesOf (-16 * 48000 - 20 * rate, 48000, rate, frames));
    const double spread = toKernel.spread * toHost.l1 + toKernel.hi * toHost.spread;
    // Half the signal settles the equaliser's low cut and the adapter.
    const SineFit fit = fitSine (out0, total / 2, c.hz / c.rate);
    const double gain = fit.amplitude / kAmplitude / equaliser;
    EXPECT_GE (gain, toKernel.lo * toHost.lo - spread - 1e-4) << "spread " << spread;
    EXPECT_LE (gain, toKernel.hi * toHost.hi + spread + 1e-4) << "spread " << spread;
    EXPECT_NEAR (fit.frequency * c.rate, c.hz, 1e-4 * c.hz);
    EXPECT_LE (fit.residualRms, kAmplitude * equaliser * (spread + 1e-5) / std::sqrt (2.0));
}

INSTANTIATE_TEST_SUITE_P (Rates, AudioProcessorConvertedSine,
                          ::testing::Values (SineCase{"Rate4000", 4000.0, 64, 300.0},
                                             SineCase{"Rate768000", 768000.0, 512, 1000.0},
                                             SineCase{"Rate500000", 500000.0, 1000, 6000.0}),
                          CaseName{});

struct AutomationCase
{
    const char* name;
    std::int64_t rate;
    int32 frames;
    int block;    // the block with the change
    int32 offset; // its offset there
};

class AudioProcessorConvertedAutomation : public ::testing::TestWithParam<AutomationCase>
{
};

// floor(((n - 16) x 48000 - 20 x rate) / rate): the kernel frame host frame
// n reads.
std::int64_t kernelFrameRead (std::int64_t n, std::int64_t rate)
{
    const std::int64_t num = (n - 16) * 48000 - 20 * rate;
    return num >= 0 ? num / rate : -((-num + rate - 1) / rate);
}

// The kernel applies a chunk's events from the chunk's first frame, so the
// change sounds from the start of the chunk holding kernel frame
// round(host frame x 48000 / rate); a host frame hears it once its nearest
// taps (up to 15 kernel frames ahead) reach that chunk.
TEST_P (AudioProcessorConvertedAutomation, ChangesReachTheKernelAtTheConvertedFrame)
{
    const AutomationCase& c = GetParam ();
    ProcessorHarness automated, plain;
    automated.start (static_cast<double> (c.rate), c.frames);
    plain.start (static_cast<double> (c.rate), c.frames);
    tevlo::hosting::ParameterChanges changes;
    const double gainDb = tevlo_param_to_plain (TEVLO_PARAMS[kOutputGain], 0.25);
    const std::int64_t host = static_cast<std::int64_t> (c.block) * c.frames + c.offset;
    const std::int64_t kernelFrame = (host * 48000 + c.rate / 2) / c.rate;

    std::int64_t chunkStart = -1;
    std::int64_t firstHeard = -1;
    for (int b = 0; b < c.block + 6; ++b)
    {
        const std::vector<float> l =
            noise (static_cast<std::size_t> (c.frames), 10 + static_cast<std::uint32_t> (b));
        fillChanges (changes, b == c.block ? std::vector<Change>{{c.offset, kOutputGain, 0.25}}
                                           : std::vector<Change>{});
        const std::uint64_t before = automated.processor ().engine ().rateAdapter ().kernelOutputPos;
        ASSERT_EQ (automated.process (l.data (), l.data (), c.frames, &changes), kResultOk);
        ASSERT_EQ (plain.process (l.data (), l.data (), c.frames), kResultOk);
        const std::uint64_t after = automated.processor ().engine ().rateAdapter ().kernelOutputPos;
        if (kernelFrame >= static_cast<std::int64_t> (before) &&
            kernelFrame < static_cast<std::int64_t> (after))
            chunkStart = static_cast<std::int64_t> (before) +
                         (kernelFrame - static_cast<std::int64_t> (before)) / 128 * 128;
        for (int32 i = 0; i < c.frames && firstHeard < 0; ++i)
            if (std::memcmp (&automated.out (0)[i], &plain.out (0)[i], sizeof (float)) != 0)
                firstHeard = static_cast<std::int64_t> (b) * c.frames + i;
    }
    ASSERT_GE (chunkStart, 0) << "the change's kernel frame was never processed";
    ASSERT_GE (firstHeard, 0);
    EXPECT_GE (kernelFrameRead (firstHeard, c.rate) + 15, chunkStart) << firstHeard;
    EXPECT_LE (kernelFrameRead (firstHeard, c.rate), chunkStart) << firstHeard;
    EXPECT_EQ (automated.processor ().engine ().paramValue (kOutputGain), gainDb);

    // Long after, the whole block is the plain one at the new gain.
    const double g = std::pow (10.0, gainDb / 20.0);
    double peak = 0;
    for (int32 i = 0; i < c.frames; ++i)
        peak = std::max (peak, std::fabs (static_cast<double> (plain.out (0)[i])));
    ASSERT_GT (peak, 0.01);
    for (int32 i = 0; i < c.frames; ++i)
        ASSERT_NEAR (automated.out (0)[i], g * plain.out (0)[i], 1e-5 * peak) << i;
}

INSTANTIATE_TEST_SUITE_P (Cases, AudioProcessorConvertedAutomation,
                          ::testing::Values (AutomationCase{"Rate4000", 4000, 64, 3, 30},
                                             AutomationCase{"Rate768000", 768000, 512, 3, 200},
                                             AutomationCase{"Rate1000000LongBlocks", 1000000, 4096, 2, 3000}),
                          CaseName{});

} // namespace
} // namespace tevlo::test::processor
