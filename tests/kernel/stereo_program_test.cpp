// The stereo program's own operations (prepare, setParameter, process with a
// frame window, reset) and what the lane setters store, reached through the
// program's functions inside a started kernel.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "kernel_harness.h"
#include "kernel_program.h"
#include "reference_eq.h"
#include "support/case_name.h"

namespace tevlo::test::kernel
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();

// Holds one processor state for the length of a test. The state is created unprepared, so a test
// that needs working lanes calls prepare first. Band ids in parameter names count from 1, while
// the banks count from 0: "band3.freq" is slot 2.
class StereoProgram : public KernelTest
{
  protected:
    void SetUp () override
    {
        // The base class has to start the kernel before createState can run in it.
        KernelTest::SetUp ();
        state = kv_f__x25_m2_createState ();
        ASSERT_NE (state, nullptr);
    }
    void TearDown () override { kv_rrelease_r1 (state); }

    // The defaults form a configuration that is accepted at a valid rate, so a test changes just
    // the argument it wants refused.
    bool prepare (double rate, double maxBlock = 128, double in = 2, double out = 2)
    {
        kv_r2_PrepareConfig* config = kv_rnew_r2 ();
        config->inputChannels = in;
        config->maximumBlockSize = maxBlock;
        config->outputChannels = out;
        config->sampleRate = rate;
        // The result is kept in a local so that the config can be released on success and failure
        // alike.
        const bool ok = kv_f__x25_m2_prepare (state, config);
        kv_rrelease_r2 (config);
        return ok;
    }

    bool set (const std::string& id, double value)
    {
        // The string is built from pointer and size, so a trailing space or newline in an id
        // reaches the kernel as it is.
        kvr_str* s = kvr_str_new (id.data (), id.size ());
        const bool ok = kv_f__x25_m2_setParameter (state, s, value);
        kvr_str_release (s);
        return ok;
    }

    // A 128-frame stereo block over regions of its own, all frames selected.
    static kv_r3_ProcessBlock* newBlock ()
    {
        kv_r3_ProcessBlock* block = kv_rnew_r3 ();
        block->capacity = 128;
        block->frameCount = 128;
        block->inputChannels = 2;
        block->outputChannels = 2;
        block->input = kvr_bytes_new (KVR_BYTES_F32, 256);
        block->output = kvr_bytes_new (KVR_BYTES_F32, 256);
        return block;
    }

    // The per-band banks hold doubles, one slot per band; the cast doesn't check the kind, so
    // audio regions, which are F32, must not be read with it.
    static double at (kvr_bytes* bank, int band) { return static_cast<double*> (bank->data)[band]; }

    kv_r1_ProcessorState* state = nullptr;
};

struct PrepareCase
{
    const char* name;
    double rate;
    double maxBlock;
    bool ok;
    double stored;
};

using tevlo::test::PrintTo;

class PrepareTable : public StereoProgram, public ::testing::WithParamInterface<PrepareCase>
{
};

TEST_P (PrepareTable, ChecksTheConfigurationAndRoundsTheRate)
{
    const PrepareCase& c = GetParam ();
    // A successful prepare comes first, so that a refused one has to clear the prepared flag and
    // can't pass just because it was never set.
    ASSERT_TRUE (prepare (48000));
    EXPECT_EQ (prepare (c.rate, c.maxBlock), c.ok);
    EXPECT_EQ (state->prepared, c.ok);
    // Refused rows carry 0 in stored as a filler; the rate is compared only when the configuration
    // was accepted.
    if (c.ok)
    {
        EXPECT_EQ (state->sampleRate, c.stored);
        EXPECT_EQ (state->left->sampleRate, c.stored);
        EXPECT_EQ (state->right->sampleRate, c.stored);
    }
}

