/*
 * Both lanes of a block at once. The two lanes always receive the same
 * setter calls, so their coefficients, ramps and crossfades agree and only
 * their signals and filter state differ: each band runs as one two-wide
 * vector operation per written scalar operation, which rounds exactly as the
 * scalar does. Bands keep their state in registers across the block, and the
 * block is cut where a ramp or crossfade ends, so steady bands run without
 * per-sample tests. Whenever the lanes' control state differs, the plain
 * per-sample tick runs instead, except in the common block where every band
 * of both lanes is steady or skipped: the four-wide path takes each lane's
 * own coefficients, so only which bands run and the output gain must agree.
 */
#include "lane_block.h"

#include "band_step.h"
#include "steady_bands.h"

#include <cpuid.h>
#include <emmintrin.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

namespace tevlo::kernel
{
namespace
{

using v2d = double __attribute__ ((vector_size (16)));

constexpr int kMaxBands = 6;
constexpr size_t kMaxFrames = kSteadyChunkFrames;
/* Bands per pipeline stage of the steady path: two keeps the filter state of
 * six bands and the stage hand-overs within the vector registers best. */
constexpr int kStageBands = 2;

inline v2d splat (double v)
{
    return v2d{v, v};
}

int bandsInUse (const kv_r0_ParametricEqNode* lane)
{
    int count = 0;
    while (count < kMaxBands && count < kv_g_m1_PARAMETRIC_EQ_MAX_BANDS && count < lane->bandCount)
        ++count;
    return count;
}

/* The tick's own fast-path condition: it then returns its input unchanged. */
bool idle (const kv_r0_ParametricEqNode* lane)
{
    if (lane->outputGain != 1)
        return false;
    const double* active = bankData (lane->active);
    const double* mix = bankData (lane->mix);
    const double* ramp = bankData (lane->rampRemaining);
    const int count = bandsInUse (lane);
    for (int b = 0; b < count; ++b)
        if (active[b] != 0 || mix[b] != 0 || ramp[b] != 0)
            return false;
    return true;
}

bool sameControl (const kv_r0_ParametricEqNode* l, const kv_r0_ParametricEqNode* r)
{
    if (std::memcmp (&l->outputGain, &r->outputGain, sizeof (double)) != 0)
        return false;
    if (std::memcmp (&l->bandCount, &r->bandCount, sizeof (double)) != 0)
        return false;
    kvr_bytes* const kv_r0_ParametricEqNode::*const banks[] = {
        &kv_r0_ParametricEqNode::b0,
        &kv_r0_ParametricEqNode::b1,
        &kv_r0_ParametricEqNode::b2,
        &kv_r0_ParametricEqNode::a1,
        &kv_r0_ParametricEqNode::a2,
        &kv_r0_ParametricEqNode::active,
        &kv_r0_ParametricEqNode::rampRemaining,
        &kv_r0_ParametricEqNode::fadeRemaining,
        &kv_r0_ParametricEqNode::mix,
        &kv_r0_ParametricEqNode::mixFrom,
        &kv_r0_ParametricEqNode::mixTo,
        &kv_r0_ParametricEqNode::savedB0,
        &kv_r0_ParametricEqNode::savedB1,
        &kv_r0_ParametricEqNode::savedB2,
        &kv_r0_ParametricEqNode::savedA1,
        &kv_r0_ParametricEqNode::savedA2,
    };
    uint64_t diff = 0;
    for (auto bank : banks)
    {
        const uint64_t* a = static_cast<const uint64_t*> ((l->*bank)->data);
        const uint64_t* b = static_cast<const uint64_t*> ((r->*bank)->data);
        for (int i = 0; i < kMaxBands; ++i)
            diff |= a[i] ^ b[i];
    }
    return diff == 0;
}

struct Band
{
    v2d b0, b1, b2, a1, a2;
    v2d sb0, sb1, sb2, sa1, sa2;
    v2d z1, z2, sz1, sz2;
    BandMotion m;
};

struct Io
{
    const float* inL;
    const float* inR;
    float* outL;
    float* outR;
};

inline v2d load (const Io& io, size_t v)
{
    return v2d{static_cast<double> (io.inL[v]), static_cast<double> (io.inR[v])};
}

inline void store (const Io& io, size_t v, v2d x)
{
    io.outL[v] = static_cast<float> (x[0]);
    io.outR[v] = static_cast<float> (x[1]);
}

/* Bands that are on with no ramp or crossfade running: mix is 1, so each
 * band's output is its filter's output. The bands run as a pipeline of
 * stages of G bands skewed by one sample per stage (stage s filters sample
 * i - s in step i), so the stages' recurrences overlap instead of waiting on
 * each other; every sample still meets the same operations in the same
 * order. */
template <int N, bool Gain, int G>
void runSteady (Band* bands, const int* order, const Io& io, size_t begin, size_t end, double gain)
{
    constexpr int S = (N + G - 1) / G;
    v2d b0[N + 1], b1[N + 1], b2[N + 1], a1[N + 1], a2[N + 1], z1[N + 1], z2[N + 1];
    for (int k = 0; k < N; ++k)
    {
        const Band& B = bands[order[k]];
        b0[k] = B.b0;
        b1[k] = B.b1;
        b2[k] = B.b2;
        a1[k] = B.a1;
        a2[k] = B.a2;
        z1[k] = B.z1;
        z2[k] = B.z2;
    }
    const v2d g = splat (gain);
    v2d pipe[S + 1] = {}; /* pipe[s]: stage s's input for its next sample */

    auto band = [&] (int k, v2d x) { return bandStep (x, b0[k], b1[k], b2[k], a1[k], a2[k], z1[k], z2[k]); };

    const size_t count = end - begin;
    const size_t steps = count + S - 1;
    /* Widening and narrowing stay out of the recurrences: in pairs first,
     * filtered in place, back to single precision at the end. */
    v2d frames[kMaxFrames];
    for (size_t j = 0; j < count; ++j)
        frames[j] = load (io, begin + j);

    auto stage = [&]<int St> (size_t i)
    {
        const size_t f = i - St;
        v2d x = St == 0 ? frames[f] : pipe[St];
        [&]<int... K> (std::integer_sequence<int, K...>)
        {
            ((x = (St * G + K < N) ? band (St * G + K, x) : x), ...);
        }
        (std::make_integer_sequence<int, G>{});
        if (St == S - 1)
            frames[f] = Gain ? x * g : x;
        else
            pipe[St + 1] = x;
    };
    /* Stages from the last to the first, so each reads its input before the
     * stage in front of it overwrites it. */
    auto fullStep = [&] (size_t i)
    {
        [&]<int... R> (std::integer_sequence<int, R...>)
        {
            (stage.template operator()<S - 1 - R> (i), ...);
        }
        (std::make_integer_sequence<int, S>{});
    };
    /* Steps where some stage has no sample yet (filling) or any more (draining). */
    auto partialStep = [&] (size_t i)
    {
        [&]<int... R> (std::integer_sequence<int, R...>)
        {
            ((i >= static_cast<size_t> (S - 1 - R) && i - (S - 1 - R) < count
                  ? stage.template operator()<S - 1 - R> (i)
                  : void ()),
             ...);
        }
        (std::make_integer_sequence<int, S>{});
    };
    size_t i = 0;
    const size_t fullFrom = S - 1 < steps ? S - 1 : steps;
    for (; i < fullFrom; ++i)
        partialStep (i);
    for (; i < count; ++i)
        fullStep (i);
    for (; i < steps; ++i)
        partialStep (i);
    for (size_t j = 0; j < count; ++j)
        store (io, begin + j, frames[j]);

    for (int k = 0; k < N; ++k)
    {
        Band& B = bands[order[k]];
        B.z1 = z1[k];
        B.z2 = z2[k];
    }
}

void passThrough (const Io& io, size_t begin, size_t end)
{
    for (size_t v = begin; v < end; ++v)
    {
        io.outL[v] = static_cast<float> (static_cast<double> (io.inL[v]));
        io.outR[v] = static_cast<float> (static_cast<double> (io.inR[v]));
    }
}

/* Output gain alone. */
void runGainOnly (const Io& io, size_t begin, size_t end, double gain)
{
    const v2d g = splat (gain);
    for (size_t v = begin; v < end; ++v)
        store (io, v, load (io, v) * g);
}

template <int N>
void runSteadyBands (Band* bands, const int* order, const Io& io, size_t begin, size_t end, double gain)
{
    for (size_t from = begin; from < end; from += kMaxFrames)
    {
        const size_t to = end - from > kMaxFrames ? from + kMaxFrames : end;
        if (gain == 1)
            runSteady<N, false, kStageBands> (bands, order, io, from, to, gain);
        else
            runSteady<N, true, kStageBands> (bands, order, io, from, to, gain);
    }
}

/* Every band with its ramp and crossfade tests, one sample at a time. */
void runGeneral (Band* bands, int count, const Io& io, size_t begin, size_t end, double gain)
{
    const double rampLen = kv_g_m1_PARAMETRIC_EQ_RAMP_SAMPLES;
    const v2d g = splat (gain);
    for (size_t v = begin; v < end; ++v)
    {
        v2d x = load (io, v);
        for (int b = 0; b < count; ++b)
        {
            Band& B = bands[b];
            if (B.m.active == 0 && B.m.ramp == 0)
                continue;
            const v2d y = bandStep (x, B.b0, B.b1, B.b2, B.a1, B.a2, B.z1, B.z2);
            x = rampAndCrossfade (x, y, SavedFilter<v2d>{B.sb0, B.sb1, B.sb2, B.sa1, B.sa2, B.sz1, B.sz2},
                                  B.m, rampLen);
        }
        if (gain != 1)
            x = x * g;
        store (io, v, x);
    }
}

void loadBands (Band* bands, int count, const kv_r0_ParametricEqNode* l, const kv_r0_ParametricEqNode* r)
{
    auto pair = [] (kvr_bytes* bl, kvr_bytes* br, int b) { return v2d{bankData (bl)[b], bankData (br)[b]}; };
    for (int b = 0; b < count; ++b)
    {
        Band& B = bands[b];
        B.b0 = pair (l->b0, r->b0, b);
        B.b1 = pair (l->b1, r->b1, b);
        B.b2 = pair (l->b2, r->b2, b);
        B.a1 = pair (l->a1, r->a1, b);
        B.a2 = pair (l->a2, r->a2, b);
        B.sb0 = pair (l->savedB0, r->savedB0, b);
        B.sb1 = pair (l->savedB1, r->savedB1, b);
        B.sb2 = pair (l->savedB2, r->savedB2, b);
        B.sa1 = pair (l->savedA1, r->savedA1, b);
        B.sa2 = pair (l->savedA2, r->savedA2, b);
        B.z1 = pair (l->z1, r->z1, b);
        B.z2 = pair (l->z2, r->z2, b);
        B.sz1 = pair (l->savedZ1, r->savedZ1, b);
        B.sz2 = pair (l->savedZ2, r->savedZ2, b);
        B.m.active = bankData (l->active)[b];
        B.m.ramp = bankData (l->rampRemaining)[b];
        B.m.fade = bankData (l->fadeRemaining)[b];
        B.m.mix = bankData (l->mix)[b];
        B.m.mixFrom = bankData (l->mixFrom)[b];
        B.m.mixTo = bankData (l->mixTo)[b];
    }
}

void storeBands (const Band* bands, int count, kv_r0_ParametricEqNode* l, kv_r0_ParametricEqNode* r)
{
    auto put = [] (kvr_bytes* bl, kvr_bytes* br, int b, v2d v)
    {
        bankData (bl)[b] = v[0];
        bankData (br)[b] = v[1];
    };
    auto both = [] (kvr_bytes* bl, kvr_bytes* br, int b, double v)
    {
        bankData (bl)[b] = v;
        bankData (br)[b] = v;
    };
    for (int b = 0; b < count; ++b)
    {
        const Band& B = bands[b];
        put (l->z1, r->z1, b, B.z1);
        put (l->z2, r->z2, b, B.z2);
        put (l->savedZ1, r->savedZ1, b, B.sz1);
        put (l->savedZ2, r->savedZ2, b, B.sz2);
        both (l->active, r->active, b, B.m.active);
        both (l->rampRemaining, r->rampRemaining, b, B.m.ramp);
        both (l->fadeRemaining, r->fadeRemaining, b, B.m.fade);
        both (l->mix, r->mix, b, B.m.mix);
    }
}

/* A four-wide build's entry (steady_bands.h). */
using WideEntry = bool (*) (const SteadyBanks&, int, const float*, const float*, float*, float*, size_t,
                            double, bool);

void runBanksWide (WideEntry runSteadyBands, const SteadyBanks& banks, int count, const Io& io, size_t begin,
                   size_t end, double gain)
{
    for (size_t from = begin; from < end; from += kMaxFrames)
    {
        const size_t frames = end - from > kMaxFrames ? kMaxFrames : end - from;
        runSteadyBands (banks, count, io.inL + from, io.inR + from, io.outL + from, io.outR + from, frames,
                        gain, false);
    }
}

/* The steady bands of the lane pair's copies, in banks of their own for the
 * four-wide path, and their state back. */
void runSteadyBandsWide (WideEntry entry, Band* bands, const int* order, int count, const Io& io,
                         size_t begin, size_t end, double gain)
{
    v2d Band::*const fields[] = {&Band::b0, &Band::b1, &Band::b2, &Band::a1, &Band::a2, &Band::z1, &Band::z2};
    double local[std::size (fields)][2][kMaxBands];
    for (int k = 0; k < count; ++k)
        for (size_t f = 0; f < std::size (fields); ++f)
        {
            const v2d v = bands[order[k]].*fields[f];
            local[f][0][k] = v[0];
            local[f][1][k] = v[1];
        }
    SteadyBanks banks;
    for (int lane = 0; lane < 2; ++lane)
    {
        banks.b0[lane] = local[0][lane];
        banks.b1[lane] = local[1][lane];
        banks.b2[lane] = local[2][lane];
        banks.a1[lane] = local[3][lane];
        banks.a2[lane] = local[4][lane];
        banks.z1[lane] = local[5][lane];
        banks.z2[lane] = local[6][lane];
    }
    for (int k = 0; k < kMaxBands; ++k)
        banks.band[k] = k;
    runBanksWide (entry, banks, count, io, begin, end, gain);
    for (int k = 0; k < count; ++k)
    {
        bands[order[k]].z1 = v2d{local[5][0][k], local[5][1][k]};
        bands[order[k]].z2 = v2d{local[6][0][k], local[6][1][k]};
    }
}

inline uint64_t bitsOf (double v)
{
    uint64_t u;
    std::memcpy (&u, &v, sizeof u);
    return u;
}

/* Band `band` of both lanes gives out its input and keeps its state +0 for
 * every input that is finite and not -0: b0 is 1, b1 and b2 have the bits of
 * a1 and a2, and the state is +0, so y = x * 1 + 0 = x, x * b1 - y * a1 = +0
 * and x * b2 - y * a2 = +0 when rounding to nearest. (A -0 input comes out
 * +0, an infinite one leaves NaN in the state, and a subnormal one comes
 * out +0 when subnormal inputs are taken as zero.) The bound on b1 and b2
 * keeps x * b1 finite for every input within kSteadyCheckedBound. */
bool identityBand (const SteadyBanks& banks, int band)
{
    constexpr double kCoefficientBound = 0x1p64;
    for (int lane = 0; lane < 2; ++lane)
    {
        const double b1 = banks.b1[lane][band], b2 = banks.b2[lane][band];
        if (!(banks.b0[lane][band] == 1 && bitsOf (b1) == bitsOf (banks.a1[lane][band]) &&
              bitsOf (b2) == bitsOf (banks.a2[lane][band]) && b1 <= kCoefficientBound &&
              b1 >= -kCoefficientBound && b2 <= kCoefficientBound && b2 >= -kCoefficientBound &&
              (bitsOf (banks.z1[lane][band]) | bitsOf (banks.z2[lane][band])) == 0))
            return false;
    }
    return true;
}

/* No sample of either channel's frames is -0, infinite or NaN. */
bool ordinarySamples (const float* left, const float* right, size_t frames)
{
    const __m128i minusZero = _mm_set1_epi32 (INT32_MIN), exponent = _mm_set1_epi32 (0x7f800000);
    __m128i unusual = _mm_setzero_si128 ();
    auto look = [&] (__m128i v)
    {
        unusual = _mm_or_si128 (unusual, _mm_cmpeq_epi32 (v, minusZero));
        unusual = _mm_or_si128 (unusual, _mm_cmpeq_epi32 (_mm_and_si128 (v, exponent), exponent));
    };
    for (const float* channel : {left, right})
    {
        size_t v = 0;
        for (; v + 4 <= frames; v += 4)
            look (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (channel + v)));
        for (; v < frames; ++v)
        {
            int32_t u;
            std::memcpy (&u, channel + v, sizeof u);
            look (_mm_cvtsi32_si128 (u));
        }
    }
    return _mm_movemask_epi8 (unusual) == 0;
}

/* The thread rounds to nearest with every exception masked. Rounding down,
 * x * b1 - x * a1 is -0, not +0; an unmasked exception could be raised by
 * an operation of a band left out. Flushing subnormals to zero, or taking
 * them as zero, changes nothing for the inputs the check lets through. */
bool roundingToNearestMasked ()
{
    constexpr unsigned kMasksAndRounding = 0x7f80, kAllMaskedToNearest = 0x1f80;
    return (_mm_getcsr () & kMasksAndRounding) == kAllMaskedToNearest;
}

/* Whether any output frame of [begin, end) is also an input frame. */
bool inPlace (const Io& io, size_t begin, size_t end)
{
    auto at = [] (const float* p, size_t v) { return reinterpret_cast<uintptr_t> (p + v); };
    for (const float* out : {io.outL, io.outR})
        for (const float* in : {io.inL, io.inR})
            if (at (out, begin) < at (in, end) && at (in, begin) < at (out, end))
                return true;
    return false;
}

/* As runBanksWide, but the bands at the end of the run that are identities
 * (identityBand) are left out of each chunk's run, as long as the signal
 * they would have seen, the last band's output before the gain, is one
 * they give out unchanged. With no band left the signal is the input,
 * looked at first. Otherwise the entry looks at the outputs as it runs, and
 * a chunk where one is not such runs again with every band from the state
 * before it; with input and output sharing frames the input would be gone
 * by then, so every band runs. */
void runBanksLeavingOutIdentities (WideEntry entry, const SteadyBanks& banks, int count, const Io& io,
                                   size_t begin, size_t end, double gain)
{
    /* -1 until looked at, which only a chunk that could leave a band out
     * needs: a block whose last band does something pays for neither. */
    int mayLeaveOut = -1, inputKept = -1;
    for (size_t from = begin; from < end; from += kMaxFrames)
    {
        const size_t frames = end - from > kMaxFrames ? kMaxFrames : end - from;
        const float *inL = io.inL + from, *inR = io.inR + from;
        float *outL = io.outL + from, *outR = io.outR + from;
        int run = count;
        while (run > 0 && identityBand (banks, banks.band[run - 1]))
        {
            if (mayLeaveOut < 0)
                mayLeaveOut = roundingToNearestMasked ();
            if (!mayLeaveOut)
                break; /* at the last band: every band runs */
            --run;
        }
        if (run > 0 && run < count && inputKept < 0)
            inputKept = !inPlace (io, begin, end);
        if (run == 0 && ordinarySamples (inL, inR, frames))
        {
            if (gain == 1)
                passThrough (io, from, from + frames);
            else
                runGainOnly (io, from, from + frames, gain);
            continue;
        }
        if (run > 0 && run < count && inputKept)
        {
            /* The state of the bands that run, kept or put back. */
            double z1[2][kMaxBands], z2[2][kMaxBands];
            auto state = [&] (bool back)
            {
                for (int lane = 0; lane < 2; ++lane)
                    for (int k = 0; k < run; ++k)
                    {
                        double& s1 = banks.z1[lane][banks.band[k]];
                        double& s2 = banks.z2[lane][banks.band[k]];
                        if (back)
                        {
                            s1 = z1[lane][k];
                            s2 = z2[lane][k];
                        }
                        else
                        {
                            z1[lane][k] = s1;
                            z2[lane][k] = s2;
                        }
                    }
            };
            state (false);
            if (entry (banks, run, inL, inR, outL, outR, frames, gain, true))
                continue;
            state (true);
        }
        entry (banks, count, inL, inR, outL, outR, frames, gain, false);
    }
}

/* Per band of a lane, one bit each: skipped by the tick (not in use, or off
 * with no ramp: its state frozen), and run as its filter alone (no
 * crossfade, no ramp, mix 1). */
constexpr unsigned kAllBands = (1u << kMaxBands) - 1;

struct BandKinds
{
    unsigned skipped = 0, steady = 0;
};

/* Two bands at a time, each test as the tick's own comparison (NaN
 * included: "not greater" and "not less" hold for it). */
BandKinds bandKinds (const kv_r0_ParametricEqNode* lane)
{
    if (kv_g_m1_PARAMETRIC_EQ_MAX_BANDS < kMaxBands)
        return BandKinds{}; /* shorter banks: not this path's (neither kind) */
    const double* const active = bankData (lane->active);
    const double* const ramp = bankData (lane->rampRemaining);
    const double* const fade = bankData (lane->fadeRemaining);
    const double* const mix = bankData (lane->mix);
    const __m128d inUse = _mm_set1_pd (lane->bandCount), zero = _mm_setzero_pd (), one = _mm_set1_pd (1);
    BandKinds k;
    for (int b = 0; b < kMaxBands; b += 2)
    {
        const __m128d r = _mm_loadu_pd (ramp + b);
        const __m128d skipped =
            _mm_or_pd (_mm_cmpnlt_pd (_mm_set_pd (b + 1, b), inUse),
                       _mm_and_pd (_mm_cmpeq_pd (_mm_loadu_pd (active + b), zero), _mm_cmpeq_pd (r, zero)));
        const __m128d steady =
            _mm_and_pd (_mm_and_pd (_mm_cmpngt_pd (r, zero), _mm_cmpngt_pd (_mm_loadu_pd (fade + b), zero)),
                        _mm_cmpeq_pd (_mm_loadu_pd (mix + b), one));
        k.skipped |= static_cast<unsigned> (_mm_movemask_pd (skipped)) << b;
        k.steady |= static_cast<unsigned> (_mm_movemask_pd (steady)) << b;
    }
    return k;
}

/* The common block: in both lanes every band is steady or skipped, the same
 * bands in each, and the output gains are the same. Each lane's tick then
 * runs just the steady bands' filters in order and the gain, whatever else
 * differs between the lanes: with no band to run the block is the input
 * times the gain, and otherwise the four-wide path runs straight from the
 * lanes' banks without looking at the rest of their control, leaving out
 * the bands at the end that are identities. False (nothing done) for any
 * other block. */
bool runAllSteadyOrSkipped (WideEntry entry, kv_r0_ParametricEqNode* l, kv_r0_ParametricEqNode* r,
                            const Io& io, size_t begin, size_t end)
{
    if (std::memcmp (&l->outputGain, &r->outputGain, sizeof (double)) != 0)
        return false;
    const BandKinds kl = bandKinds (l), kr = bandKinds (r);
    if (kl.skipped != kr.skipped || (kl.skipped | (kl.steady & kr.steady)) != kAllBands)
        return false;
    SteadyBanks banks;
    int count = 0;
    for (int b = 0; b < kMaxBands; ++b)
        if (!(kl.skipped >> b & 1))
            banks.band[count++] = b;
    if (count == 0)
    {
        if (l->outputGain == 1)
            passThrough (io, begin, end);
        else
            runGainOnly (io, begin, end, l->outputGain);
        return true;
    }
    kv_r0_ParametricEqNode* const lanes[2] = {l, r};
    for (int lane = 0; lane < 2; ++lane)
    {
        banks.b0[lane] = bankData (lanes[lane]->b0);
        banks.b1[lane] = bankData (lanes[lane]->b1);
        banks.b2[lane] = bankData (lanes[lane]->b2);
        banks.a1[lane] = bankData (lanes[lane]->a1);
        banks.a2[lane] = bankData (lanes[lane]->a2);
        banks.z1[lane] = bankData (lanes[lane]->z1);
        banks.z2[lane] = bankData (lanes[lane]->z2);
    }
    runBanksLeavingOutIdentities (entry, banks, count, io, begin, end, l->outputGain);
    return true;
}

bool cpuHas (SteadyPath path)
{
    __builtin_cpu_init (); /* also before the C library's constructors have run */
    switch (path)
    {
    case SteadyPath::sse2:
        return true;
    case SteadyPath::avx:
        return __builtin_cpu_supports ("avx"); /* the OS saves the registers too */
    case SteadyPath::avx512:
    case SteadyPath::avx512x8:
        return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl");
    }
    return false;
}

/* AMD's family 1Ah and later run 512-bit operations at full width, where
 * family 19h splits them in two, and several Intel CPUs lower the core's
 * clock while they run. */
bool fullWidth512 ()
{
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid (0, &eax, &ebx, &ecx, &edx))
        return false;
    const bool amd = ebx == 0x68747541 && edx == 0x69746e65 && ecx == 0x444d4163; /* "AuthenticAMD" */
    if (!amd || !__get_cpuid (1, &eax, &ebx, &ecx, &edx))
        return false;
    const unsigned base = (eax >> 8) & 0xf, extended = (eax >> 20) & 0xff;
    return (base == 0xf ? base + extended : base) >= 0x1a;
}

