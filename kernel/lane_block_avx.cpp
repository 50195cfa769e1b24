/*
 * The steady bands of the lane pair four doubles wide. With S vectors,
 * vector k holds bands k and k + S of both lanes as [left k, left k+S,
 * right k, right k+S], and band b filters sample i - b in step i. Each band
 * then takes the output of the step before of the band in the same element
 * of the vector before: vector k's inputs are vector k - 1's outputs as they
 * stand, and only vector 0 takes one in-lane shuffle of the frame and the
 * last vector's outputs. The bands' recurrences overlap instead of waiting
 * on each other, and no shuffle lengthens the chain from one vector to the
 * next. Every sample still meets the same operations in the same order as
 * in the single-lane tick, one rounding each.
 *
 * With AVX-512 the same layout also runs eight doubles wide, four bands of
 * both lanes per vector, so that five and six bands take two vectors
 * instead of three (runSteadyBandsAvx512Eight).
 *
 * Built twice, for AVX and for AVX-512VL (the same four-wide operations
 * with twice the registers, and the eight-wide ones), each time without FMA
 * or the auto-vectoriser: only the vector operations written here, each
 * rounding as its scalar counterpart. The build names the entry of each
 * (steady_bands.h).
 */
#include "steady_bands.h"

#include <immintrin.h>

#include <type_traits>
#include <utility>

#include "band_step.h"

/* AVX-512F brings fused multiply-adds of its own, which only
 * -ffp-contract=off keeps out; the AVX build has no FMA at all. */
#if !defined(__AVX__) || (defined(__FMA__) && !defined(__AVX512F__))
#error "lane_block_avx.cpp is built with -mavx or -mavx512vl, and without FMA"
#endif
#ifndef TEVLO_STEADY_ENTRY
#error "the build names the entry of this file's ISA"
#endif

namespace tevlo::kernel
{
namespace
{

using v4d = __m256d;

/* AVX-512VL gives the same four-wide operations 32 registers instead of 16. */
#ifdef __AVX512VL__
constexpr int kVectorRegisters = 32;
#else
constexpr int kVectorRegisters = 16;
#endif

/* A frame as [left, left, right, right], or a pair of frames [left j,
 * left j + 1, right j, right j + 1], whose frame j is in elements 0 and 2
 * (Even) and frame j + 1 in 1 and 3. */

/* Two bands of both lanes per 256-bit vector: [left k, left k+S, right k,
 * right k+S]. */
struct Four
{
    using V = v4d;
    using Mask = v4d; /* all bits set in the elements it selects */
    static constexpr int W = 2;

    /* Vector 0's inputs [frame left, last 0, frame right, last 2]: band 0
     * takes the frame, band S the output of band S - 1 (element 0 of the
     * last vector). */
    template <bool Even> static V firstInputs (v4d frame, V last)
    {
        return _mm256_shuffle_pd (frame, last, Even ? 0b0000 : 0b0101);
    }
    static Mask none () { return _mm256_setzero_pd (); }
    /* The elements whose band b (its index in bands) has a sample in step
     * at of a run of count frames: b <= at < b + count. */
    static Mask hasSample (V bands, double at, double count)
    {
        return _mm256_and_pd (_mm256_cmp_pd (bands, _mm256_set1_pd (at), _CMP_LE_OQ),
                              _mm256_cmp_pd (bands, _mm256_set1_pd (at - count), _CMP_GT_OQ));
    }
    static V choose (V kept, V moved, Mask take) { return _mm256_blendv_pd (kept, moved, take); }
    /* Element e of both lanes in two vectors: [first l, second l, first r,
     * second r]. */
    template <int E> static v4d pairOf (V first, V second)
    {
        return E ? _mm256_unpackhi_pd (first, second) : _mm256_unpacklo_pd (first, second);
    }
};

#ifdef __AVX512F__
/* Four bands of both lanes per 512-bit vector: [left k, left k+S, left
 * k+2S, left k+3S, right k, ...]. Six bands take two vectors where the
 * four-wide shape takes three: a third fewer operations for the same
 * chain. */
using v8d = __m512d;
struct Eight
{
    using V = v8d;
    using Mask = __mmask8;
    static constexpr int W = 4;

