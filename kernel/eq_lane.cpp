/*
 * Module m1: one mono lane of six second-order bands in series (RBJ cookbook
 * biquads in transposed direct form II), with a linear enable ramp, a type
 * crossfade from the old filter and a linear output gain.
 *
 * Every value is a double and every operation rounds once, in the order
 * written; fround marks the points where a value is stored at single
 * precision. Nothing here may be reassociated or contracted.
 */
#include "band_step.h"
#include "kernel_program.h"

using tevlo::kernel::BandMotion;
using tevlo::kernel::bandStep;
using tevlo::kernel::bankAt;
using tevlo::kernel::bankData;
using tevlo::kernel::fround;
using tevlo::kernel::rampAndCrossfade;
using tevlo::kernel::SavedFilter;

// Runs one sample at a time through a chain of parametric EQ bands and keeps the per-band state
// that lets settings change without a hard switch. Setters clamp a value, store it in the lane's
// banks and mark the band dirty or arm a ramp. The update call turns dirty bands into
// coefficients, and the tick then filters with whatever coefficients are stored. The order is
// therefore start once, then setters, then update, then ticks. A tick that runs between a type
// change and the update would still use the old coefficients, with cleared history.
extern "C"
{

    // Type codes as held in the lane's type bank. Code 0 has no constant and selects the peaking
    // filter. These globals are zero until kv_m1_start fills them.
    double kv_g_m1_PARAMETRIC_EQ_LOW_SHELF;
    double kv_g_m1_PARAMETRIC_EQ_HIGH_SHELF;
    double kv_g_m1_PARAMETRIC_EQ_LOW_CUT;
    double kv_g_m1_PARAMETRIC_EQ_HIGH_CUT;
    double kv_g_m1_PARAMETRIC_EQ_NOTCH;
    // Bank length and exclusive upper bound for a band index. While it is still 0, bandOutside
    // rejects band 0 and up, so the setters that take a band do nothing before start.
    double kv_g_m1_PARAMETRIC_EQ_MAX_BANDS;
    // Length in samples of both the enable ramp and the type crossfade; 64 samples last about 1.33
    // ms at 48000 Hz.
    double kv_g_m1_PARAMETRIC_EQ_RAMP_SAMPLES;
    double kv_g_m1_PARAMETRIC_EQ_MIN_Q;
    double kv_g_m1_PARAMETRIC_EQ_MAX_Q;

    void kv_m1_start (void)
    {
        if (kv_g_m1__x25_loaded)
            return;
        // Set before kv_m0_start is called, so a call that comes back here during that start
        // returns at once instead of recursing.
        kv_g_m1__x25_loaded = 1;
        kv_m0_start ();
        kv_g_m1_PARAMETRIC_EQ_LOW_SHELF = 1;
        kv_g_m1_PARAMETRIC_EQ_HIGH_SHELF = 2;
        kv_g_m1_PARAMETRIC_EQ_LOW_CUT = 3;
        kv_g_m1_PARAMETRIC_EQ_HIGH_CUT = 4;
        kv_g_m1_PARAMETRIC_EQ_NOTCH = 5;
        kv_g_m1_PARAMETRIC_EQ_MAX_BANDS = 6;
        kv_g_m1_PARAMETRIC_EQ_RAMP_SAMPLES = 64;
        kv_g_m1_PARAMETRIC_EQ_MIN_Q = 0.025;
        kv_g_m1_PARAMETRIC_EQ_MAX_Q = 40;
    }

    // Allocates one double per band and hands ownership to the caller. If an exception is pending
    // after the allocation, the bank is released here and the caller gets null, so it must check
    // before using the result.
    kvr_bytes* kv_f__x25_m1_makeBank (void)
    {
        kvr_bytes* bank = kvr_bytes_new (KVR_BYTES_F64, kv_g_m1_PARAMETRIC_EQ_MAX_BANDS);
        if (kvr_exc_pending ())
        {
            kvr_bytes_release (bank);
            return nullptr;
        }
        return bank;
    }

    static inline bool bandOutside (double band)
    {
        return band < 0 || band >= kv_g_m1_PARAMETRIC_EQ_MAX_BANDS;
    }

    /* A setter's store: false (nothing written) when the value is already there,
     * so a repeated value arms nothing. */
    static inline bool storeChanged (kvr_bytes* bank, double band, double next)
    {
        if (next == bankAt (bank, band))
            return false;
        bankAt (bank, band) = next;
        return true;
    }

    void kv_f__x25_m1_setParametricEqBandEnabled (kv_r0_ParametricEqNode* lane, double band, double value)
    {
        if (bandOutside (band))
            return;
        // Anything below 0.5 means off: 0.49 gives 0, 0.5 gives 1. Comparing the reduced value
        // means that a move from 0.7 to 0.9 does not restart the ramp.
        const double next = value < 0.5 ? 0 : 1;
        if (!storeChanged (lane->enabled, band, next))
            return;
        if (next == 1)
        {
            // The tick does not run the band while it is off, so its history dates from older
            // input; clearing it stops that remnant from sounding. A crossfade left unfinished is
            // dropped too.
            bankAt (lane->z1, band) = 0;
            bankAt (lane->z2, band) = 0;
            bankAt (lane->fadeRemaining, band) = 0;
            bankAt (lane->active, band) = 1;
            // Starts from the present mix rather than 0, so reversing a ramp does not jump: a band
            // switched back on at mix 0.5 goes from 0.5 to 1.
            bankAt (lane->mixFrom, band) = bankAt (lane->mix, band);
            bankAt (lane->mixTo, band) = 1;
        }
        else
        {
            // active is left alone here, because the band has to keep filtering while its mix
            // falls to 0.
            bankAt (lane->mixFrom, band) = bankAt (lane->mix, band);
            bankAt (lane->mixTo, band) = 0;
        }
        bankAt (lane->rampRemaining, band) = kv_g_m1_PARAMETRIC_EQ_RAMP_SAMPLES;
    }

    void kv_f__x25_m1_setParametricEqBandType (kv_r0_ParametricEqNode* lane, double band, double value)
    {
        if (bandOutside (band))
            return;
        double t = kvr_math_round (value);
        // Rounding comes first, then the clamp to 0..5, so 7.2 becomes 7 and then 5. The
        // coefficient code relies on this range, since its last branch takes whatever is not
        // matched earlier.
        if (t > kv_g_m1_PARAMETRIC_EQ_NOTCH)
            t = kv_g_m1_PARAMETRIC_EQ_NOTCH;
        if (t < 0)
            t = 0;
        if (t == bankAt (lane->type, band))
            return;
        /* The filter in force is the one the last update computed, even when an
         * earlier setter of this block has marked the band dirty. */
        bankAt (lane->savedB0, band) = bankAt (lane->b0, band);
        bankAt (lane->savedB1, band) = bankAt (lane->b1, band);
        bankAt (lane->savedB2, band) = bankAt (lane->b2, band);
        bankAt (lane->savedA1, band) = bankAt (lane->a1, band);
        bankAt (lane->savedA2, band) = bankAt (lane->a2, band);
        bankAt (lane->savedZ1, band) = bankAt (lane->z1, band);
        bankAt (lane->savedZ2, band) = bankAt (lane->z2, band);
        // The outgoing filter keeps its coefficients and history in the saved banks while the new
        // one starts from silence. A second type change during a fade overwrites the saved set and
        // restarts the count at 64.
        bankAt (lane->fadeRemaining, band) = kv_g_m1_PARAMETRIC_EQ_RAMP_SAMPLES;
        bankAt (lane->z1, band) = 0;
        bankAt (lane->z2, band) = 0;
        bankAt (lane->type, band) = t;
        // trigValid stays as it is: the cached cosine, sine and alpha depend on frequency, Q and
        // sample rate, not on type.
        bankAt (lane->dirty, band) = 1;
    }

    void kv_f__x25_m1_setParametricEqBandFrequency (kv_r0_ParametricEqNode* lane, double band, double hz)
    {
        if (bandOutside (band))
            return;
        // The upper limit is the smaller of 20000 Hz and 0.45 of the sample rate, which keeps the
        // band below Nyquist. At 44100 Hz it is 19845; at 48000 Hz the product is 21600, so 20000
        // applies. The lane's sampleRate must be set before this call.
        const double nyquistBound = lane->sampleRate * 0.45;
        const double hi = nyquistBound < 20000 ? nyquistBound : 20000;
        double next;
        if (hz < 20)
            next = 20;
        else if (hz > hi)
            next = hi;
        else
            next = hz;
        if (!storeChanged (lane->frequency, band, next))
            return;
        bankAt (lane->trigValid, band) = 0;
        bankAt (lane->dirty, band) = 1;
    }

    void kv_f__x25_m1_setParametricEqBandQ (kv_r0_ParametricEqNode* lane, double band, double q)
    {
        if (bandOutside (band))
            return;
        double next = q;
        if (next > kv_g_m1_PARAMETRIC_EQ_MAX_Q)
            next = kv_g_m1_PARAMETRIC_EQ_MAX_Q;
        // The lower limit also keeps the divisor q + q in the alpha calculation away from zero.
        if (next < kv_g_m1_PARAMETRIC_EQ_MIN_Q)
            next = kv_g_m1_PARAMETRIC_EQ_MIN_Q;
        if (!storeChanged (lane->q, band, next))
            return;
        // Q enters alpha, which is cached together with the cosine and sine under one flag, so the
        // whole set is recomputed.
        bankAt (lane->trigValid, band) = 0;
        bankAt (lane->dirty, band) = 1;
    }

    void kv_f__x25_m1_setParametricEqBandGainDb (kv_r0_ParametricEqNode* lane, double band, double db)
    {
        if (bandOutside (band))
            return;
        double next = db;
        if (next > 30)
            next = 30;
        if (next < -30)
            next = -30;
        if (!storeChanged (lane->gainDb, band, next))
            return;
        // Gain is used outside the cached trigonometry, so a gain change costs a coefficient pass
        // but no new sine or cosine.
        bankAt (lane->dirty, band) = 1;
    }

    void kv_f__x25_m1_setParametricEqOutputGainDb (kv_r0_ParametricEqNode* lane, double db)
    {
        double next = db;
        if (next > 24)
            next = 24;
        if (next < -24)
            next = -24;
        lane->outputGainDb = next;
        // Converts decibels to an amplitude factor: -6 dB gives about 0.501, and 0 dB gives 1, the
        // value that opens the tick's bypass path. The new factor applies from the next tick, with
        // no ramp.
        lane->outputGain = kvr_math_pow (10, lane->outputGainDb / 20);
    }

    /* The bands marked dirty, recomputed; out of line, so that the look at
     * the flags before it, all most blocks need, runs without this one's
     * register saves. */
    static void __attribute__ ((noinline)) recomputeDirtyBands (kv_r0_ParametricEqNode* lane)
    {
        double* const dirty = bankData (lane->dirty);
        double* const trigValid = bankData (lane->trigValid);
        double* const frequency = bankData (lane->frequency);
        double* const q = bankData (lane->q);
        double* const cosw = bankData (lane->cosw);
        double* const sinw = bankData (lane->sinw);
        double* const alpha = bankData (lane->alpha);
        double* const gainDb = bankData (lane->gainDb);
        double* const type = bankData (lane->type);
        double* const b0 = bankData (lane->b0);
        double* const b1 = bankData (lane->b1);
        double* const b2 = bankData (lane->b2);
        double* const a1 = bankData (lane->a1);
        double* const a2 = bankData (lane->a2);

        for (int b = 0; b < kv_g_m1_PARAMETRIC_EQ_MAX_BANDS; ++b)
        {
            // Bands past bandCount are skipped before their flag is cleared, so their changes stay
            // pending until the count includes them.
            if (b >= lane->bandCount)
                continue;
            if (dirty[b] == 0)
                continue;
            if (trigValid[b] == 0)
            {
                // Angular frequency in radians per sample. For 1000 Hz at 48000 Hz it is about
                // 0.1309, with sine 0.1305; a Q of 1 then gives alpha 0.0653. Alpha is built from
                // the sine already rounded to single precision, so the order of these lines
                // affects the result.
                const double w0 = (frequency[b] * 6.283185307179586) / lane->sampleRate;
                cosw[b] = fround (kvr_math_cos (w0));
                sinw[b] = fround (kvr_math_sin (w0));
                alpha[b] = sinw[b] / (q[b] + q[b]);
                trigValid[b] = 1;
            }
            const double c = cosw[b];
            const double al = alpha[b];
            const double t = type[b];
            const bool shelf = t == kv_g_m1_PARAMETRIC_EQ_LOW_SHELF || t == kv_g_m1_PARAMETRIC_EQ_HIGH_SHELF;
            double A = 0, beta = 0, P = 0, M = 0, cM = 0;
            if (t == 0 || shelf)
                A = kvr_math_pow (10, gainDb[b] / 40);
            if (shelf)
            {
                const double s = kvr_math_pow (A, 0.5);
                beta = al * (s + s);
                P = A + 1;
                M = A + (-1);
                cM = c * M;
            }
            if (t == 0)
            {
                // Peaking: boost and cut come from alpha being multiplied by A above and divided
                // by A below. At 0 dB A is 1, numerator and denominator match, and the band passes
                // its input through.
                const double a0 = (al / A) + 1;
                b0[b] = fround (((al * A) + 1) / a0);
                const double k = fround ((c * -2) / a0);
                b1[b] = k;
                b2[b] = fround ((1 - (al * A)) / a0);
                a1[b] = k;
                a2[b] = fround ((1 - (al / A)) / a0);
            }
            else if (t == kv_g_m1_PARAMETRIC_EQ_LOW_SHELF)
            {
                // Dividing by a0 normalises the filter, so a0 itself is not stored. At 0 dB M is 0
                // and the numerator equals the denominator, leaving a flat response.
                const double a0 = (P + cM) + beta;
                b0[b] = fround ((A * ((P - cM) + beta)) / a0);
                b1[b] = fround (((A + A) * (M - (c * P))) / a0);
                b2[b] = fround ((A * ((P - cM) - beta)) / a0);
                a1[b] = fround (((M + (c * P)) * -2) / a0);
                a2[b] = fround (((P + cM) - beta) / a0);
            }
            else if (t == kv_g_m1_PARAMETRIC_EQ_HIGH_SHELF)
            {
                // Mirror of the low shelf: the cosine terms change sign, which moves the boosted
                // side from low to high frequencies.
                const double a0 = (P - cM) + beta;
                b0[b] = fround ((A * ((P + cM) + beta)) / a0);
                b1[b] = fround (((A * -2) * (M + (c * P))) / a0);
                b2[b] = fround ((A * ((P + cM) - beta)) / a0);
                a1[b] = fround (((M - (c * P)) + (M - (c * P))) / a0);
                a2[b] = fround (((P - cM) - beta) / a0);
            }
            else if (t == kv_g_m1_PARAMETRIC_EQ_LOW_CUT)
            {
                const double a0 = al + 1;
                // The numerator is proportional to 1, -2, 1, which sums to zero, so a constant
                // input is removed.
                const double bb = fround (((c + 1) * 0.5) / a0);
                b0[b] = bb;
                b1[b] = fround ((-(c + 1)) / a0);
                b2[b] = bb;
                a1[b] = fround ((c * -2) / a0);
                a2[b] = fround ((1 - al) / a0);
            }
            else if (t == kv_g_m1_PARAMETRIC_EQ_HIGH_CUT)
            {
                const double a0 = al + 1;
                // The numerator is proportional to 1, 2, 1, which cancels at Nyquist, while the
                // gain for a constant input is 1.
                const double bb = fround (((1 - c) * 0.5) / a0);
                b0[b] = bb;
                b1[b] = fround ((1 - c) / a0);
                b2[b] = bb;
                a1[b] = fround ((c * -2) / a0);
                a2[b] = fround ((1 - al) / a0);
            }
            else
            {
                const double a0 = al + 1;
                // Notch: the numerator 1, -2c, 1 vanishes at the band frequency. The middle term
                // is the same above and below, so one rounded value serves both.
                const double bb = fround (1 / a0);
                b0[b] = bb;
                const double k = fround ((c * -2) / a0);
                b1[b] = k;
                b2[b] = bb;
                a1[b] = k;
                a2[b] = fround ((1 - al) / a0);
            }
            // Cleared last, once the five coefficients are stored; the next update then skips this
            // band.
            dirty[b] = 0;
        }
    }

    void kv_f__x25_m1_updateParametricEqCoefficients (kv_r0_ParametricEqNode* lane)
    {
        /* Most blocks change nothing: one look at the dirty flags (a NaN
         * flag counts as set, as it does for the loop). */
        const double* const dirty = bankData (lane->dirty);
        bool any = false;
        for (int b = 0; b < 6; ++b)
            any |= dirty[b] != 0;
        if (any)
            recomputeDirtyBands (lane);
    }

    double kv_f__x25_m1_parametricEqNodeTick (kv_r0_ParametricEqNode* lane, double x)
    {
        const double* const active = bankData (lane->active);
        double* const mix = bankData (lane->mix);
        double* const ramp = bankData (lane->rampRemaining);
        const int count = static_cast<int> (kv_g_m1_PARAMETRIC_EQ_MAX_BANDS);

        // With unity output gain and the counted bands at rest, the input is returned untouched.
        // Mix and ramp are tested as well as active, so a band still fading out blocks this
        // shortcut.
        if (lane->outputGain == 1)
        {
            bool idle = true;
            for (int b = 0; b < count; ++b)
            {
                if (b >= lane->bandCount)
                    continue;
                if (active[b] != 0 || mix[b] != 0 || ramp[b] != 0)
                {
                    idle = false;
                    break;
                }
            }
            if (idle)
                return x;
        }

        double* const act = bankData (lane->active);
        double* const fade = bankData (lane->fadeRemaining);
        double* const z1 = bankData (lane->z1);
        double* const z2 = bankData (lane->z2);
        double* const sz1 = bankData (lane->savedZ1);
        double* const sz2 = bankData (lane->savedZ2);
        const double* const b0 = bankData (lane->b0);
        const double* const b1 = bankData (lane->b1);
        const double* const b2 = bankData (lane->b2);
        const double* const a1 = bankData (lane->a1);
        const double* const a2 = bankData (lane->a2);
        const double* const sb0 = bankData (lane->savedB0);
        const double* const sb1 = bankData (lane->savedB1);
        const double* const sb2 = bankData (lane->savedB2);
        const double* const sa1 = bankData (lane->savedA1);
        const double* const sa2 = bankData (lane->savedA2);
        const double* const mixFrom = bankData (lane->mixFrom);
        const double* const mixTo = bankData (lane->mixTo);

        for (int b = 0; b < count; ++b)
        {
            if (b >= lane->bandCount)
                continue;
            // An inactive band with ramp samples left still runs; skipping it on active alone
            // would cut a fade short.
            if (act[b] == 0 && ramp[b] == 0)
                continue;
            // The filtered sample is kept apart from x because the next step needs both the dry
            // and the filtered signal to mix them.
            const double y = bandStep (x, b0[b], b1[b], b2[b], a1[b], a2[b], z1[b], z2[b]);
            BandMotion m{act[b], ramp[b], fade[b], mix[b], mixFrom[b], mixTo[b]};
            // The blended result replaces x and becomes the input of the next band, which is what
            // puts the bands in series.
            x = rampAndCrossfade (x, y,
                                  SavedFilter<double>{sb0[b], sb1[b], sb2[b], sa1[b], sa2[b], sz1[b], sz2[b]},
                                  m, kv_g_m1_PARAMETRIC_EQ_RAMP_SAMPLES);
            // The band's motion was worked on in the local m, so it has to be written back, or
            // ramp and fade would start from the same count on the next sample.
            act[b] = m.active;
            ramp[b] = m.ramp;
            fade[b] = m.fade;
            mix[b] = m.mix;
        }
        // Applied after the last band, so the output gain scales the finished signal and does not
        // affect what the filters store.
        if (lane->outputGain != 1)
            x = x * lane->outputGain;
        return x;
    }

} /* extern "C" */