SteadyPath widestOffered ()
{
    if (cpuHas (SteadyPath::avx512x8) && fullWidth512 ())
        return SteadyPath::avx512x8;
    for (SteadyPath path : {SteadyPath::avx512, SteadyPath::avx})
        if (cpuHas (path))
            return path;
    return SteadyPath::sse2;
}

WideEntry wideEntry (SteadyPath path)
{
    switch (path)
    {
    case SteadyPath::avx:
        return runSteadyBandsAvx;
    case SteadyPath::avx512:
        return runSteadyBandsAvx512;
    case SteadyPath::avx512x8:
        return runSteadyBandsAvx512Eight;
    case SteadyPath::sse2:
        break;
    }
    return nullptr;
}

std::atomic<SteadyPath> steadyPath{widestOffered ()};

} // namespace

void runLanePair (kv_r0_ParametricEqNode* left, kv_r0_ParametricEqNode* right, const float* inLeft,
                  const float* inRight, float* outLeft, float* outRight, size_t begin, size_t end)
{
    if (begin >= end)
        return;
    const Io io{inLeft, inRight, outLeft, outRight};

    /* Checked first, as it needs the least: every band steady or skipped. */
    const WideEntry wide = wideEntry (steadyPath.load (std::memory_order_relaxed));
    if (wide && runAllSteadyOrSkipped (wide, left, right, io, begin, end))
        return;

    /* Nothing switched on, nothing ramping, 0 dB: the tick returns its input,
     * and only a tick of a running band could change that. */
    if (idle (left) && idle (right))
    {
        passThrough (io, begin, end);
        return;
    }

    if (!sameControl (left, right))
    {
        for (size_t v = begin; v < end; ++v)
        {
            outLeft[v] = static_cast<float> (kv_f__x25_m1_parametricEqNodeTick (left, inLeft[v]));
            outRight[v] = static_cast<float> (kv_f__x25_m1_parametricEqNodeTick (right, inRight[v]));
        }
        return;
    }

    const int count = bandsInUse (left);
    const double gain = left->outputGain;
    Band bands[kMaxBands];
    loadBands (bands, count, left, right);

    size_t v = begin;
    while (v < end)
    {
        int order[kMaxBands];
        int steady = 0;
        bool changing = false;
        double longest = 0;
        for (int b = 0; b < count; ++b)
        {
            const Band& B = bands[b];
            if (B.m.active == 0 && B.m.ramp == 0)
                continue; /* skipped, state frozen */
            if (B.m.ramp > 0 || B.m.fade > 0 || B.m.mix != 1)
            {
                changing = true;
                const double left_ = B.m.ramp > B.m.fade ? B.m.ramp : B.m.fade;
                if (left_ > longest)
                    longest = left_;
            }
            else
            {
                order[steady++] = b;
            }
        }
        if (!changing && steady > 0 && wide)
        {
            runSteadyBandsWide (wide, bands, order, steady, io, v, end, gain);
            break;
        }
        if (!changing)
        {
            switch (steady)
            {
            case 0:
                if (gain == 1)
                    passThrough (io, v, end);
                else
                    runGainOnly (io, v, end, gain);
                break;
            case 1:
                runSteadyBands<1> (bands, order, io, v, end, gain);
                break;
            case 2:
                runSteadyBands<2> (bands, order, io, v, end, gain);
                break;
            case 3:
                runSteadyBands<3> (bands, order, io, v, end, gain);
                break;
            case 4:
                runSteadyBands<4> (bands, order, io, v, end, gain);
                break;
            case 5:
                runSteadyBands<5> (bands, order, io, v, end, gain);
                break;
            default:
                runSteadyBands<6> (bands, order, io, v, end, gain);
                break;
            }
            break;
        }
        /* Run the per-sample path until every ramp and crossfade now running
         * has ended, then look again. */
        size_t stop = end;
        if (longest >= 1 && longest < static_cast<double> (end - v))
            stop = v + static_cast<size_t> (longest);
        runGeneral (bands, count, io, v, stop, gain);
        v = stop;
    }
    storeBands (bands, count, left, right);
}

bool steadyPathOffered (SteadyPath path)
{
    return cpuHas (path);
}

SteadyPath steadyPathInUse ()
{
    return steadyPath.load (std::memory_order_relaxed);
}

bool forceSteadyPath (SteadyPath path)
{
    if (!steadyPathOffered (path))
        return false;
    steadyPath.store (path, std::memory_order_relaxed);
    return true;
}

void useWidestSteadyPath ()
{
    steadyPath.store (widestOffered (), std::memory_order_relaxed);
}

} // namespace tevlo::kernel
