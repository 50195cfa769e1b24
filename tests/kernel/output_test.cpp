// Every output sample of the kernel, bit for bit, against the reference model
// over a table of scenarios driven through the exported entries.
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "kernel_harness.h"
#include "kernel_program.h"
#include "lane_block.h"
#include "reference_eq.h"
#include "support/case_name.h"

namespace tevlo::test::kernel
{
namespace
{

struct Event
{
    int block;
    uint32_t parameter;
    double value;
};

// One input sample set after the signal is generated: channel * 128 + frame.
struct Sample
{
    int block;
    int index;
    float value;
};

enum class Signal
{
    Noise,
    LoudNoise,
    Sines,
    Impulses,
    Silence
};

struct Scenario
{
    std::string name;
    double rate = 48000;
    int blocks = 12;
    std::vector<Event> events;
    std::vector<uint32_t> frames; // per block, cycling; empty: 128
    Signal signal = Signal::Noise;
    int resetBefore = -1; // block before which reset runs
    std::vector<Sample> samples{};
    // MXCSR control for the whole run, kernel and reference alike: the
    // denormal and flush-to-zero bits set, and the rounding control.
    unsigned flushBits = 0;
    unsigned rounding = 0;
};

constexpr unsigned kDenormalsAreZero = 0x0040, kFlushToZero = 0x8000;
constexpr unsigned kRoundDown = 0x2000, kRoundUp = 0x4000, kRoundToZero = 0x6000;

// The scenario's floating-point modes until the end of the scope.
class FloatingPointModes
{
  public:
    FloatingPointModes (unsigned flushBits, unsigned rounding) : saved_ (_mm_getcsr ())
    {
        _mm_setcsr ((saved_ & ~(kDenormalsAreZero | kFlushToZero | kRoundToZero)) | flushBits | rounding);
    }
    ~FloatingPointModes () { _mm_setcsr (saved_); }
    FloatingPointModes (const FloatingPointModes&) = delete;
    FloatingPointModes& operator= (const FloatingPointModes&) = delete;