    /* Vector 0's inputs: the frame in elements 0 and 4, and in the others
     * the last vector's element before, so band k + S takes band k + S - 1. */
    template <bool Even> static V firstInputs (v4d frame, V last)
    {
        constexpr long long l = Even ? 8 : 9, r = Even ? 10 : 11;
        return _mm512_permutex2var_pd (last, _mm512_setr_epi64 (l, 0, 1, 2, r, 4, 5, 6),
                                       __builtin_shufflevector (frame, v4d{}, 0, 1, 2, 3, 4, 5, 6, 7));
    }
    static Mask none () { return 0; }
    static Mask hasSample (V bands, double at, double count)
    {
        return _mm512_cmp_pd_mask (bands, _mm512_set1_pd (at), _CMP_LE_OQ) &
               _mm512_cmp_pd_mask (bands, _mm512_set1_pd (at - count), _CMP_GT_OQ);
    }
    static V choose (V kept, V moved, Mask take) { return _mm512_mask_blend_pd (take, kept, moved); }
    template <int E> static v4d pairOf (V first, V second)
    {
        const __m512i from = _mm512_setr_epi64 (E, 8 + E, 4 + E, 12 + E, 0, 0, 0, 0);
        const v8d both = _mm512_permutex2var_pd (first, from, second);
        return __builtin_shufflevector (both, both, 0, 1, 2, 3);
    }
};
#endif

/* Bands k, k + S, ... of both lanes in vector k. */
/* The vector type's may_alias, which g++ drops from a template argument,
 * means nothing for vectors held by value. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
template <class Shape, int N> using Stages = SteadyStages<typename Shape::V, Shape::W, N>;
#pragma GCC diagnostic pop

/* The stages of a run, and their state back into the banks. */
template <class Shape, int N> Stages<Shape, N> stagesOf (const SteadyBanks& bands)
{
    using St = Stages<Shape, N>;
#ifdef __AVX512F__
    if constexpr (std::is_same_v<Shape, Eight>)
    {
        /* Five or six bands in order: each bank of a field in one masked
         * load (zeros past band N - 1), and each vector [left 0, 2, 4, -,
         * right 0, 2, 4, -] or [left 1, 3, 5, -, right 1, 3, 5, -] one
         * permutation of the two. */
        static_assert (St::S == 2);
        if (St::inOrder (bands))
        {
            St st;
            constexpr __mmask8 m = (1u << N) - 1;
            const __m512i even = _mm512_setr_epi64 (0, 2, 4, 6, 8, 10, 12, 14);
            const __m512i odd = _mm512_setr_epi64 (1, 3, 5, 7, 9, 11, 13, 15);
            auto split = [&] (v8d* field, const double* const(&bank)[2])
            {
                const v8d l = _mm512_maskz_loadu_pd (m, bank[0]), r = _mm512_maskz_loadu_pd (m, bank[1]);
                field[0] = _mm512_permutex2var_pd (l, even, r);
                field[1] = _mm512_permutex2var_pd (l, odd, r);
            };
            split (st.b0, bands.b0);
            split (st.b1, bands.b1);
            split (st.b2, bands.b2);
            split (st.a1, bands.a1);
            split (st.a2, bands.a2);
            const double* const z1[2] = {bands.z1[0], bands.z1[1]};
            const double* const z2[2] = {bands.z2[0], bands.z2[1]};
            split (st.z1, z1);
            split (st.z2, z2);
            return st;
        }
    }
#endif
    return St (bands);
}

template <class Shape, int N, class V = typename Shape::V>
void storeStateOf (const SteadyBanks& bands, const V* z1, const V* z2)
{
    using St = Stages<Shape, N>;
#ifdef __AVX512F__
    if constexpr (std::is_same_v<Shape, Eight>)
    {
        if (St::inOrder (bands))
        {
            constexpr __mmask8 m = (1u << N) - 1;
            const __m512i left = _mm512_setr_epi64 (0, 8, 1, 9, 2, 10, 3, 11);
            const __m512i right = _mm512_setr_epi64 (4, 12, 5, 13, 6, 14, 7, 15);
            auto join = [&] (double* const(&bank)[2], const V* field)
            {
                _mm512_mask_storeu_pd (bank[0], m, _mm512_permutex2var_pd (field[0], left, field[1]));
                _mm512_mask_storeu_pd (bank[1], m, _mm512_permutex2var_pd (field[0], right, field[1]));
            };
            join (bands.z1, z1);
            join (bands.z2, z2);
            return;
        }
    }
#endif
    St::storeState (bands, z1, z2);
}

/* Vector K of one step: its bands on their inputs (y holds the outputs of
 * the step before for vectors K - 1 and below, last the last vector's).
 * In a partial step a band without a sample keeps its state; running
 * selects the elements of the bands that have one. */
template <class Shape, int K, bool Partial, bool Even, int N, class V = typename Shape::V>
inline void stage (const Stages<Shape, N>& st, v4d x0, V last, V* y, V* z1, V* z2,
                   typename Shape::Mask running)
{
    const V x = K == 0 ? Shape::template firstInputs<Even> (x0, last) : y[K > 0 ? K - 1 : 0];
    if constexpr (!Partial)
    {
        y[K] = bandStep (x, st.b0[K], st.b1[K], st.b2[K], st.a1[K], st.a2[K], z1[K], z2[K]);
    }
    else
    {
        V n1 = z1[K], n2 = z2[K];
        y[K] = bandStep (x, st.b0[K], st.b1[K], st.b2[K], st.a1[K], st.a2[K], n1, n2);
        z1[K] = Shape::choose (z1[K], n1, running);
        z2[K] = Shape::choose (z2[K], n2, running);
    }
}

/* The outputs that the check of steady_bands.h finds: an element of the
 * result has its sign bit set where one of v is -0, subnormal, NaN or
 * beyond the bound. Below the smallest normal magnitude only +0 passes:
 * its bits are all clear and it compares equal to 0. */
inline v4d unusual (v4d v)
{
    const v4d magnitude = _mm256_andnot_pd (_mm256_set1_pd (-0.0), v);
    const v4d small = _mm256_cmp_pd (magnitude, _mm256_set1_pd (0x1p-1022), _CMP_NGE_UQ);
    const v4d notPlusZero = _mm256_or_pd (_mm256_cmp_pd (v, _mm256_setzero_pd (), _CMP_NEQ_UQ), v);
    return _mm256_or_pd (_mm256_and_pd (small, notPlusZero),
                         _mm256_cmp_pd (magnitude, _mm256_set1_pd (kSteadyCheckedBound), _CMP_NLE_UQ));
}

template <class Shape, int N, bool Gain, bool Check>
bool run (const SteadyBanks& bands, const float* inL, const float* inR, float* outL, float* outR,
          size_t count, double gain)
{
    using V = typename Shape::V;
    using St = Stages<Shape, N>;
    constexpr int S = St::S, W = Shape::W;
    /* Band N - 1's vector and its left element (the right one is W on). */
    constexpr int outVector = St::vectorOf (N - 1);
    constexpr int outElement = St::elementOf (N - 1);
    const St st = stagesOf<Shape, N> (bands);
    V y[S] = {}; /* each vector's outputs of the last step */
    /* The state in locals, so that it stays in registers across the block. */
    V z1[S], z2[S];
    for (int k = 0; k < S; ++k)
    {
        z1[k] = st.z1[k];
        z2[k] = st.z2[k];
    }

    /* Frame j as [left, left, right, right]. With up to five four-wide
     * vectors' worth of bands, widening and narrowing run beside the
     * recurrences, in the slots their latency leaves free; six bands in
     * sixteen registers need every one for their state, so their frames
     * are widened into a buffer first and the outputs narrowed from it at
     * the end. An output is written only after every input at or before it
     * has been read, so the channels may be filtered in place. */
    constexpr bool buffered = kVectorRegisters < 32 && N > 5;
    static_assert (!buffered || W == 2, "only the four-wide shape runs out of registers");
    V frames[buffered ? kSteadyChunkFrames : 1];
    auto widen = [&] (size_t j)
    {
        const double l = static_cast<double> (inL[j]), r = static_cast<double> (inR[j]);
        return v4d{l, l, r, r};
    };
    v4d seen = _mm256_setzero_pd (); /* unusual () of every output looked at */
    auto narrow = [&] (size_t j, V v)
    {
        double l = v[outElement], r = v[outElement + W];
        if constexpr (Check)
            seen = _mm256_or_pd (seen, unusual (v4d{l, 0, r, 0}));
        if (Gain)
        {
            l = l * gain;
            r = r * gain;
        }
        outL[j] = static_cast<float> (l);
        outR[j] = static_cast<float> (r);
    };
    if constexpr (buffered)
        for (size_t j = 0; j < count; ++j)
            frames[j] = widen (j);
    auto input = [&] (size_t j)
    {
        if constexpr (buffered)
            return frames[j];
        else
            return widen (j);
    };
    auto output = [&] (size_t j, V v)
    {
        if constexpr (buffered)
            frames[j] = v;
        else
            narrow (j, v);
    };

    /* Step i: band b filters sample i - b. The vectors run from the last to
     * the first, so each reads the outputs of the step before (vector 0 the
     * last vector's, kept from before the step). In the steps
     * where some band has no sample yet (filling) or none left (draining),
     * that band's state stays as it is. */
    auto stages = [&]<bool Partial, bool Even> (v4d x0, size_t i)
    {
        const double at = static_cast<double> (i), end = static_cast<double> (count);
        [&]<int... R> (std::integer_sequence<int, R...>)
        {
            auto running = [&] (int k)
            {
                if (!Partial)
                    return Shape::none ();
                V band;
                for (int e = 0; e < 2 * W; ++e)
                    band[e] = k + S * (e % W);
                return Shape::hasSample (band, at, end);
            };
            const V last = y[S - 1];
            (stage<Shape, S - 1 - R, Partial, Even> (st, x0, last, y, z1, z2, running (S - 1 - R)), ...);
        }
        (std::make_integer_sequence<int, S>{});
    };
    auto step = [&]<bool Partial> (size_t i)
    {
        stages.template operator()<Partial, false> (!Partial || i < count ? input (i) : v4d{}, i);
        if (!Partial || (i >= static_cast<size_t> (N - 1) && i - (N - 1) < count))
            output (i - (N - 1), y[outVector]);
    };

    const size_t steps = count + N - 1;
    const size_t fullFrom = N - 1 < count ? N - 1 : count;
    size_t i = 0;
    for (; i < fullFrom; ++i)
        step.template operator()<true> (i);
    if constexpr (!buffered)
    {
        /* Two full steps at a time: one conversion widens both frames, and
         * one narrows both outputs, which keeps the conversions and shuffles
         * from crowding the recurrences' multiplies when six bands run. Each
         * element still meets the scalar conversion and gain, one rounding
         * each. The outputs of steps i and i + 1 are written after both
         * inputs were read. */
        for (; i + 1 < count; i += 2)
        {
            __m128 f = _mm_loadl_pi (_mm_setzero_ps (), reinterpret_cast<const __m64*> (inL + i));
            f = _mm_loadh_pi (f, reinterpret_cast<const __m64*> (inR + i));
            const v4d pair = _mm256_cvtps_pd (f);
            stages.template operator()<false, true> (pair, i);
            const V first = y[outVector];
            stages.template operator()<false, false> (pair, i + 1);
            v4d out = Shape::template pairOf<outElement> (first, y[outVector]);
            if constexpr (Check)
                seen = _mm256_or_pd (seen, unusual (out));
            if (Gain)
                out = _mm256_mul_pd (out, _mm256_set1_pd (gain));
            const __m128 g = _mm256_cvtpd_ps (out);
            _mm_storel_pi (reinterpret_cast<__m64*> (outL + i - (N - 1)), g);
            _mm_storeh_pi (reinterpret_cast<__m64*> (outR + i - (N - 1)), g);
        }
    }
    for (; i < count; ++i)
        step.template operator()<false> (i);
    for (; i < steps; ++i)
        step.template operator()<true> (i);

    if constexpr (buffered)
        for (size_t j = 0; j < count; ++j)
            narrow (j, frames[j]);
    /* Stored from copies: with the loop's own arrays the compiler keeps them
     * in memory too, a store of every state vector in every step. */
    V f1[S], f2[S];
    for (int k = 0; k < S; ++k)
    {
        f1[k] = z1[k];
        f2[k] = z2[k];
    }
    storeStateOf<Shape, N> (bands, f1, f2);
    return _mm256_movemask_pd (seen) == 0;
}

/* The entry's runs, every count of bands four-wide, or (EightWide) five
 * and six bands eight-wide: two vectors where the four-wide shape takes
 * three. Fewer bands fit four-wide vectors, whose operations are shorter. */
template <bool EightWide> struct ShapeOf
{
    template <int N> using For = Four;
};
#ifdef __AVX512F__
template <> struct ShapeOf<true>
{
    template <int N> using For = std::conditional_t<(N > 4), Eight, Four>;
};
#endif

template <bool EightWide>
bool runEntry (const SteadyBanks& bands, int count, const float* inLeft, const float* inRight, float* outLeft,
               float* outRight, size_t frames, double gain, bool check)
{
    return runSteadyEntry (
        [&]<int N, bool Gain, bool Check> ()
        {
            using Shape = typename ShapeOf<EightWide>::template For<N>;
            return run<Shape, N, Gain, Check> (bands, inLeft, inRight, outLeft, outRight, frames, gain);
        },
        count, frames, gain, check);
}

} // namespace

bool TEVLO_STEADY_ENTRY (const SteadyBanks& bands, int count, const float* inLeft, const float* inRight,
                         float* outLeft, float* outRight, size_t frames, double gain, bool check)
{
    return runEntry<false> (bands, count, inLeft, inRight, outLeft, outRight, frames, gain, check);
}

#ifdef __AVX512F__
bool runSteadyBandsAvx512Eight (const SteadyBanks& bands, int count, const float* inLeft,
                                const float* inRight, float* outLeft, float* outRight, size_t frames,
                                double gain, bool check)
{
    return runEntry<true> (bands, count, inLeft, inRight, outLeft, outRight, frames, gain, check);
}
#endif

} // namespace tevlo::kernel