// Both finite rates that are refused stay out of range after rounding to single, so the result
// doesn't hang on whether the check or the rounding comes first. Near 44100 singles lie 1/256
// apart: 0.3 is 76.8 steps, which rounds to 77 and gives 44100.30078125.
INSTANTIATE_TEST_SUITE_P (
    Kernel, PrepareTable,
    ::testing::Values (PrepareCase{"BelowEightKilohertz", 7999.9, 128, false, 0},
                       PrepareCase{"AboveTheTop", 384000.5, 128, false, 0},
                       PrepareCase{"NaN", kNaN, 128, false, 0}, PrepareCase{"Infinity", kInf, 128, false, 0},
                       PrepareCase{"Lowest", 8000, 128, true, 8000},
                       PrepareCase{"Highest", 384000, 128, true, 384000},
                       PrepareCase{"RateRoundedToSingle", 44100.3, 128, true, 44100.30078125},
                       PrepareCase{"OtherBlockSize", 48000, 64, false, 0}),
    [] (const auto& info) { return info.param.name; });

TEST_F (StereoProgram, FailedPrepareLeavesTheStateUnpreparedAndProcessRefuses)
{
    ASSERT_TRUE (prepare (48000));
    // One input channel is the only thing wrong here. The block passed next is well formed, so
    // process can refuse it only because of the state.
    ASSERT_FALSE (prepare (48000, 128, 1));
    kv_r3_ProcessBlock* block = newBlock ();
    EXPECT_FALSE (kv_f__x25_m2_process (state, block));
    kv_rrelease_r3 (block);
}

TEST_F (StereoProgram, SetParameterRefusesUnknownIdsAndNonFiniteValues)
{
    ASSERT_TRUE (prepare (48000));
    // Each id is close to a real one: wrong case, trailing space, a band past the sixth, a longer
    // word, empty, trailing newline. The value 1000 is a valid frequency, so the id alone causes
    // the refusal.
    for (const char* id : {"Band3.freq", "band3.freq ", "band7.freq", "band3.frequency", "", "output.gain\n"})
        EXPECT_FALSE (set (id, 1000)) << id;
    EXPECT_FALSE (set ("band3.freq", kNaN));
    EXPECT_FALSE (set ("band3.freq", -kInf));
    // Still the default 500, so neither the refused ids nor the non-finite values wrote anything
    // to this slot.
    EXPECT_EQ (at (state->left->frequency, 2), 500);
    EXPECT_TRUE (set ("band3.freq", 500.4));
    // 500.4 has no exact single, and both lanes must hold the same rounded value.
    EXPECT_EQ (at (state->left->frequency, 2), 500.399993896484375);
    EXPECT_EQ (at (state->right->frequency, 2), 500.399993896484375);
    EXPECT_TRUE (set ("band3.freq", 500.4)); // accepted even when nothing changes
}

// One setter call and the value it should leave. The member pointer picks the bank to read, so a
// single test body serves all the fields.
struct SetterCase
{
    const char* name;
    double rate;
    const char* id;
    double value;
    int band;
    kvr_bytes* kv_r0_ParametricEqNode::*bank;
    double stored;
};

class SetterClamps : public StereoProgram, public ::testing::WithParamInterface<SetterCase>
{
};

TEST_P (SetterClamps, StoreTheClampedValue)
{
    const SetterCase& c = GetParam ();
    ASSERT_TRUE (prepare (c.rate));
    ASSERT_TRUE (set (c.id, c.value));
    EXPECT_EQ (at (state->left->*c.bank, c.band), c.stored);
    EXPECT_EQ (at (state->right->*c.bank, c.band), c.stored);
}