  private:
    unsigned saved_;
};

// Parameter index of band n (1-based) and its field.
constexpr uint32_t en (int n)
{
    return static_cast<uint32_t> ((n - 1) * 5 + 0);
}
constexpr uint32_t ty (int n)
{
    return static_cast<uint32_t> ((n - 1) * 5 + 1);
}
constexpr uint32_t fr (int n)
{
    return static_cast<uint32_t> ((n - 1) * 5 + 2);
}
constexpr uint32_t qq (int n)
{
    return static_cast<uint32_t> ((n - 1) * 5 + 3);
}
constexpr uint32_t gn (int n)
{
    return static_cast<uint32_t> ((n - 1) * 5 + 4);
}
constexpr uint32_t kOut = 30;

// Bands whose coefficients and zero state make them give out their input:
// bells and shelves at 0 dB, as three of the four bands on by default are.
// Where they come last in the chain they need not run, but only while their
// state is zero and their input has no -0, infinity or NaN, which they would
// not give out unchanged; wherever they stand, the output and state keep the
// reference's bits.
void identityBandScenarios (std::vector<Scenario>& list)
{
    // Every band on; the last `trailing` are bells or shelves at 0 dB, the
    // ones before them boost or cut.
    for (int trailing = 0; trailing <= 6; ++trailing)
    {
        for (double outputDb : {0.0, -4.5})
        {
            Scenario s{"TrailingIdentityBands" + std::to_string (trailing) +
                           (outputDb == 0 ? "" : "WithGain"),
                       48000,
                       6,
                       {{0, en (5), 1}, {0, en (6), 1}, {0, kOut, outputDb}},
                       {}};
            for (int n = 1; n <= 6; ++n)
            {
                const bool identity = n > 6 - trailing;
                s.events.push_back ({0, ty (n), double (n % 3)}); // bell, low shelf, high shelf
                s.events.push_back ({0, gn (n), identity ? 0.0 : 2.0 * n - 7});
            }
            list.push_back (s);
        }
    }
    list.push_back ({"IdentityBandsBeforeAnActiveOne", 48000, 6, {{0, gn (4), 5}}, {}});
    list.push_back ({"IdentityBandsBetweenBandsOff",
                     48000,
                     6,
                     {{0, en (2), 0}, {0, en (4), 0}, {0, en (5), 1}, {2, en (4), 1}, {4, en (2), 1}},
                     {}});
    // Brought to 0 dB while running: the filter is an identity at once but
    // its state is not zero, so it must keep running until (if ever) its
    // state is, which with this signal is two blocks later.
    list.push_back ({"BandSetToZeroDecibelsWhileRunning", 48000, 8, {{0, gn (4), 9}, {2, gn (4), 0}}, {}});
    list.push_back ({"BandsRampingAtZeroDecibels",
                     48000,
                     10,
                     {{0, en (4), 0}, {2, en (5), 1}, {3, en (4), 1}, {6, en (5), 0}, {8, en (5), 1}},
                     {128, 40, 100}});
    // The old filter's state runs on through the crossfade into a 0 dB bell.
    list.push_back (
        {"CrossfadeIntoAZeroDecibelBell",
         48000,
         10,
         {{0, ty (4), 1}, {0, gn (4), 6}, {2, ty (4), 0}, {2, gn (4), 0}, {5, ty (3), 3}, {7, ty (3), 0}},
         {128, 50, 128}});
    // Samples the identity bands would not give out unchanged, at the first,
    // a middle and the last frame of a block, in either channel.
    struct Unusual
    {
        const char* name;
        float value;
    };
    const Unusual values[] = {
        {"MinusZero", -0.0f},
        {"PlusInfinity", std::numeric_limits<float>::infinity ()},
        {"MinusInfinity", -std::numeric_limits<float>::infinity ()},
        {"NaN", std::numeric_limits<float>::quiet_NaN ()},
    };
    struct Layout
    {
        const char* name;
        std::vector<Event> events;
        uint32_t frames;
    };
    const Layout layouts[] = {
        {"Defaults", {}, 128},
        {"DefaultsWithGain", {{0, kOut, -2}}, 128},
        {"DefaultsInOddBlocks", {}, 77},
        {"ThreeActiveBands", {{0, gn (2), 3}, {0, gn (3), -3}}, 128},
        {"ThreeActiveBandsInOddBlocks", {{0, gn (2), 3}, {0, gn (3), -3}}, 77},
        // Nothing but identities: the input is all they would see.
        {"OnlyIdentityBands", {{0, ty (1), 0}, {0, en (5), 1}, {0, kOut, 3}}, 128},
    };
    auto named = [] (std::string name, int channel, int frame)
    { return name + (channel == 0 ? "Left" : "Right") + std::to_string (frame); };
    for (const Layout& layout : layouts)
    {
        const int frames = static_cast<int> (layout.frames);
        for (const Unusual& value : values)
            for (const int channel : {0, 1})
                for (const int frame : {0, frames / 2, frames - 1})
                    list.push_back ({named (std::string (layout.name) + value.name, channel, frame),
                                     48000,
                                     5,
                                     layout.events,
                                     {layout.frames},
                                     Signal::Noise,
                                     -1,
                                     {{2, channel * 128 + frame, value.value}}});
    }
    // The identities give out their input only for as long as the modes the
    // thread runs in let them: a subnormal comes out +0 when denormals are
    // zero, and x * b1 - x * a1 is -0 when rounding down. A bell with a
    // short ring after an impulse in silence decays through subnormals of
    // either sign.
    struct Modes
    {
        const char* name;
        unsigned flushBits, rounding;
    };
    for (const Modes& m : {Modes{"DenormalsAreZeroAndFlushToZero", kDenormalsAreZero | kFlushToZero, 0},
                           Modes{"DenormalsAreZero", kDenormalsAreZero, 0},
                           Modes{"FlushToZero", kFlushToZero, 0}, Modes{"RoundingDown", 0, kRoundDown},
                           Modes{"RoundingUp", 0, kRoundUp}, Modes{"RoundingToZero", 0, kRoundToZero}})
    {
        Scenario defaults{std::string ("DefaultsWith") + m.name, 48000, 6, {}, {}};
        defaults.flushBits = m.flushBits;
        defaults.rounding = m.rounding;
        list.push_back (defaults);
        Scenario decay{std::string ("DecayThroughSubnormalsWith") + m.name,
                       48000,
                       40,
                       {{0, ty (1), 0},
                        {0, fr (1), 15000},
                        {0, qq (1), 0.3},
                        {0, gn (1), 6},
                        {0, ty (2), 0},
                        {0, fr (2), 17000},
                        {0, qq (2), 0.4},
                        {0, gn (2), -5}},
                       {},
                       Signal::Silence};
        decay.samples = {{1, 3, 1.0f}, {1, 128 + 9, -0.5f}};
        decay.flushBits = m.flushBits;
        decay.rounding = m.rounding;
        list.push_back (decay);
    }
    // A -0 can also arise inside the chain: a bell above a quarter of the
    // rate, from a zero state, gives out -0 for every third of a run of -0
    // inputs. Runs of six end on one, at the start, middle or end of a block.
    for (const Layout& layout : {Layout{"ActiveBand", {}, 128}, Layout{"ActiveBandInOddBlocks", {}, 77}})
    {
        const int frames = static_cast<int> (layout.frames);
        for (const int channel : {0, 1})
            for (const int first : {0, frames / 2, frames - 6})
            {
                Scenario s{named (std::string (layout.name) + "MinusZeroRun", channel, first),
                           48000,
                           4,
                           {{0, ty (1), 0}, {0, fr (1), 15000}, {0, gn (1), 6}},
                           {layout.frames},
                           Signal::Silence};
                for (int v = first; v < first + 6; ++v)
                    s.samples.push_back ({2, channel * 128 + v, -0.0f});
                list.push_back (s);
            }
    }
}

std::vector<Scenario> scenarios ()
{
    std::vector<Scenario> list;
    list.push_back ({"Defaults", 48000, 10, {}, {}});
    for (int t = 0; t <= 5; ++t)
    {
        list.push_back ({"BandType" + std::to_string (t),
                         48000,
                         10,
                         {{0, ty (1), double (t)},
                          {0, fr (1), 1000},
                          {0, qq (1), 0.9},
                          {0, gn (1), 6},
                          {0, en (5), 1},
                          {0, ty (5), double (5 - t)},
                          {0, gn (5), -7.5},
                          {0, fr (5), 3000}},
                         {}});
    }
    list.push_back ({"TypeValuesRoundAndClamp",
                     48000,
                     10,
                     {{0, ty (3), 5.4}, {2, ty (3), 2.5}, {4, ty (3), -1}, {6, ty (3), 9}, {8, ty (3), 4.49}},
                     {}});
    list.push_back ({"GainsAndQAtTheClamps",
                     48000,
                     10,
                     {{0, gn (3), 40},
                      {0, gn (4), -40},
                      {0, gn (2), 31},
                      {3, qq (3), 0},
                      {3, qq (4), 100},
                      {5, gn (3), 30},
                      {5, gn (4), -30},
                      {6, qq (1), 0.01},
                      {7, qq (1), 45}},
                     {}});
    list.push_back (
        {"FrequencyClampsAt8k",
         8000,
         10,
         {{0, fr (3), 5000}, {0, fr (4), 10}, {0, en (6), 1}, {2, fr (6), 3599}, {4, fr (2), 3600.5}},
         {}});
    list.push_back (
        {"FrequencyClampsAt384k",
         384000,
         10,
         {{0, fr (3), 30000}, {0, en (6), 1}, {0, en (5), 1}, {2, fr (4), 19999.5}, {4, fr (1), 19.9}},
         {}});
    list.push_back ({"EnableRampBothWays",
                     48000,
                     12,
                     {{0, gn (2), -3},
                      {0, gn (4), 4},
                      {0, en (6), 1},
                      {0, gn (6), 1},
                      {0, en (5), 1},
                      {1, en (1), 0},
                      {2, en (1), 1},
                      {3, en (5), 0},
                      {3, en (5), 1},
                      {5, en (3), 0.49},
                      {6, en (3), 0.5},
                      {7, en (2), 0},
                      {7, en (4), 0}},
                     {128, 40, 100, 20, 128}});
    list.push_back ({"TypeCrossfades",
                     48000,
                     12,
                     {{0, ty (3), 2},
                      {0, gn (3), 6},
                      {0, gn (4), 3}, // bands after a crossfade carry its result into their state
                      {0, en (5), 1},
                      {0, gn (5), 2},
                      {1, ty (3), 4},
                      {2, ty (3), 1},
                      {2, fr (3), 900},
                      {3, fr (4), 3000},
                      {3, ty (4), 5},
                      {4, gn (4), 9},
                      {4, ty (4), 0},
                      {6, en (6), 1},
                      {6, ty (6), 3},
                      {7, en (6), 0},
                      {7, ty (6), 1}},
                     {128, 30, 128, 10, 50}});
    list.push_back ({"RepeatedValuesArmNothing",
                     48000,
                     10,
                     {{0, en (1), 1},
                      {0, ty (1), 3},
                      {0, fr (1), 30},
                      {0, qq (1), 0.7071},
                      {0, gn (1), 0},
                      {1, en (5), 0},
                      {1, ty (5), 2},
                      {2, en (1), 0.7},
                      {3, ty (2), 1.2},
                      {4, fr (3), 500},
                      {5, qq (3), 1},
                      {6, gn (4), 0},
                      {7, kOut, 0}},
                     {}});
    list.push_back ({"OutputGain",
                     48000,
                     10,
                     {{0, kOut, 6}, {2, kOut, -30}, {4, kOut, 30}, {6, kOut, 0}, {7, kOut, -0.5}},
                     {}});
    list.push_back (
        {"OutputGainWithEveryBandOff",
         48000,
         10,
         {{0, en (1), 0}, {0, en (2), 0}, {0, en (3), 0}, {0, en (4), 0}, {3, kOut, -3}, {6, kOut, 0}},
         {}});
    list.push_back ({"Rate44100", 44100, 10, {{0, en (6), 1}, {1, fr (6), 20000}, {2, gn (3), 4.5}}, {}});
    list.push_back ({"Rate44100Point3",
                     44100.3,
                     10,
                     {{0, en (6), 1}, {1, fr (6), 19845.2}, {2, gn (3), 4.5}, {3, fr (3), 500.4}},
                     {}});
    list.push_back ({"PartialBlocks",
                     48000,
                     14,
                     {{0, en (5), 1}, {2, ty (3), 3}, {4, en (5), 0}, {5, gn (4), 12}},
                     {1, 127, 0, 64, 128, 17, 0, 5}});
    list.push_back ({"Reset",
                     48000,
                     10,
                     {{0, en (5), 1}, {1, ty (3), 4}, {2, kOut, 9}, {5, gn (4), -6}},
                     {},
                     Signal::Noise,
                     4});
    list.push_back ({"AllSixBandsLoudSignal",
                     48000,
                     10,
                     {{0, en (5), 1},
                      {0, en (6), 1},
                      {0, gn (2), 8},
                      {0, gn (3), -12},
                      {0, gn (4), 15},
                      {0, gn (5), -9},
                      {0, fr (6), 6000},
                      {0, qq (3), 4},
                      {0, qq (6), 12}},
                     {},
                     Signal::LoudNoise});
    list.push_back ({"SwitchingEveryBlock",
                     48000,
                     16,
                     {{0, gn (2), 2},
                      {0, gn (3), -4},
                      {0, gn (5), 3},
                      {0, en (5), 1},
                      {1, en (5), 0},
                      {2, en (5), 1},
                      {3, en (5), 0},
                      {4, en (5), 1},
                      {4, en (1), 0},
                      {5, en (1), 1},
                      {5, en (5), 0},
                      {6, ty (2), 2},
                      {7, ty (2), 1},
                      {8, en (6), 1},
                      {8, ty (6), 0},
                      {9, ty (6), 4},
                      {10, en (6), 0}},
                     {128, 32, 96, 64, 128}});
    // Every number of steady bands, 6 down to 0, with and without output
    // gain: each switch-off ramp ends inside its block.
    list.push_back ({"SteadyBandsSixToNone",
                     48000,
                     16,
                     {{0, en (5), 1},
                      {0, en (6), 1},
                      {0, gn (5), 5},
                      {2, en (1), 0},
                      {3, kOut, 2},
                      {4, en (6), 0},
                      {5, kOut, 0},
                      {6, en (3), 0},
                      {7, kOut, -4},
                      {8, en (2), 0},
                      {9, kOut, 0},
                      {10, en (5), 0},
                      {11, kOut, 1},
                      {12, en (4), 0},
                      {13, kOut, 0},
                      {14, kOut, 3}},
                     {}});
    // Every number of steady bands again, in blocks shorter than the bands'
    // pipeline (1 to 7 frames) and in odd lengths, with and without gain.
    {
        Scenario s{"SteadyBandsInShortBlocks",
                   48000,
                   63,
                   {{0, en (5), 1}, {0, en (6), 1}, {0, gn (6), -4}},
                   {1, 2, 3, 4, 5, 6, 7, 128, 9}};
        for (int cycle = 1; cycle <= 6; ++cycle)
        {
            s.events.push_back ({cycle * 9, en (cycle), 0});
            s.events.push_back ({cycle * 9, kOut, cycle % 2 == 0 ? 0.0 : 2.5});
        }
        list.push_back (s);
    }
    identityBandScenarios (list);
    list.push_back ({"SinesAndImpulses", 48000, 10, {{0, gn (3), 12}, {0, fr (3), 1000}}, {}, Signal::Sines});
    list.push_back (
        {"Impulses", 48000, 10, {{0, en (5), 1}, {0, gn (5), 12}, {3, ty (5), 4}}, {}, Signal::Impulses});
    return list;
}

class Noise
{
  public:
    explicit Noise (uint32_t seed) : s_ (seed) {}
    float next ()
    {
        s_ = s_ * 1664525u + 1013904223u;
        return static_cast<float> (static_cast<int32_t> (s_) / 2147483648.0);
    }

