/*
 * Models a six-band equaliser in scalar code. Setters clamp a value, store it in a band and mark
 * that band's coefficients stale; update() recomputes the stale ones; tick() passes one sample
 * through the bands in order, then applies the output gain. After a setter, call update() before
 * tick(), or the samples still meet the previous coefficients. Instance sends each queued
 * parameter to both of its lanes at the start of a block.
 */
#include "reference_eq.h"

#include <cmath>

#include "kvr_math.h"

namespace tevlo::test::kernel::refeq
{

double toSingle (double v)
{
    return static_cast<double> (static_cast<float> (v));
}

namespace
{

constexpr int kRamp = 64;
constexpr double kTwoPi = 6.283185307179586;

struct Defaults
{
    double enabled;
    int type;
    double frequency;
    double q;
};
constexpr Defaults kFresh[6] = {
    {1, 3, 30, 0.7071}, {1, 1, 120, 0.7071},  {1, 0, 500, 1},
    {1, 0, 2000, 1},    {0, 2, 8000, 0.7071}, {0, 4, 18000, 0.7071},
};

// Five values per band in the order enabled, type, frequency, Q, gain, then the output gain at
// index 30. Index 12 is band 2 (12 / 5), field 2 (12 % 5): 500 Hz. Enabled and type must agree
// with kFresh, or applying this table to new lanes would start a ramp or a crossfade.
constexpr double kParameterDefaults[31] = {
    1, 3,    30, 0.7071, 0, 1, 1,    120,    0.7071, 0, 1, 0,     500,    1, 0, 1,
    0, 2000, 1,  0,      0, 2, 8000, 0.7071, 0,      0, 4, 18000, 0.7071, 0, 0,
};

bool validBand (int band)
{
    return band >= 0 && band < 6;
}

} // namespace

void Band::computeCoefficients (double sampleRate)
{
    // Only frequency and Q feed this step, so only their setters clear the flag. The sine and
    // cosine are rounded to single before use, while alpha stays a double.
    if (!trigCached)
    {
        const double w0 = (frequency * kTwoPi) / sampleRate;
        cosw = toSingle (kvr_math_cos (w0));
        sinw = toSingle (kvr_math_sin (w0));
        alpha = sinw / (q + q);
        trigCached = true;
    }
    const double c = cosw;
    const double al = alpha;
    switch (type)
    {
    case 0:
    {
        // At 0 dB A is 1, which makes b0 exactly 1, b1 equal to a1 and b2 equal to a2: the band
        // then passes its input through.
        const double A = kvr_math_pow (10, gainDb / 40);
        const double a0 = al / A + 1;
        b0 = toSingle ((al * A + 1) / a0);
        b1 = toSingle ((c * -2) / a0);
        b2 = toSingle ((1 - al * A) / a0);
        a1 = b1;
        a2 = toSingle ((1 - al / A) / a0);
        break;
    }
    case 1:
    case 2:
    {
        const double A = kvr_math_pow (10, gainDb / 40);
        const double s = kvr_math_pow (A, 0.5);
        const double beta = al * (s + s);
        const double P = A + 1;
        const double M = A - 1;
        const double cM = c * M;
        const double cP = c * P;
        if (type == 1)
        {
            const double a0 = P + cM + beta;
            b0 = toSingle (A * (P - cM + beta) / a0);
            b1 = toSingle ((A + A) * (M - cP) / a0);
            b2 = toSingle (A * (P - cM - beta) / a0);
            a1 = toSingle ((M + cP) * -2 / a0);
            a2 = toSingle ((P + cM - beta) / a0);
        }
        else
        {
            const double a0 = P - cM + beta;
            b0 = toSingle (A * (P + cM + beta) / a0);
            b1 = toSingle (A * -2 * (M + cP) / a0);
            b2 = toSingle (A * (P + cM - beta) / a0);
            a1 = toSingle (((M - cP) + (M - cP)) / a0);
            a2 = toSingle ((P - cM - beta) / a0);
        }
        break;
    }
    case 3:
    {
        const double a0 = al + 1;
        b0 = toSingle ((c + 1) * 0.5 / a0);
        b1 = toSingle (-(c + 1) / a0);
        b2 = b0;
        a1 = toSingle (c * -2 / a0);
        a2 = toSingle ((1 - al) / a0);
        break;
    }
    case 4:
    {
        const double a0 = al + 1;
        b0 = toSingle ((1 - c) * 0.5 / a0);
        b1 = toSingle ((1 - c) / a0);
        b2 = b0;
        a1 = toSingle (c * -2 / a0);
        a2 = toSingle ((1 - al) / a0);
        break;
    }
    default:
    {
        const double a0 = al + 1;
        b0 = toSingle (1 / a0);
        b1 = toSingle (c * -2 / a0);
        b2 = b0;
        a1 = b1;
        a2 = toSingle ((1 - al) / a0);
        break;
    }
    }
    needsUpdate = false;
}

double Band::filter (double x)
{
    // y needs the old z1, and the new z1 needs the old z2, so these three lines can't change
    // places.
    double y = x * b0 + z1;
    z1 = x * b1 - y * a1 + z2;
    z2 = x * b2 - y * a2;
    if (fadeLeft > 0)
    {
        const double old = x * oldB0 + oldZ1;
        oldZ1 = x * oldB1 - old * oldA1 + oldZ2;
        oldZ2 = x * oldB2 - old * oldA2;
        // fadeLeft is 64 on the first faded sample, which is therefore all old filter, and 1 on
        // the last, which is 1/64 old and 63/64 new.
        const double w = static_cast<double> (fadeLeft) / kRamp;
        y = old * w + y * (1 - w);
        --fadeLeft;
    }
    if (rampLeft > 0)
    {
        --rampLeft;
        wet = wetFrom + (static_cast<double> (kRamp - rampLeft) / kRamp) * (wetTo - wetFrom);
        if (rampLeft == 0)
        {
            // Assigning the target leaves no rounding remainder, which the exact comparisons with
            // 0 and 1 depend on. A band that has ramped down to 0 stops running, and tick() skips
            // it from the next sample.
            wet = wetTo;
            if (wetTo == 0)
                running = false;
        }
    }
    // Blending would not give the same result for an infinite x, because x * 0 is NaN.
    if (wet == 1)
        return y;
    return y * wet + x * (1 - wet);
}

Lane::Lane (double sampleRate) : sampleRate_ (sampleRate)
{
    for (int b = 0; b < 6; ++b)
    {
        Band& band = bands_[b];
        band.enabled = kFresh[b].enabled;
        band.type = kFresh[b].type;
        band.frequency = kFresh[b].frequency;
        band.q = kFresh[b].q;
        band.running = band.enabled == 1;
        band.wet = band.wetFrom = band.wetTo = band.enabled;
    }
    update ();
}

void Lane::setEnabled (int b, double value)
{
    if (!validBand (b))
        return;
    Band& band = bands_[b];
    const double on = value >= 0.5 ? 1 : 0;
    if (on == band.enabled)
        return;
    band.enabled = on;
    // A ramp starts from the present wet value, so a reversal doesn't jump: switched off 16
    // samples into a ramp up from 0, the band goes from 0.25 to 0 over a full 64 samples.
    band.wetFrom = band.wet;
    band.wetTo = on;
    if (on == 1)
    {
        band.z1 = band.z2 = 0;
        band.fadeLeft = 0;
        band.running = true;
    }
    band.rampLeft = kRamp;
}

void Lane::setType (int b, double value)
{
    if (!validBand (b))
        return;
    Band& band = bands_[b];
    double t = kvr_math_round (value);
    t = t > 5 ? 5 : t;
    t = t < 0 ? 0 : t;
    if (static_cast<int> (t) == band.type)
        return;
    // The saved coefficients are the ones last computed, even if a gain change is still pending,
    // and the states must be copied before they are cleared below. A further type change during a
    // fade puts the current filter in the old one's place.
    band.oldB0 = band.b0;
    band.oldB1 = band.b1;
    band.oldB2 = band.b2;
    band.oldA1 = band.a1;
    band.oldA2 = band.a2;
    band.oldZ1 = band.z1;
    band.oldZ2 = band.z2;
    band.fadeLeft = kRamp;
    band.z1 = band.z2 = 0;
    band.type = static_cast<int> (t);
    band.needsUpdate = true;
}

void Lane::setFrequency (int b, double hz)
{
    if (!validBand (b))
        return;
    Band& band = bands_[b];
    // At 8000 Hz the ceiling is 3600; at 48000 Hz, 45 % would be 21600, so 20000 applies.
    const double top = std::fmin (sampleRate_ * 0.45, 20000.0);
    const double f = hz < 20 ? 20 : (hz > top ? top : hz);
    if (f == band.frequency)
        return;
    band.frequency = f;
    band.trigCached = false;
    band.needsUpdate = true;
}

void Lane::setQ (int b, double q)
{
    if (!validBand (b))
        return;
    Band& band = bands_[b];
    const double v = q > 40 ? 40 : (q < 0.025 ? 0.025 : q);
    if (v == band.q)
        return;
    band.q = v;
    band.trigCached = false;
    band.needsUpdate = true;
}

void Lane::setGain (int b, double db)
{
    if (!validBand (b))
        return;
    Band& band = bands_[b];
    const double v = db > 30 ? 30 : (db < -30 ? -30 : db);
    if (v == band.gainDb)
        return;
    band.gainDb = v;
    band.needsUpdate = true;
}

void Lane::setOutputGain (double db)
{
    outputGainDb_ = db > 24 ? 24 : (db < -24 ? -24 : db);
    outputGain_ = kvr_math_pow (10, outputGainDb_ / 20);
}

void Lane::update ()
{
    for (Band& band : bands_)
        if (band.needsUpdate)
            band.computeCoefficients (sampleRate_);
}

double Lane::tick (double x)
{
    for (Band& band : bands_)
        if (!band.skipped ())
            x = band.filter (x);
    if (outputGain_ != 1)
        x *= outputGain_;
    return x;
}

Instance::Instance (double sampleRate) : rate_ (toSingle (sampleRate)), left_ (rate_), right_ (rate_)
{
    applyDefaults ();
}

void Instance::applyDefaults ()
{
    // These values pass through toSingle, so a Q of 0.7071 no longer equals the fresh lane's
    // double, and setQ marks those bands for the next process().
    for (uint32_t i = 0; i < 31; ++i)
        setParameter (i, kParameterDefaults[i]);
}

void Instance::setParameter (uint32_t index, double value)
{
    const double v = toSingle (value);
    for (Lane* lane : {&left_, &right_})
    {
        const int band = static_cast<int> (index / 5);
        // Index 30 would otherwise come out as field 0 of band 6, an enabled flag for a band that
        // validBand rejects.
        switch (index == 30 ? 5 : index % 5)
        {
        case 0:
            lane->setEnabled (band, v);
            break;
        case 1:
            lane->setType (band, v);
            break;
        case 2:
            lane->setFrequency (band, v);
            break;
        case 3:
            lane->setQ (band, v);
            break;
        case 4:
            lane->setGain (band, v);
            break;
        default:
            lane->setOutputGain (v);
            break;
        }
    }
}

void Instance::push (uint32_t parameter, double value)
{
    queue_.emplace_back (parameter, toSingle (value));
}

void Instance::process (uint32_t frames)
{
    // Events apply in the order they were pushed, so the last value for a parameter wins, and the
    // coefficients are worked out once, after all of them.
    for (const auto& [index, value] : queue_)
        setParameter (index, value);
    queue_.clear ();
    left_.update ();
    right_.update ();
    for (uint32_t v = 0; v < frames; ++v)
    {
        output[v] = static_cast<float> (left_.tick (input[v]));
        output[128 + v] = static_cast<float> (right_.tick (input[128 + v]));
    }
}

void Instance::reset ()
{
    left_ = Lane (rate_);
    right_ = Lane (rate_);
    applyDefaults ();
    queue_.clear ();
    input.fill (0);
    output.fill (0);
}

} // namespace tevlo::test::kernel::refeq