using N = kv_r0_ParametricEqNode;
// The frequency ceiling is the lower of 20000 and 0.45 of the rate, hence 3600 at 8000 Hz. The
// limits are stored as doubles: the Q floor must be exactly 0.025 and not its single-precision
// neighbour. The enabled rows start from the opposite setting, band 5 off and band 1 on, so a
// setter that did nothing would fail them.
INSTANTIATE_TEST_SUITE_P (
    Kernel, SetterClamps,
    ::testing::Values (SetterCase{"FrequencyFloor", 48000, "band2.freq", 10, 1, &N::frequency, 20},
                       SetterCase{"FrequencyCeiling", 48000, "band2.freq", 30000, 1, &N::frequency, 20000},
                       SetterCase{"FrequencyAtEightKilohertz", 8000, "band2.freq", 5000, 1, &N::frequency,
                                  3600},
                       SetterCase{"QFloor", 48000, "band3.q", 0, 2, &N::q, 0.025},
                       SetterCase{"QCeiling", 48000, "band3.q", 100, 2, &N::q, 40},
                       SetterCase{"GainFloor", 48000, "band4.gain", -40, 3, &N::gainDb, -30},
                       SetterCase{"GainCeiling", 48000, "band4.gain", 31, 3, &N::gainDb, 30},
                       SetterCase{"TypeRoundsDown", 48000, "band1.type", 5.4, 0, &N::type, 5},
                       SetterCase{"TypeRoundsHalfUp", 48000, "band1.type", 2.5, 0, &N::type, 3},
                       SetterCase{"TypeBelowZero", 48000, "band2.type", -1, 1, &N::type, 0},
                       SetterCase{"TypeAboveFive", 48000, "band2.type", 9, 1, &N::type, 5},
                       SetterCase{"EnabledThreshold", 48000, "band5.enabled", 0.5, 4, &N::enabled, 1},
                       SetterCase{"EnabledBelowThreshold", 48000, "band1.enabled", 0.49, 0, &N::enabled, 0}),
    [] (const auto& info) { return info.param.name; });

TEST_F (StereoProgram, OutputGainClampsAndIsRecomputedEveryTime)
{
    ASSERT_TRUE (prepare (48000));
    // 30 dB lies above the 24 dB limit. Going back to 0 dB must give a factor of exactly 1, since
    // 10 to the power 0 is 1.
    ASSERT_TRUE (set ("output.gain", 30));
    EXPECT_EQ (state->left->outputGainDb, 24);
    ASSERT_TRUE (set ("output.gain", 0));
    EXPECT_EQ (state->left->outputGain, 1);
    state->left->outputGain = 3; // recomputed even though the value repeats
    ASSERT_TRUE (set ("output.gain", 0));
    EXPECT_EQ (state->left->outputGain, 1);
}

// Gain has no part in the sine, cosine or alpha, so changing it must mark the band dirty without
// discarding them. Q does enter alpha, so changing it must invalidate the cache.
TEST_F (StereoProgram, GainChangeReusesTheCachedTrigonometry)
{
    ASSERT_TRUE (prepare (48000));
    kv_r0_ParametricEqNode* lane = state->left;
    ASSERT_EQ (at (lane->trigValid, 2), 1);
    const double cosw = at (lane->cosw, 2);
    ASSERT_TRUE (set ("band3.gain", 6));
    EXPECT_EQ (at (lane->dirty, 2), 1);
    EXPECT_EQ (at (lane->trigValid, 2), 1);
    static_cast<double*> (lane->cosw->data)[2] = 0.5; // a recomputation would overwrite it
    kv_f__x25_m1_updateParametricEqCoefficients (lane);
    EXPECT_EQ (at (lane->cosw, 2), 0.5);
    // Guards the marker: if the true cosine were 0.5, the check above would prove nothing. For 500
    // Hz at 48000 it is about 0.998.
    EXPECT_NE (cosw, 0.5);
    ASSERT_TRUE (set ("band3.q", 2));
    EXPECT_EQ (at (lane->trigValid, 2), 0);
}

// With b0 at 1 and the other pairs equal, a filter that starts from zero state computes y = x, and
// its state terms cancel back to zero for finite input.
TEST_F (StereoProgram, BellAtZeroDecibelsIsExactlyTransparent)
{
    ASSERT_TRUE (prepare (48000));
    kv_r0_ParametricEqNode* lane = state->left;
    EXPECT_EQ (at (lane->b0, 2), 1);
    EXPECT_EQ (at (lane->b1, 2), at (lane->a1, 2));
    EXPECT_EQ (at (lane->b2, 2), at (lane->a2, 2));
}