  private:
    uint32_t s_;
};

void fillInput (Signal signal, int block, float* in, Noise& nl, Noise& nr)
{
    for (int v = 0; v < 128; ++v)
    {
        const double t = block * 128 + v;
        switch (signal)
        {
        case Signal::Noise:
            in[v] = nl.next () * 0.5f;
            in[128 + v] = nr.next () * 0.5f;
            break;
        case Signal::LoudNoise:
            in[v] = nl.next () * 4.0f;
            in[128 + v] = nr.next () * 4.0f;
            break;
        case Signal::Sines:
            in[v] = static_cast<float> (0.5 * std::sin (t * 0.13));
            in[128 + v] = static_cast<float> (0.25 * std::sin (t * 0.031) + 0.1);
            break;
        case Signal::Impulses:
            in[v] = (static_cast<int> (t) % 97) == 0 ? 1.0f : 0.0f;
            in[128 + v] = (static_cast<int> (t) % 61) == 0 ? -0.75f : 0.0f;
            break;
        case Signal::Silence:
            in[v] = 0.0f;
            in[128 + v] = 0.0f;
            break;
        }
    }
}

using tevlo::test::PrintTo;

// Output samples are single precision and hide most double-precision slips;
// the filter state words show every one of them.
void expectSameState (const kv_r0_ParametricEqNode* lane, const refeq::Lane& ref, int block, const char* side)
{
    auto at = [] (kvr_bytes* bank, int b) { return static_cast<const double*> (bank->data)[b]; };
    for (int b = 0; b < 6; ++b)
    {
        const refeq::Band& r = ref.band (b);
        SCOPED_TRACE (std::string (side) + " band " + std::to_string (b + 1) + " after block " +
                      std::to_string (block));
        EXPECT_EQ (bits64 (at (lane->z1, b)), bits64 (r.z1));
        EXPECT_EQ (bits64 (at (lane->z2, b)), bits64 (r.z2));
        EXPECT_EQ (bits64 (at (lane->savedZ1, b)), bits64 (r.oldZ1));
        EXPECT_EQ (bits64 (at (lane->savedZ2, b)), bits64 (r.oldZ2));
        EXPECT_EQ (bits64 (at (lane->mix, b)), bits64 (r.wet));
        EXPECT_EQ (bits64 (at (lane->b1, b)), bits64 (r.b1));
        EXPECT_EQ (bits64 (at (lane->a2, b)), bits64 (r.a2));
        EXPECT_EQ (at (lane->rampRemaining, b), r.rampLeft);
        EXPECT_EQ (at (lane->fadeRemaining, b), r.fadeLeft);
        EXPECT_EQ (at (lane->active, b), r.running ? 1 : 0);
    }
}

// One full block through the first instance and the model: every output
// sample and both lanes' state the same.
void expectSameBlock (uint32_t h, refeq::Instance& ref, const View& out, int block)
{
    ASSERT_EQ (process (h, 128), 0);
    ref.process (128);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (bits (out.data[i]), bits (ref.output[i]))
            << "block " << block << " channel " << i / 128 << " frame " << i % 128;
    const auto* state = static_cast<const kv_r1_ProcessorState*> (kv_g_e_states->items[0].ptr);
    expectSameState (state->left, ref.left (), block, "left");
    expectSameState (state->right, ref.right (), block, "right");
}

struct SteadyPathCase
{
    tevlo::kernel::SteadyPath path;
    const char* name;
};

const SteadyPathCase kSteadyPaths[] = {
    {tevlo::kernel::SteadyPath::sse2, "Sse2"},
    {tevlo::kernel::SteadyPath::avx, "Avx"},
    {tevlo::kernel::SteadyPath::avx512, "Avx512"},
    {tevlo::kernel::SteadyPath::avx512x8, "Avx512x8"},
};

// Each scenario on each way of running the steady bands: every one must give
// the reference's bits. A path this CPU does not offer is skipped.
template <class Param> class OnSteadyPath : public KernelTest, public ::testing::WithParamInterface<Param>
{
  protected:
    virtual const SteadyPathCase& path () const = 0;
    void SetUp () override
    {
        KernelTest::SetUp ();
        const SteadyPathCase& p = path ();
        if (!tevlo::kernel::forceSteadyPath (p.path))
            GTEST_SKIP () << "this CPU does not offer the " << p.name << " path";
        ASSERT_EQ (tevlo::kernel::steadyPathInUse (), p.path);
    }
    void TearDown () override { tevlo::kernel::useWidestSteadyPath (); }
};

class KernelOutput : public OnSteadyPath<std::tuple<Scenario, SteadyPathCase>>
{
  protected:
    const SteadyPathCase& path () const override { return std::get<1> (GetParam ()); }
};

TEST_P (KernelOutput, EverySampleMatchesTheReference)
{
    const Scenario& s = std::get<0> (GetParam ());
    const FloatingPointModes modes (s.flushBits, s.rounding);
    const uint32_t h = static_cast<uint32_t> (create (s.rate));
    ASSERT_EQ (h, 1u);
    View in = inputView (h);
    View out = outputView (h);
    ASSERT_EQ (in.count, 256u);
    refeq::Instance ref (s.rate);
    Noise nl (12345), nr (678);

    for (int block = 0; block < s.blocks; ++block)
    {
        if (block == s.resetBefore)
        {
            ASSERT_EQ (reset (h), 0);
            ref.reset ();
        }
        fillInput (s.signal, block, in.data, nl, nr);
        for (const Sample& sample : s.samples)
            if (sample.block == block)
                in.data[sample.index] = sample.value;
        for (int i = 0; i < 256; ++i)
            ref.input[i] = in.data[i];
        uint32_t frame = 0;
        for (const Event& e : s.events)
        {
            if (e.block != block)
                continue;
            ASSERT_EQ (push (h, e.parameter, e.value, frame), 0);
            ref.push (e.parameter, e.value);
            frame += 3;
        }
        const uint32_t frames = s.frames.empty () ? 128 : s.frames[block % s.frames.size ()];
        ASSERT_EQ (process (h, frames), 0);
        ref.process (frames);
        for (int i = 0; i < 256; ++i)
        {
            ASSERT_EQ (bits (out.data[i]), bits (ref.output[i]))
                << "block " << block << " channel " << i / 128 << " frame " << i % 128 << ": kernel "
                << out.data[i] << ", reference " << ref.output[i];
        }
        const auto* state = static_cast<const kv_r1_ProcessorState*> (kv_g_e_states->items[0].ptr);
        expectSameState (state->left, ref.left (), block, "left");
        expectSameState (state->right, ref.right (), block, "right");
        if (HasFailure ())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P (Kernel, KernelOutput,
                          ::testing::Combine (::testing::ValuesIn (scenarios ()),
                                              ::testing::ValuesIn (kSteadyPaths)),
                          [] (const auto& info)
                          { return std::get<0> (info.param).name + std::get<1> (info.param).name; });

// The stereo program sends every setting to both lanes, but the lanes do not
// rely on it: lanes whose coefficients, bands, ramps or output gains differ
// each give their own reference's bits, on every path.
class KernelLanesApart : public OnSteadyPath<SteadyPathCase>
{
  protected:
    const SteadyPathCase& path () const override { return GetParam (); }
};

TEST_P (KernelLanesApart, EachLaneMatchesItsOwnReference)
{
    const uint32_t h = static_cast<uint32_t> (create ());
    ASSERT_EQ (h, 1u);
    View in = inputView (h);
    View out = outputView (h);
    refeq::Instance ref (48000);
    auto* state = static_cast<kv_r1_ProcessorState*> (kv_g_e_states->items[0].ptr);
    enum Side
    {
        Left,
        Right
    };
    struct Change
    {
        int block;
        Side side;
        void (*kernel) (kv_r0_ParametricEqNode*);
        void (*model) (refeq::Lane&);
    };
    const Change changes[] = {
        // steady in both, other coefficients
        {1, Left, [] (kv_r0_ParametricEqNode* l) { kv_f__x25_m1_setParametricEqBandGainDb (l, 1, 9); },
         [] (refeq::Lane& l) { l.setGain (1, 9); }},
        {1, Right, [] (kv_r0_ParametricEqNode* l) { kv_f__x25_m1_setParametricEqBandGainDb (l, 2, -6); },
         [] (refeq::Lane& l) { l.setGain (2, -6); }},
        // a band ramping on in one lane, then steady there and off in the other
        {3, Right, [] (kv_r0_ParametricEqNode* l) { kv_f__x25_m1_setParametricEqBandEnabled (l, 5, 1); },
         [] (refeq::Lane& l) { l.setEnabled (5, 1); }},
        // the same bands on in both again
        {5, Left, [] (kv_r0_ParametricEqNode* l) { kv_f__x25_m1_setParametricEqBandEnabled (l, 5, 1); },
         [] (refeq::Lane& l) { l.setEnabled (5, 1); }},
        // output gains apart, then together
        {7, Left, [] (kv_r0_ParametricEqNode* l) { kv_f__x25_m1_setParametricEqOutputGainDb (l, 2); },
         [] (refeq::Lane& l) { l.setOutputGain (2); }},
        {9, Right, [] (kv_r0_ParametricEqNode* l) { kv_f__x25_m1_setParametricEqOutputGainDb (l, 2); },
         [] (refeq::Lane& l) { l.setOutputGain (2); }},
        // a crossfade in one lane only
        {10, Left, [] (kv_r0_ParametricEqNode* l) { kv_f__x25_m1_setParametricEqBandType (l, 0, 4); },
         [] (refeq::Lane& l) { l.setType (0, 4); }},
    };
    Noise nl (31), nr (32);
    for (int block = 0; block < 13; ++block)
    {
        for (const Change& c : changes)
            if (c.block == block)
            {
                c.kernel (c.side == Left ? state->left : state->right);
                c.model (c.side == Left ? ref.left () : ref.right ());
            }
        fillInput (Signal::Noise, block, in.data, nl, nr);
        for (int i = 0; i < 256; ++i)
            ref.input[i] = in.data[i];
        expectSameBlock (h, ref, out, block);
        if (HasFailure ())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P (Kernel, KernelLanesApart, ::testing::ValuesIn (kSteadyPaths),
                          [] (const auto& info) { return std::string (info.param.name); });

// With subnormal inputs taken as zero, an identity band gives +0 for a
// subnormal input. No decay reaches one in practice, so the states are put
// in place: in silence band 1 gives out its z1, 2^-1000, and band 2's z1
// cancels all but -2^-1040 of that times its b0. The bells at 0 dB after
// them must still give +0, on every path.
class KernelSubnormalIntoIdentities : public OnSteadyPath<SteadyPathCase>
{
  protected:
    const SteadyPathCase& path () const override { return GetParam (); }
};

TEST_P (KernelSubnormalIntoIdentities, MatchesTheReference)
{
    const FloatingPointModes modes (kDenormalsAreZero, 0);
    const uint32_t h = static_cast<uint32_t> (create ());
    View in = inputView (h);
    View out = outputView (h);
    refeq::Instance ref (48000);
    auto* state = static_cast<kv_r1_ProcessorState*> (kv_g_e_states->items[0].ptr);
    const Event settings[] = {{0, ty (1), 0}, {0, gn (1), 4}, {0, fr (2), 9000}, {0, gn (2), -3}};
    for (const Event& e : settings)
    {
        ASSERT_EQ (push (h, e.parameter, e.value), 0);
        ref.push (e.parameter, e.value);
    }
    for (int block = 0; block < 4; ++block)
    {
        std::fill (in.data, in.data + 256, 0.0f);
        ref.input.fill (0.0f);
        if (block == 2)
        {
            for (int side = 0; side < 2; ++side)
            {
                kv_r0_ParametricEqNode* lane = side == 0 ? state->left : state->right;
                refeq::Lane& model = side == 0 ? ref.left () : ref.right ();
                const double x = 0x1p-1000;
                const double z1 = -(x * model.band (1).b0) - 0x1p-1040;
                auto put = [] (kvr_bytes* bank, int b, double v)
                { static_cast<double*> (bank->data)[b] = v; };
                put (lane->z1, 0, x);
                put (lane->z2, 0, 0);
                put (lane->z1, 1, z1);
                put (lane->z2, 1, 0);
                model.band (0).z1 = x;
                model.band (0).z2 = 0;
                model.band (1).z1 = z1;
                model.band (1).z2 = 0;
            }
        }
        expectSameBlock (h, ref, out, block);
        if (HasFailure ())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P (Kernel, KernelSubnormalIntoIdentities, ::testing::ValuesIn (kSteadyPaths),
                          [] (const auto& info) { return std::string (info.param.name); });

// The default bells and shelf at 0 dB after the Low Cut are left out only
// while each is an exact identity in both lanes. One property that breaks
// that, put in place in one lane for one band (each in either element of a
// pair of bands, some differing only in one half of a word), makes it run
// again, with the bands before it: output and state as the reference's.
struct BrokenIdentity
{
    const char* name;
    int band; /* 1 to 3 */
    int side; /* 0 left, 1 right */
    Signal signal;
    void (*change) (double& b0, double& b1, double& b2, double& a1, double& a2, double& z1, double& z2);
};

constexpr double kNearMax = 0x1.fp1023;

const BrokenIdentity kBrokenIdentities[] = {
    {"B0JustAboveOne", 3, 0, Signal::Noise,
     [] (double& b0, double&, double&, double&, double&, double&, double&) { b0 = 0x1.0000000000001p0; }},
    {"B1HalfOfA1", 2, 1, Signal::Noise,
     [] (double&, double& b1, double&, double& a1, double&, double&, double&) { b1 = a1 * 0.5; }},
    {"B2TwiceA2", 1, 0, Signal::Noise,
     [] (double&, double&, double& b2, double&, double& a2, double&, double&) { b2 = a2 * 2; }},
    {"B1AndA1BeyondTheBound", 3, 1, Signal::LoudNoise,
     [] (double&, double& b1, double&, double& a1, double&, double&, double&) { b1 = a1 = kNearMax; }},
    {"B2AndA2BeyondTheBound", 1, 1, Signal::LoudNoise,
     [] (double&, double&, double& b2, double&, double& a2, double&, double&) { b2 = a2 = -kNearMax; }},
    {"B2AndA2TheSameNaN", 2, 0, Signal::Noise,
     [] (double&, double&, double& b2, double&, double& a2, double&, double&)
     { b2 = a2 = std::numeric_limits<double>::quiet_NaN (); }},
    {"Z1Half", 1, 1, Signal::Noise,
     [] (double&, double&, double&, double&, double&, double& z1, double&) { z1 = 0.5; }},
    {"Z2MinusAQuarter", 3, 0, Signal::Noise,
     [] (double&, double&, double&, double&, double&, double&, double& z2) { z2 = -0.25; }},
    {"B2OneStepFromA2", 3, 0, Signal::Noise,
     [] (double&, double&, double& b2, double&, double& a2, double&, double&)
     { b2 = std::nextafter (a2, kNearMax); }},
    {"Z2SmallestSubnormal", 2, 1, Signal::Silence,
     [] (double&, double&, double&, double&, double&, double&, double& z2) { z2 = 0x1p-1074; }},
};

class KernelBrokenIdentity : public OnSteadyPath<std::tuple<BrokenIdentity, SteadyPathCase>>
{
  protected:
    const SteadyPathCase& path () const override { return std::get<1> (GetParam ()); }
};

TEST_P (KernelBrokenIdentity, BandRunsAgainAndMatchesTheReference)
{
    const BrokenIdentity& c = std::get<0> (GetParam ());
    const uint32_t h = static_cast<uint32_t> (create ());
    View in = inputView (h);
    View out = outputView (h);
    refeq::Instance ref (48000);
    auto* state = static_cast<kv_r1_ProcessorState*> (kv_g_e_states->items[0].ptr);
    Noise nl (41), nr (42);
    for (int block = 0; block < 4; ++block)
    {
        if (block == 1)
        {
            kv_r0_ParametricEqNode* lane = c.side == 0 ? state->left : state->right;
            refeq::Band& model = (c.side == 0 ? ref.left () : ref.right ()).band (c.band);
            auto at = [&] (kvr_bytes* bank) -> double& { return static_cast<double*> (bank->data)[c.band]; };
            c.change (at (lane->b0), at (lane->b1), at (lane->b2), at (lane->a1), at (lane->a2),
                      at (lane->z1), at (lane->z2));
            c.change (model.b0, model.b1, model.b2, model.a1, model.a2, model.z1, model.z2);
        }
        fillInput (c.signal, block, in.data, nl, nr);
        for (int i = 0; i < 256; ++i)
            ref.input[i] = in.data[i];
        expectSameBlock (h, ref, out, block);
        if (HasFailure ())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Kernel, KernelBrokenIdentity,
    ::testing::Combine (::testing::ValuesIn (kBrokenIdentities), ::testing::ValuesIn (kSteadyPaths)),
    [] (const auto& info)
    { return std::string (std::get<0> (info.param).name) + "_" + std::get<1> (info.param).name; });

// With every band off and 0 dB the program is a wire, ramps included once
// they have ended.
TEST_F (KernelTest, EveryBandOffPassesTheInputBitForBit)
{
    const uint32_t h = static_cast<uint32_t> (create ());
    View in = inputView (h);
    View out = outputView (h);
    for (int n = 1; n <= 4; ++n)
        ASSERT_EQ (push (h, en (n), 0), 0);
    Noise nl (1), nr (2);
    for (int block = 0; block < 6; ++block)
    {
        fillInput (Signal::LoudNoise, block, in.data, nl, nr);
        in.data[5] = 1e-40f; // subnormal
        ASSERT_EQ (process (h, 128), 0);
        if (block == 0)
            continue; // the switch-off ramps run through this block
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (bits (out.data[i]), bits (in.data[i])) << block << ":" << i;
    }
}

// Values that change nothing leave the output exactly as if they had never
// been sent.
TEST_F (KernelTest, RepeatingEveryDefaultLeavesTheOutputUnchanged)
{
    std::vector<float> plain, repeated;
    for (int pass = 0; pass < 2; ++pass)
    {
        freshKernel ();
        const uint32_t h = static_cast<uint32_t> (create ());
        View in = inputView (h);
        View out = outputView (h);
        Noise nl (9), nr (10);
        const double defaults[31] = {1,    3,      30, 0.7071, 0, 1,     1,      120, 0.7071, 0, 1,
                                     0,    500,    1,  0,      1, 0,     2000,   1,   0,      0, 2,
                                     8000, 0.7071, 0,  0,      4, 18000, 0.7071, 0,   0};
        for (int block = 0; block < 4; ++block)
        {
            fillInput (Signal::Noise, block, in.data, nl, nr);
            if (pass == 1)
            {
                // Braced: the assertion expands to an if/else of its own.
                for (uint32_t p = 0; p < 31; ++p)
                    ASSERT_EQ (push (h, p, defaults[p], p), 0);
            }
            ASSERT_EQ (process (h, 128), 0);
            (pass == 0 ? plain : repeated)
                .insert ((pass == 0 ? plain : repeated).end (), out.data, out.data + 256);
        }
    }
    ASSERT_EQ (plain.size (), repeated.size ());
    for (size_t i = 0; i < plain.size (); ++i)
        ASSERT_EQ (bits (plain[i]), bits (repeated[i])) << i;
}

} // namespace
} // namespace tevlo::test::kernel
