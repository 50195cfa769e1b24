/*
 * One band of a lane for one sample, written once for every width it runs
 * at: T is a double (one lane) or a vector of doubles (lanes side by side,
 * all with the same coefficients and control; a double operand of a vector
 * operation stands for itself in every element). Each vector operation
 * rounds exactly as the scalar one, so every width gives the same bits as
 * long as the operations stay in this order.
 *
 * Everything here has internal linkage (an unnamed namespace): translation
 * units built for different ISAs instantiate it for the same vector type,
 * and the linker must never take one unit's out-of-line copy for another's.
 */
#ifndef TEVLO_KERNEL_BAND_STEP_H
#define TEVLO_KERNEL_BAND_STEP_H

#include <utility>

#include "steady_bands.h"

namespace tevlo::kernel
{
namespace
{

/* The biquad's transposed direct form II: the output, with the state moved on. */
template <class T> inline T bandStep (T x, T b0, T b1, T b2, T a1, T a2, T& z1, T& z2)
{
    const T y = (x * b0) + z1;
    z1 = ((x * b1) - (y * a1)) + z2;
    z2 = (x * b2) - (y * a2);
    return y;
}

/* A band's ramp and crossfade state; the same in every lane of T. */
struct BandMotion
{
    double active, ramp, fade, mix, mixFrom, mixTo;
};

/* The old filter's coefficients and state, run beside the new one while a
 * type change crossfades. */
template <class T> struct SavedFilter
{
    T b0, b1, b2, a1, a2;
    T& z1;
    T& z2;
};

/* What follows the new filter's step y of input x: the crossfade from the old
 * filter, the enable ramp, and the mix of filtered and dry signal. Returns
 * the band's output. */
template <class T> inline T rampAndCrossfade (T x, T y, SavedFilter<T> saved, BandMotion& m, double rampLen)
{
    if (m.fade > 0)
    {
        const double R = m.fade;
        const T yo = bandStep (x, saved.b0, saved.b1, saved.b2, saved.a1, saved.a2, saved.z1, saved.z2);
        const double w = R / rampLen;
        y = (yo * w) + (y * (1 - w));
        m.fade = R + (-1);
    }
    if (m.ramp > 0)
    {
        const double C = m.ramp + (-1);
        m.ramp = C;
        m.mix = m.mixFrom + (((rampLen - C) / rampLen) * (m.mixTo - m.mixFrom));
        if (C == 0)
        {
            m.mix = m.mixTo;
            if (m.mixTo == 0)
                m.active = 0;
        }
    }
    const double mix = m.mix;
    return mix == 1 ? y : (y * mix) + (x * (1 - mix));
}

/* A wide steady path's coefficients and state for N bands, W bands of both
 * lanes per vector V, S vectors: band b sits in vector b % S at element
 * b / S (left) and b / S + W (right), straight from the lanes' banks, with
 * zeros where no band is (their results are never read). A band's input is
 * then the output of the band before it in the same element of the vector
 * before, and only the first vector takes its inputs across elements. */
template <class V, int W, int N> struct SteadyStages
{
    static constexpr int S = (N + W - 1) / W;
    V b0[S], b1[S], b2[S], a1[S], a2[S], z1[S], z2[S];

    static constexpr int vectorOf (int band) { return band % S; }
    static constexpr int elementOf (int band) { return band / S; }

    /* Vector k of a field; band(i) is the bank index of the i-th band. */
    template <class P, class Band> static V pack (int k, P const (&bank)[2], Band band)
    {
        V v{};
        for (int e = 0; e < W && S * e + k < N; ++e)
        {
            v[e] = bank[0][band (S * e + k)];
            v[e + W] = bank[1][band (S * e + k)];
        }
        return v;
    }

    template <class Band> void packAll (const SteadyBanks& bands, Band band)
    {
        for (int k = 0; k < S; ++k)
        {
            b0[k] = pack (k, bands.b0, band);
            b1[k] = pack (k, bands.b1, band);
            b2[k] = pack (k, bands.b2, band);
            a1[k] = pack (k, bands.a1, band);
            a2[k] = pack (k, bands.a2, band);
            z1[k] = pack (k, bands.z1, band);
            z2[k] = pack (k, bands.z2, band);
        }
    }

    /* Bands 0 to N - 1 in order, the common case. */
    static bool inOrder (const SteadyBanks& bands)
    {
        bool in = true;
        for (int i = 0; i < N; ++i)
            in = in && bands.band[i] == i;
        return in;
    }

    /* Filled by the caller. */
    SteadyStages () = default;
    /* Bands in order load from fixed places. */
    explicit SteadyStages (const SteadyBanks& bands)
    {
        if (inOrder (bands))
            packAll (bands, [] (int i) { return i; });
        else
            packAll (
                bands, [&] (int i) { return bands.band[i]; });
    }

    /* The state of the vectors back into the banks of their bands. */
    static void storeState (const SteadyBanks& bands, const V* z1, const V* z2)
    {
        for (int b = 0; b < N; ++b)
        {
            const int k = vectorOf (b), e = elementOf (b), band = bands.band[b];
            bands.z1[0][band] = z1[k][e];
            bands.z1[1][band] = z1[k][e + W];
            bands.z2[0][band] = z2[k][e];
            bands.z2[1][band] = z2[k][e + W];
        }
    }
};

/* A wide steady path's entry (steady_bands.h): run.operator()<N, Gain,
 * Check> () filters the call's frames with its N bands, multiplying by the
 * gain only when Gain (the gain is not 1) and looking at the last band's
 * outputs only when Check, and returns what the entry returns. Nothing done
 * (true) for a count or length out of range. */
template <class Run> bool runSteadyEntry (Run run, int count, size_t frames, double gain, bool check)
{
    if (count < 1 || count > 6 || frames == 0 || frames > kSteadyChunkFrames)
        return true;
    bool ordinary = true;
    [&]<int... N> (std::integer_sequence<int, N...>)
    {
        auto one = [&]<int Bands> ()
        {
            if (count != Bands)
                return;
            auto withGain = [&]<bool Check> ()
            {
                if (gain == 1)
                    ordinary = run.template operator()<Bands, false, Check> ();
                else
                    ordinary = run.template operator()<Bands, true, Check> ();
            };
            if constexpr (Bands <= kSteadyCheckedBands)
            {
                if (check)
                {
                    withGain.template operator()<true> ();
                    return;
                }
            }
            withGain.template operator()<false> ();
        };
        (one.template operator()<N + 1> (), ...);
    }
    (std::make_integer_sequence<int, 6>{});
    return ordinary;
}

} // namespace
} // namespace tevlo::kernel

#endif /* TEVLO_KERNEL_BAND_STEP_H */