// Bells and shelves at 0 dB come out as exact identities, which the steady
// path relies on to leave them out: b0 is 1 and b1, b2 have the bits of a1,
// a2, at any frequency (either side of a quarter of the rate), Q and rate.
struct IdentityCase
{
    const char* name;
    double rate;
    double type;
    double frequency;
    double q;
};

class ZeroDecibelBands : public StereoProgram, public ::testing::WithParamInterface<IdentityCase>
{
};

// For the shelves, A = 1 gives A + 1 = 2 and A - 1 = 0, so b1 and a1 both reduce to -4 cos / a0.
// Equality to the last bit also needs the two expressions to round alike, which is what the rows
// try out.
TEST_P (ZeroDecibelBands, AreExactIdentities)
{
    const IdentityCase& c = GetParam ();
    ASSERT_TRUE (prepare (c.rate));
    ASSERT_TRUE (set ("band5.type", c.type));
    ASSERT_TRUE (set ("band5.freq", c.frequency));
    ASSERT_TRUE (set ("band5.q", c.q));
    // The detour over 6 dB marks the band dirty even in a row that repeats its default settings,
    // where the setters alone might leave the old coefficients standing.
    ASSERT_TRUE (set ("band5.gain", 6));
    ASSERT_TRUE (set ("band5.gain", 0));
    // Setters only mark a band; without this call the checks would read coefficients from before
    // the changes.
    kv_f__x25_m1_updateParametricEqCoefficients (state->left);
    kv_r0_ParametricEqNode* lane = state->left;
    // Comparing bits tells 0 from -0, which an ordinary comparison treats as equal.
    EXPECT_EQ (bits64 (at (lane->b0, 4)), bits64 (1.0));
    EXPECT_EQ (bits64 (at (lane->b1, 4)), bits64 (at (lane->a1, 4)));
    EXPECT_EQ (bits64 (at (lane->b2, 4)), bits64 (at (lane->a2, 4)));
}

INSTANTIATE_TEST_SUITE_P (Kernel, ZeroDecibelBands,
                          ::testing::Values (IdentityCase{"BellLow", 48000, 0, 20, 0.7071},
                                             IdentityCase{"BellHigh", 48000, 0, 15000, 8},
                                             IdentityCase{"BellWideAt44100", 44100, 0, 3000, 0.025},
                                             IdentityCase{"LowShelf", 48000, 1, 120, 0.7071},
                                             IdentityCase{"LowShelfHigh", 96000, 1, 20000, 2},
                                             IdentityCase{"HighShelf", 48000, 2, 8000, 0.7071},
                                             IdentityCase{"HighShelfHigh", 48000, 2, 18000, 40},
                                             IdentityCase{"HighShelfLowAt8000", 8000, 2, 50, 0.5}),
                          CaseName{});

TEST_F (StereoProgram, TypeChangeSavesTheFilterInForce)
{
    ASSERT_TRUE (prepare (48000));
    kv_r0_ParametricEqNode* lane = state->left;
    // Read before the gain changes. If the type change saved freshly computed 9 dB coefficients
    // instead of those in force, savedB0 would differ from this.
    const double b0 = at (lane->b0, 3);
    ASSERT_TRUE (set ("band4.gain", 9)); // dirty, not yet recomputed
    ASSERT_TRUE (set ("band4.type", 2));
    EXPECT_EQ (at (lane->savedB0, 3), b0);
    EXPECT_EQ (at (lane->fadeRemaining, 3), 64);
    ASSERT_TRUE (set ("band4.type", 2));
    EXPECT_EQ (at (lane->fadeRemaining, 3), 64);
}

