/*
 * One band of a lane for one sample, written once for every width it runs
 * at: T is a double (one lane) or a vector of doubles (lanes side by side,
 * all with the same coefficients and control; a double operand of a vector
 * operation stands for itself in every element). Each vector operation
 * rounds exactly as the scalar one, so every width gives the same bits as
 * long as the operations stay in this order.
 *
 * The functions are static: translation units built for different ISAs
 * instantiate them for the same vector type, and the linker must never
 * take one unit's copy for another.
 */
#ifndef TEVLO_KERNEL_BAND_STEP_H
#define TEVLO_KERNEL_BAND_STEP_H

namespace tevlo_kernel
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

} // namespace tevlo_kernel

#endif /* TEVLO_KERNEL_BAND_STEP_H */
