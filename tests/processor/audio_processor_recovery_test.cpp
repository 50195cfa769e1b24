// What a session's input and automation can do to the audio path, with the
// real kernel: a NaN or infinite input sample must not keep a channel
// non-finite, and a change followed at once by a flush must still reach the
// audio on every path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio_processor_harness.h"
#include "processor/kernel_engine.h"
#include "support/case_name.h"

namespace tevlo::test::processor
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr ParamID kOutputGain = 30;
constexpr int32 kBlock = 512;

std::vector<Change> bandsOff ()
{
    std::vector<Change> list;
    for (ParamID id = 0; id < kOutputGain; id += 5) // bandN.enabled
        list.push_back (Change{0, id, 0.0});
    return list;
}

struct NonFiniteCase
{
    std::string name;
    double rate;
    float value;
    bool bandsOff;
};

class AudioProcessorNonFiniteInput : public ::testing::TestWithParam<NonFiniteCase>
{
};

// One processor gets the bad sample, a twin gets 0 in its place: the two
// render the same bits in every block, and those are finite.
TEST_P (AudioProcessorNonFiniteInput, IsSilencedAtTheInputAndTheOutputStaysFinite)
{
    const NonFiniteCase& c = GetParam ();
    ProcessorHarness poisoned, twin;
    poisoned.start (c.rate, kBlock);
    twin.start (c.rate, kBlock);
    tevlo::hosting::ParameterChanges changes (64, 8);
    fillChanges (changes, c.bandsOff ? bandsOff () : std::vector<Change>{});

    for (int block = 0; block < 12; ++block)
    {
        std::vector<float> l = noise (kBlock, 10 + static_cast<std::uint32_t> (block));
        std::vector<float> r = noise (kBlock, 40 + static_cast<std::uint32_t> (block));
        std::vector<float> l0 = l, r0 = r;
        if (block == 1)
        {
            l[100] = c.value;
            r[kBlock - 1] = c.value;
            l0[100] = r0[kBlock - 1] = 0.0f;
        }
        IParameterChanges* list = block == 0 ? &changes : nullptr;
        ASSERT_EQ (poisoned.process (l.data (), r.data (), kBlock, list), kResultOk);
        ASSERT_EQ (twin.process (l0.data (), r0.data (), kBlock, list), kResultOk);
        for (int ch = 0; ch < 2; ++ch)
        {
            ASSERT_EQ (std::memcmp (poisoned.out (ch), twin.out (ch), sizeof (float) * kBlock), 0)
                << "block " << block << " channel " << ch;
            for (int i = 0; i < kBlock; ++i)
                ASSERT_TRUE (std::isfinite (poisoned.out (ch)[i])) << block << " " << ch << " " << i;
        }
    }
}

std::vector<NonFiniteCase> nonFiniteCases ()
{
    const struct
    {
        const char* name;
        float value;
    } values[] = {{"NaN", std::numeric_limits<float>::quiet_NaN ()},
                  {"PlusInf", std::numeric_limits<float>::infinity ()},
                  {"MinusInf", -std::numeric_limits<float>::infinity ()}};
    const struct
    {
        const char* name;
        double rate;
    } paths[] = {{"Direct48k", 48000.0}, {"Adapter4k", 4000.0}, {"Adapter768k", 768000.0}};
    std::vector<NonFiniteCase> cases;
    for (const auto& p : paths)
        for (const auto& v : values)
            for (bool off : {false, true})
                cases.push_back (
                    NonFiniteCase{std::string (p.name) + v.name + (off ? "BandsOff" : "DefaultBands"), p.rate,
                                  v.value, off});
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Cases, AudioProcessorNonFiniteInput, ::testing::ValuesIn (nonFiniteCases ()),
                          CaseName{});

struct LateChangeCase
{
    std::string name;
    double rate;
    int32 offset;
    bool flush;
};

class AudioProcessorChangeThenFlush : public ::testing::TestWithParam<LateChangeCase>
{
};

double rms (const float* x, int32 n)
{
    double sum = 0.0;
    for (int32 i = 0; i < n; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return std::sqrt (sum / n);
}

// "Output" goes to -12 dB at the offset, then (or not) a 0-frame flush. Some
// blocks later the audio is at -12 dB, level for level with a twin that had
// the change in its first frame, and the engine's value (what the state
// saves) agrees.
TEST_P (AudioProcessorChangeThenFlush, RenderedLevelAndStateAgree)
{
    const LateChangeCase& c = GetParam ();
    ProcessorHarness h, reference;
    h.start (c.rate, kBlock);
    reference.start (c.rate, kBlock);
    tevlo::hosting::ParameterChanges change (8, 4), early (8, 4);
    fillChanges (change, {Change{c.offset, kOutputGain, 0.25}});
    fillChanges (early, {Change{0, kOutputGain, 0.25}});

    for (int block = 0; block < 20; ++block)
    {
        const std::vector<float> l = noise (kBlock, 5 + static_cast<std::uint32_t> (block));
        const std::vector<float> r = noise (kBlock, 70 + static_cast<std::uint32_t> (block));
        ASSERT_EQ (h.process (l.data (), r.data (), kBlock, block == 0 ? &change : nullptr), kResultOk);
        ASSERT_EQ (reference.process (l.data (), r.data (), kBlock, block == 0 ? &early : nullptr),
                   kResultOk);
        if (block == 0 && c.flush)
        {
            ProcessData flush;
            flush.numSamples = 0;
            ASSERT_EQ (h.process (flush), kResultOk);
        }
    }
    const double plain = h.processor ().engine ().paramValue (kOutputGain);
    EXPECT_EQ (plain, -12.0);
    for (int ch = 0; ch < 2; ++ch)
    {
        const double ratio = rms (h.out (ch), kBlock) / rms (reference.out (ch), kBlock);
        EXPECT_NEAR (20.0 * std::log10 (ratio), 0.0, 0.05) << "channel " << ch;
    }
}

std::vector<LateChangeCase> lateChangeCases ()
{
    const struct
    {
        const char* name;
        double rate;
    } rates[] = {{"Rate4k", 4000.0}, {"Rate48k", 48000.0}, {"Rate768k", 768000.0}};
    std::vector<LateChangeCase> cases;
    for (const auto& r : rates)
        for (int32 offset : {10, kBlock - 2})
            for (bool flush : {true, false})
                cases.push_back (LateChangeCase{std::string (r.name) +
                                                    (offset == 10 ? "Early" : "LastFrames") +
                                                    (flush ? "ThenFlush" : "NoFlush"),
                                                r.rate, offset, flush});
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Cases, AudioProcessorChangeThenFlush, ::testing::ValuesIn (lateChangeCases ()),
                          CaseName{});

} // namespace
} // namespace tevlo::test::processor