// The window covers frames 100 to 127 of each channel, so in the planar regions it touches 100 to
// 127 and 228 to 255.
TEST_F (StereoProgram, FrameWindowFiltersOnlyItsFrames)
{
    ASSERT_TRUE (prepare (48000));
    kv_r3_ProcessBlock* block = newBlock ();
    float* in = static_cast<float*> (block->input->data);
    float* out = static_cast<float*> (block->output->data);
    for (int i = 0; i < 256; ++i)
    {
        in[i] = static_cast<float> (std::sin (i * 0.3));
        // A marker that shows whether a frame outside the window was written.
        out[i] = -9.0f;
    }
    block->frameOffset = 100;
    // 100 + 29 is 129, one frame past the capacity of 128, and must be refused; 28 ends exactly on
    // it. The refused call must not advance the filters either, because the reference starts fresh
    // at frame 100.
    block->frameCount = 29;
    EXPECT_FALSE (kv_f__x25_m2_process (state, block));
    block->frameCount = 28;
    ASSERT_TRUE (kv_f__x25_m2_process (state, block));

    // prepare alone builds fresh lanes (the parameter table is the entries' business).
    refeq::Lane left (48000), right (48000);
    for (int v = 0; v < 128; ++v)
    {
        if (v < 100)
        {
            EXPECT_EQ (out[v], -9.0f) << v;
            EXPECT_EQ (out[128 + v], -9.0f) << v;
            continue;
        }
        EXPECT_EQ (bits (out[v]), bits (static_cast<float> (left.tick (in[v])))) << v;
        EXPECT_EQ (bits (out[128 + v]), bits (static_cast<float> (right.tick (in[128 + v])))) << v;
    }
    kv_rrelease_r3 (block);
}

// Lanes given different settings (nothing in the product does this) still
// follow the per-sample rules, each on its own.
TEST_F (StereoProgram, LanesWithDifferentSettingsEachMatchTheirReference)
{
    ASSERT_TRUE (prepare (48000));
    // Bare lanes and not a refeq::Instance: its parameter table would round Q to single, while
    // lanes straight from prepare keep the double 0.7071.
    refeq::Lane left (48000), right (48000);
    kv_f__x25_m1_setParametricEqBandGainDb (state->left, 2, 9);
    left.setGain (2, 9);
    // This starts a 64-sample crossfade, and enabling band 4 starts a 64-sample ramp. Both end
    // halfway through the first block, so the remaining three blocks compare steady filtering.
    kv_f__x25_m1_setParametricEqBandType (state->right, 1, 4);
    right.setType (1, 4);
    kv_f__x25_m1_setParametricEqBandEnabled (state->right, 4, 1);
    right.setEnabled (4, 1);
    kv_f__x25_m1_setParametricEqOutputGainDb (state->left, -2);
    left.setOutputGain (-2);

    kv_r3_ProcessBlock* block = newBlock ();
    float* in = static_cast<float*> (block->input->data);
    float* out = static_cast<float*> (block->output->data);
    for (int n = 0; n < 4; ++n)
    {
        for (int i = 0; i < 256; ++i)
            in[i] = static_cast<float> (std::sin ((n * 256 + i) * 0.37));
        ASSERT_TRUE (kv_f__x25_m2_process (state, block));
        // The kernel refreshes its coefficients within process; the reference has to be told, and
        // before its first tick of the block.
        left.update ();
        right.update ();
        for (int v = 0; v < 128; ++v)
        {
            ASSERT_EQ (bits (out[v]), bits (static_cast<float> (left.tick (in[v])))) << n << ":" << v;
            ASSERT_EQ (bits (out[128 + v]), bits (static_cast<float> (right.tick (in[128 + v]))))
                << n << ":" << v;
        }
    }
    kv_rrelease_r3 (block);
}

