/*
 * The steady bands of the lane pair four doubles wide. Vector k holds bands
 * 2k and 2k + 1 of both lanes as [left 2k, left 2k+1, right 2k, right 2k+1],
 * and band b filters sample i - b in step i. Band 2k + 1 then takes band
 * 2k's output of the step before, and band 2k takes band 2k - 1's, so the
 * inputs of a step are one in-lane shuffle of the outputs of the step
 * before, and the bands' recurrences overlap instead of waiting on each
 * other. Every sample still meets the same operations in the same order as
 * in the single-lane tick, one rounding each.
 *
 * Built with AVX and without FMA or the auto-vectoriser: only the vector
 * operations written here, each rounding as its scalar counterpart.
 */
#include "steady_bands.h"

#include <immintrin.h>

#include <utility>

#include "band_step.h"

#if !defined(__AVX__) || defined(__FMA__) || defined(__FP_FAST_FMA)
#error "lane_block_avx.cpp is built with -mavx and without FMA"
#endif

namespace tevlo_kernel
{
namespace
{

using v4d = __m256d;

/* [lower 1, own 0, lower 3, own 2]: each band's input from the band before. */
inline v4d bandInputs (v4d lower, v4d own)
{
    return _mm256_shuffle_pd (lower, own, 0b0101);
}

template <int N> struct Stages
{
    static constexpr int S = (N + 1) / 2;
    v4d b0[S], b1[S], b2[S], a1[S], a2[S], z1[S], z2[S];

    /* The band's element pair in vector k, or zeros for the unused upper
     * half of the last vector when N is odd (its results are never read). */
    static v4d pack (const SteadyBandPair* bands, int k, const double (SteadyBandPair::*field)[2])
    {
        const double* lo = (bands[2 * k].*field);
        if (2 * k + 1 >= N)
            return v4d{lo[0], 0, lo[1], 0};
        const double* hi = (bands[2 * k + 1].*field);
        return v4d{lo[0], hi[0], lo[1], hi[1]};
    }

    explicit Stages (const SteadyBandPair* bands)
    {
        for (int k = 0; k < S; ++k)
        {
            b0[k] = pack (bands, k, &SteadyBandPair::b0);
            b1[k] = pack (bands, k, &SteadyBandPair::b1);
            b2[k] = pack (bands, k, &SteadyBandPair::b2);
            a1[k] = pack (bands, k, &SteadyBandPair::a1);
            a2[k] = pack (bands, k, &SteadyBandPair::a2);
            z1[k] = pack (bands, k, &SteadyBandPair::z1);
            z2[k] = pack (bands, k, &SteadyBandPair::z2);
        }
    }

    void storeState (SteadyBandPair* bands) const
    {
        for (int b = 0; b < N; ++b)
        {
            const int k = b / 2, e = b % 2;
            bands[b].z1[0] = z1[k][e];
            bands[b].z1[1] = z1[k][e + 2];
            bands[b].z2[0] = z2[k][e];
            bands[b].z2[1] = z2[k][e + 2];
        }
    }
};

/* Vector K of one step: its two bands on their inputs. A band without a
 * sample in this step (Partial only) keeps its state. */
template <int K, bool Partial, int N>
inline void stage (const Stages<N>& st, v4d x0, v4d* y, v4d* z1, v4d* z2, size_t i, size_t count)
{
    const v4d x = bandInputs (K == 0 ? x0 : y[K > 0 ? K - 1 : 0], y[K]);
    if constexpr (!Partial)
    {
        y[K] = bandStep (x, st.b0[K], st.b1[K], st.b2[K], st.a1[K], st.a2[K], z1[K], z2[K]);
    }
    else
    {
        auto running = [&] (int b) -> long long
        { return b < N && i >= static_cast<size_t> (b) && i - b < count ? -1 : 0; };
        const v4d keep = _mm256_castsi256_pd (
            _mm256_setr_epi64x (running (2 * K), running (2 * K + 1), running (2 * K), running (2 * K + 1)));
        v4d n1 = z1[K], n2 = z2[K];
        y[K] = bandStep (x, st.b0[K], st.b1[K], st.b2[K], st.a1[K], st.a2[K], n1, n2);
        z1[K] = _mm256_blendv_pd (z1[K], n1, keep);
        z2[K] = _mm256_blendv_pd (z2[K], n2, keep);
    }
}

template <int N, bool Gain>
void run (SteadyBandPair* bands, const float* inL, const float* inR, float* outL, float* outR, size_t count,
          double gain)
{
    using St = Stages<N>;
    constexpr int S = St::S;
    /* Band N - 1's elements in the last vector: 1 and 3 when N is even, else 0 and 2. */
    constexpr int outElement = (N - 1) % 2;
    St st (bands);
    v4d y[S] = {}; /* each vector's outputs of the last step */

    /* Widening and narrowing stay out of the recurrences: every frame as
     * [left, left, right, right] first (band 0 reads elements 1 and 3), the
     * last band's outputs written back over them, single precision at the end. */
    v4d frames[kSteadyChunkFrames];
    for (size_t j = 0; j < count; ++j)
    {
        const double l = static_cast<double> (inL[j]), r = static_cast<double> (inR[j]);
        frames[j] = v4d{l, l, r, r};
    }

    /* The state in locals, so that it stays in registers across the block. */
    v4d z1[S], z2[S];
    for (int k = 0; k < S; ++k)
    {
        z1[k] = st.z1[k];
        z2[k] = st.z2[k];
    }

    /* Step i: band b filters sample i - b. The vectors run from the last to
     * the first, so each reads the outputs of the step before. In the steps
     * where some band has no sample yet (filling) or none left (draining),
     * that band's state stays as it is. */
    auto step = [&]<bool Partial> (size_t i)
    {
        const v4d x0 = !Partial || i < count ? frames[i] : v4d{};
        [&]<int... R> (std::integer_sequence<int, R...>)
        {
            (stage<S - 1 - R, Partial> (st, x0, y, z1, z2, i, count), ...);
        }
        (std::make_integer_sequence<int, S>{});
        if (!Partial || (i >= static_cast<size_t> (N - 1) && i - (N - 1) < count))
            frames[i - (N - 1)] = y[S - 1];
    };

    const size_t steps = count + N - 1;
    const size_t fullFrom = N - 1 < count ? N - 1 : count;
    size_t i = 0;
    for (; i < fullFrom; ++i)
        step.template operator()<true> (i);
    for (; i < count; ++i)
        step.template operator()<false> (i);
    for (; i < steps; ++i)
        step.template operator()<true> (i);

    for (size_t j = 0; j < count; ++j)
    {
        double l = frames[j][outElement], r = frames[j][outElement + 2];
        if (Gain)
        {
            l = l * gain;
            r = r * gain;
        }
        outL[j] = static_cast<float> (l);
        outR[j] = static_cast<float> (r);
    }
    for (int k = 0; k < S; ++k)
    {
        st.z1[k] = z1[k];
        st.z2[k] = z2[k];
    }
    st.storeState (bands);
}

template <int N>
void runWithGain (SteadyBandPair* bands, const float* inL, const float* inR, float* outL, float* outR,
                  size_t count, double gain)
{
    if (gain == 1)
        run<N, false> (bands, inL, inR, outL, outR, count, gain);
    else
        run<N, true> (bands, inL, inR, outL, outR, count, gain);
}

} // namespace

void runSteadyBandsAvx (SteadyBandPair* bands, int count, const float* inLeft, const float* inRight,
                        float* outLeft, float* outRight, size_t frames, double gain)
{
    using Run = void (*) (SteadyBandPair*, const float*, const float*, float*, float*, size_t, double);
    static constexpr Run runs[] = {runWithGain<1>, runWithGain<2>, runWithGain<3>,
                                   runWithGain<4>, runWithGain<5>, runWithGain<6>};
    if (count < 1 || count > 6 || frames == 0 || frames > kSteadyChunkFrames)
        return;
    runs[count - 1](bands, inLeft, inRight, outLeft, outRight, frames, gain);
}

} // namespace tevlo_kernel
