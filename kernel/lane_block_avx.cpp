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
 * Built twice, for AVX and for AVX-512VL (the same four-wide operations
 * with twice the registers), each time without FMA or the auto-vectoriser:
 * only the vector operations written here, each rounding as its scalar
 * counterpart. The build names the entry of each (steady_bands.h).
 */
#include "steady_bands.h"

#include <immintrin.h>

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

/* Vector 0's inputs [frame left, last 0, frame right, last 2]: band 0
 * takes the frame, band S the output of band S - 1 (element 0 of the last
 * vector). The frame comes as [left, left, right, right], or as a pair of
 * frames [left j, left j + 1, right j, right j + 1], whose frame j is in
 * elements 0 and 2 (Even) and frame j + 1 in 1 and 3. */
template <bool Even = false> inline v4d firstInputs (v4d frame, v4d last)
{
    return _mm256_shuffle_pd (frame, last, Even ? 0b0000 : 0b0101);
}

/* Bands k and k + S of both lanes in vector k. */
/* The vector type's may_alias, which g++ drops from a template argument,
 * means nothing for vectors held by value. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
template <int N> using Stages = SteadyStages<v4d, 2, N>;
#pragma GCC diagnostic pop

/* Vector K of one step: its two bands on their inputs (y holds the outputs
 * of the step before for vectors K - 1 and below, last the last vector's).
 * In a partial step a band without a sample keeps its state; running has
 * all bits set in the elements of the bands that have one. */
template <int K, bool Partial, bool Even, int N>
inline void stage (const Stages<N>& st, v4d x0, v4d last, v4d* y, v4d* z1, v4d* z2, v4d running)
{
    const v4d x = K == 0 ? firstInputs<Even> (x0, last) : y[K > 0 ? K - 1 : 0];
    if constexpr (!Partial)
    {
        y[K] = bandStep (x, st.b0[K], st.b1[K], st.b2[K], st.a1[K], st.a2[K], z1[K], z2[K]);
    }
    else
    {
        v4d n1 = z1[K], n2 = z2[K];
        y[K] = bandStep (x, st.b0[K], st.b1[K], st.b2[K], st.a1[K], st.a2[K], n1, n2);
        z1[K] = _mm256_blendv_pd (z1[K], n1, running);
        z2[K] = _mm256_blendv_pd (z2[K], n2, running);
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

template <int N, bool Gain, bool Check>
bool run (const SteadyBanks& bands, const float* inL, const float* inR, float* outL, float* outR,
          size_t count, double gain)
{
    using St = Stages<N>;
    constexpr int S = St::S;
    /* Band N - 1's vector and its left element (the right one is 2 on). */
    constexpr int outVector = St::vectorOf (N - 1);
    constexpr int outElement = St::elementOf (N - 1);
    St st (bands);
    v4d y[S] = {}; /* each vector's outputs of the last step */
    /* The state in locals, so that it stays in registers across the block. */
    v4d z1[S], z2[S];
    for (int k = 0; k < S; ++k)
    {
        z1[k] = st.z1[k];
        z2[k] = st.z2[k];
    }

    /* Frame j as [left, left, right, right]: band 0 reads elements 1 and 3.
     * With up to five bands, widening and narrowing run beside the
     * recurrences, in the slots their latency leaves free; six bands need
     * every register for their state, so their frames are widened into a
     * buffer first and the outputs narrowed from it at the end. An output
     * is written only after every input at or before it has been read, so
     * the channels may be filtered in place. */
    constexpr bool buffered = kVectorRegisters < 32 && N > 5;
    v4d frames[buffered ? kSteadyChunkFrames : 1];
    auto widen = [&] (size_t j)
    {
        const double l = static_cast<double> (inL[j]), r = static_cast<double> (inR[j]);
        return v4d{l, l, r, r};
    };
    v4d seen = _mm256_setzero_pd (); /* unusual () of every output looked at */
    auto narrow = [&] (size_t j, v4d v)
    {
        if constexpr (Check)
            seen = _mm256_or_pd (seen, _mm256_and_pd (unusual (v), outElement ? v4d{0, -0.0, 0, -0.0}
                                                                              : v4d{-0.0, 0, -0.0, 0}));
        double l = v[outElement], r = v[outElement + 2];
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
    auto output = [&] (size_t j, v4d v)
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
    const v4d nothing = _mm256_setzero_pd ();
    auto stages = [&]<bool Partial, bool Even> (v4d x0, size_t i)
    {
        const double at = static_cast<double> (i), end = static_cast<double> (count);
        [&]<int... R> (std::integer_sequence<int, R...>)
        {
            /* Band b has a sample when b <= i < b + count. */
            auto running = [&] (int k)
            {
                if (!Partial)
                    return nothing;
                const double lo = k, hi = k + S;
                const v4d band = v4d{lo, hi, lo, hi};
                return _mm256_and_pd (_mm256_cmp_pd (band, _mm256_set1_pd (at), _CMP_LE_OQ),
                                      _mm256_cmp_pd (band, _mm256_set1_pd (at - end), _CMP_GT_OQ));
            };
            const v4d last = y[S - 1];
            (stage<S - 1 - R, Partial, Even> (st, x0, last, y, z1, z2, running (S - 1 - R)), ...);
        }
        (std::make_integer_sequence<int, S>{});
    };
    auto step = [&]<bool Partial> (size_t i)
    {
        stages.template operator()<Partial, false> (!Partial || i < count ? input (i) : nothing, i);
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
            const v4d first = y[outVector];
            stages.template operator()<false, false> (pair, i + 1);
            v4d out = outElement ? _mm256_unpackhi_pd (first, y[outVector])
                                 : _mm256_unpacklo_pd (first, y[outVector]);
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
    St::storeState (bands, z1, z2);
    return _mm256_movemask_pd (seen) == 0;
}

} // namespace

bool TEVLO_STEADY_ENTRY (const SteadyBanks& bands, int count, const float* inLeft, const float* inRight,
                         float* outLeft, float* outRight, size_t frames, double gain, bool check)
{
    return runSteadyEntry (
        [&]<int N, bool Gain, bool Check> ()
        { return run<N, Gain, Check> (bands, inLeft, inRight, outLeft, outRight, frames, gain); },
        count, frames, gain, check);
}

} // namespace tevlo::kernel