// A block whose output region is its input is filtered in place. The 0 dB
// bands after the low cut give out their input unchanged unless it is -0 or
// not finite, which they must still see as it is when the input has already
// been overwritten.
TEST_F (StereoProgram, InPlaceBlockMatchesTheReference)
{
    ASSERT_TRUE (prepare (48000));
    refeq::Lane left (48000), right (48000);
    kv_r3_ProcessBlock* block = newBlock ();
    kvr_bytes_release (block->output);
    // Input and output each need a reference of their own to the shared region, because releasing
    // the block gives up both.
    block->output = static_cast<kvr_bytes*> (kvr_bytes_retain_v (block->input));
    float* data = static_cast<float*> (block->input->data);
    for (int n = 0; n < 3; ++n)
    {
        // The reference reads this copy, since process has replaced the samples in data by the
        // time they are compared.
        float in[256];
        for (int i = 0; i < 256; ++i)
            in[i] = static_cast<float> (std::sin ((n * 256 + i) * 0.37));
        // The first block is ordinary; the second puts an infinity in the left lane and a NaN in
        // the right. The third has finite input again and shows what the filter states carried
        // over.
        if (n == 1)
        {
            in[100] = kInf;
            in[128 + 5] = kNaN;
        }
        std::memcpy (data, in, sizeof in);
        ASSERT_TRUE (kv_f__x25_m2_process (state, block));
        for (int v = 0; v < 128; ++v)
        {
            // Outputs may be NaN from the second block on, and NaN never equals itself, so only
            // the bits can be compared.
            ASSERT_EQ (bits (data[v]), bits (static_cast<float> (left.tick (in[v])))) << n << ":" << v;
            ASSERT_EQ (bits (data[128 + v]), bits (static_cast<float> (right.tick (in[128 + v]))))
                << n << ":" << v;
        }
    }
    kv_rrelease_r3 (block);
}

TEST_F (StereoProgram, ResetRestoresTheFreshLanes)
{
    // A rate other than the 48000 used elsewhere, so that a reset falling back to a fixed rate
    // would be noticed.
    ASSERT_TRUE (prepare (44100));
    ASSERT_TRUE (set ("band5.enabled", 1));
    ASSERT_TRUE (set ("band3.type", 4));
    kv_f__x25_m2_reset (state);
    // The lanes are taken from the state after the reset, so the check holds even if reset puts
    // new objects in their place.
    for (kv_r0_ParametricEqNode* lane : {state->left, state->right})
    {
        EXPECT_EQ (lane->sampleRate, 44100);
        EXPECT_EQ (at (lane->enabled, 4), 0);
        EXPECT_EQ (at (lane->enabled, 5), 0);
        EXPECT_EQ (at (lane->type, 2), 0);
        for (int b = 0; b < 6; ++b)
        {
            // The two changes above started a ramp on band 5 and a crossfade on band 3; neither
            // may outlive the reset.
            EXPECT_EQ (at (lane->rampRemaining, b), 0);
            EXPECT_EQ (at (lane->fadeRemaining, b), 0);
        }
    }
}

TEST_F (StereoProgram, ResetOfAnUnpreparedStateDoesNothing)
{
    // Reset keeps the same lane object here; one that built new lanes would be expected to change
    // this pointer.
    kv_r0_ParametricEqNode* left = state->left;
    kv_f__x25_m2_reset (state);
    EXPECT_EQ (state->left, left);
}

} // namespace
} // namespace tevlo::test::kernel

namespace tevlo::test::kernel
{
namespace
{

// Callers pass integral band indices only; a fractional one inside the band
// range is a fault that the runtime's bounds check turns into a trap.
TEST (KernelTraps, FractionalBandIndexTrapsInTheBoundsCheck)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which suits a process that may have other threads.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The kernel is started inside the statement because the child needs its own. Band 1.5 lies
    // between 0 and 5, so a range check lets it pass, and the access to a six-slot bank is what
    // stops it. The escaped dots and brackets match literally; the bare dot before KV4014 matches
    // any one character.
    EXPECT_DEATH (
        {
            freshKernel ();
            kv_r1_ProcessorState* state = kv_f__x25_m2_createState ();
            kv_f__x25_m1_setParametricEqBandGainDb (state->left, 1.5, 3);
        },
        "kavric: RangeError: typed array index 1\\.5 out of bounds \\(length 6\\)\n.KV4014");
}

} // namespace
} // namespace tevlo::test::kernel
