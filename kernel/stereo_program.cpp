/*
 * Module m2: the stereo product. A ProcessorState holds a left and a right
 * lane; every parameter goes to both. Also the records' helper functions,
 * the parameter-id literals, the constant closures of the processor
 * interface and the out-of-memory exit that every generated allocation ends
 * in.
 */
#include <cmath>
#include <cstdlib>

#include "kernel_program.h"
#include "lane_block.h"

using tevlo::kernel::bankData;
using tevlo::kernel::fround;

namespace tevlo::kernel
{

/* kvr_str layout with the text inline; immortal. */
template <size_t N> struct StaticStr
{
    // The literals are reached through pointers cast to kvr_str, so the order and width of these
    // fields have to match that type. Changing one here alone would shift where the length and the
    // text are read.
    int64_t rc;
    uint64_t len;
    uint64_t cap;
    // N counts the terminating zero as well, while len and cap leave it out.
    char bytes[N];
};

/* kvr_closure layout without captures; immortal. */
struct StaticClosure
{
    // The same rule as for StaticStr: these objects are used through kvr_closure pointers, so the
    // fields must stay in step with that type.
    int64_t rc;
    kvr_code_fn code;
    uint64_t n;
    kvr_box* receiver;
};

} // namespace tevlo::kernel

using tevlo::kernel::StaticClosure;
using tevlo::kernel::StaticStr;

// The size comes from the literal itself: "band1.q" has sizeof 8, so bytes holds 8 characters with
// the terminator, and len and cap are 7. The count of -1 marks the string as one that is not
// counted. The explicit extern gives the const object external linkage, which a const at namespace
// scope would otherwise lack.
#define KV_LITERAL(n, text)                                                                                  \
    extern "C" const StaticStr<sizeof (text)> kv_lit_##n = {-1, sizeof (text) - 1, sizeof (text) - 1, text}

// The numbering carries meaning: five ids per band in the order enabled, type, freq, q, gain, then
// the output gain last. setParameter works out the band and the setting from the position alone,
// so inserting or reordering an id here changes what the later ones control.
KV_LITERAL (0, "band1.enabled");
KV_LITERAL (1, "band1.type");
KV_LITERAL (2, "band1.freq");
KV_LITERAL (3, "band1.q");
KV_LITERAL (4, "band1.gain");
KV_LITERAL (5, "band2.enabled");
KV_LITERAL (6, "band2.type");
KV_LITERAL (7, "band2.freq");
KV_LITERAL (8, "band2.q");
KV_LITERAL (9, "band2.gain");
KV_LITERAL (10, "band3.enabled");
KV_LITERAL (11, "band3.type");
KV_LITERAL (12, "band3.freq");
KV_LITERAL (13, "band3.q");
KV_LITERAL (14, "band3.gain");
KV_LITERAL (15, "band4.enabled");
KV_LITERAL (16, "band4.type");
KV_LITERAL (17, "band4.freq");
KV_LITERAL (18, "band4.q");
KV_LITERAL (19, "band4.gain");
KV_LITERAL (20, "band5.enabled");
KV_LITERAL (21, "band5.type");
KV_LITERAL (22, "band5.freq");
KV_LITERAL (23, "band5.q");
KV_LITERAL (24, "band5.gain");
KV_LITERAL (25, "band6.enabled");
KV_LITERAL (26, "band6.type");
KV_LITERAL (27, "band6.freq");
KV_LITERAL (28, "band6.q");
KV_LITERAL (29, "band6.gain");
KV_LITERAL (30, "output.gain");

// The cast drops const from objects defined const, so writing through the resulting pointer is
// undefined behaviour. Whoever takes one has to leave its count and text alone.
#define KV_LIT_REF(n) const_cast<kvr_str*> (reinterpret_cast<const kvr_str*> (&kv_lit_##n))

extern "C"
{

    // setParameter walks this table with a fixed bound of 31 and treats entry 30 as the output
    // gain, so the size, that bound and that index have to change together.
    kvr_str* const kv_lits[31] = {
        KV_LIT_REF (0),  KV_LIT_REF (1),  KV_LIT_REF (2),  KV_LIT_REF (3),  KV_LIT_REF (4),  KV_LIT_REF (5),
        KV_LIT_REF (6),  KV_LIT_REF (7),  KV_LIT_REF (8),  KV_LIT_REF (9),  KV_LIT_REF (10), KV_LIT_REF (11),
        KV_LIT_REF (12), KV_LIT_REF (13), KV_LIT_REF (14), KV_LIT_REF (15), KV_LIT_REF (16), KV_LIT_REF (17),
        KV_LIT_REF (18), KV_LIT_REF (19), KV_LIT_REF (20), KV_LIT_REF (21), KV_LIT_REF (22), KV_LIT_REF (23),
        KV_LIT_REF (24), KV_LIT_REF (25), KV_LIT_REF (26), KV_LIT_REF (27), KV_LIT_REF (28), KV_LIT_REF (29),
        KV_LIT_REF (30),
    };

    const char kv_oom_msg[] = "kavric: out of memory\n";

    // The allocating functions here go straight on to write through their pointer after calling
    // this, so they depend on kvr_trap not returning.
    void kv_oom (void)
    {
        kvr_trap (kv_oom_msg);
    }

    // Each closure points at a kv_w_ wrapper, which takes the closure as its first argument, and
    // not at the kv_f_ function behind it. The cast erases the wrapper's signature, so a caller
    // has to cast the code pointer back to that exact type before calling. With no captures, n is
    // 0 and the receiver null.
    StaticClosure kv_fc__x25_m2_createState = {-1, reinterpret_cast<kvr_code_fn> (&kv_w__x25_m2_createState),
                                               0, nullptr};
    StaticClosure kv_fc__x25_m2_prepare = {-1, reinterpret_cast<kvr_code_fn> (&kv_w__x25_m2_prepare), 0,
                                           nullptr};
    StaticClosure kv_fc__x25_m2_setParameter = {
        -1, reinterpret_cast<kvr_code_fn> (&kv_w__x25_m2_setParameter), 0, nullptr};
    StaticClosure kv_fc__x25_m2_process = {-1, reinterpret_cast<kvr_code_fn> (&kv_w__x25_m2_process), 0,
                                           nullptr};
    StaticClosure kv_fc__x25_m2_reset = {-1, reinterpret_cast<kvr_code_fn> (&kv_w__x25_m2_reset), 0, nullptr};

    // These are zero until kv_m2_start has run, so it has to come before a state is created or
    // prepared. With a band count of 0, the clamp in freshLane would make a lane of one band, and
    // prepare would accept only a maximum block size of 0.
    double kv_g_m2_PARAMETRIC_EQ_MAX_FRAMES;
    double kv_g_m2_BAND_COUNT;
    kv_r4_ProcessorFunctions* kv_g_m2_processor;

    /* ---- record helpers --------------------------------------------------- */

    void kv_rrelease_r0 (kv_r0_ParametricEqNode* r)
    {
        // Null is accepted because a state can hold no lane: createState releases a half-built
        // state, and prepare and reset release whatever lane was there before. A count of -1 marks
        // an object that is never counted or freed.
        if (r == nullptr || r->rc == -1)
            return;
        if (--r->rc > 0)
            return;
        // The lane is the owner of its banks, so they go with the last reference. A new bank has
        // to be added here and to the list in freshLane; the assertion on each list catches a
        // wrong count, but not one bank listed twice in place of another.
        kvr_bytes* const banks[] = {
            r->a1,      r->a2,      r->active,  r->alpha,         r->b0,        r->b1,        r->b2,
            r->cosw,    r->dirty,   r->enabled, r->fadeRemaining, r->frequency, r->gainDb,    r->mix,
            r->mixFrom, r->mixTo,   r->q,       r->rampRemaining, r->savedA1,   r->savedA2,   r->savedB0,
            r->savedB1, r->savedB2, r->savedZ1, r->savedZ2,       r->sinw,      r->trigValid, r->type,
            r->z1,      r->z2,
        };
        static_assert (sizeof (banks) / sizeof (banks[0]) == 30, "a lane owns 30 banks");
        for (kvr_bytes* bank : banks)
            kvr_bytes_release (bank);
        kvr_obj_free_note ();
        std::free (r);
    }

    // Retain and release of this record take void pointers, unlike those of the lane. Retain hands
    // back its argument, so it can be used inside an expression, and passes null and immortal
    // objects through unchanged.
    void* kv_rretain_r1 (void* p)
    {
        auto* r = static_cast<kv_r1_ProcessorState*> (p);
        if (r != nullptr && r->rc != -1)
            ++r->rc;
        return p;
    }

    void kv_rrelease_r1 (void* p)
    {
        auto* r = static_cast<kv_r1_ProcessorState*> (p);
        if (r == nullptr || r->rc == -1)
            return;
        if (--r->rc > 0)
            return;
        // Either lane may be null here, when createState gave up before both were built.
        kv_rrelease_r0 (r->left);
        kv_rrelease_r0 (r->right);
        kvr_obj_free_note ();
        std::free (r);
    }

    // calloc zeroes the fields, so the caller gets a config of zeros with one reference, which it
    // owns. Left as it is, such a config fails the rate check in prepare.
    kv_r2_PrepareConfig* kv_rnew_r2 (void)
    {
        auto* r = static_cast<kv_r2_PrepareConfig*> (std::calloc (1, sizeof (kv_r2_PrepareConfig)));
        if (r == nullptr)
            kv_oom ();
        r->rc = 1;
        kvr_obj_alloc_note (r);
        return r;
    }

    void kv_rrelease_r2 (kv_r2_PrepareConfig* r)
    {
        if (r == nullptr || r->rc == -1)
            return;
        if (--r->rc > 0)
            return;
        kvr_obj_free_note ();
        std::free (r);
    }

    void* kv_rretain_r3 (void* p)
    {
        auto* r = static_cast<kv_r3_ProcessBlock*> (p);
        if (r != nullptr && r->rc != -1)
            ++r->rc;
        return p;
    }

    void kv_rrelease_r3 (void* p)
    {
        auto* r = static_cast<kv_r3_ProcessBlock*> (p);
        if (r == nullptr || r->rc == -1)
            return;
        if (--r->rc > 0)
            return;
        // The block holds a reference to both of its buffers and gives them up with its own last
        // one.
        kvr_bytes_release (r->input);
        kvr_bytes_release (r->output);
        kvr_obj_free_note ();
        std::free (r);
    }

    // As for the config, the fields start at zero and the caller owns the one reference. A block
    // still in that state is refused by process, which needs two channels and a capacity of at
    // least 1.
    kv_r3_ProcessBlock* kv_rnew_r3 (void)
    {
        auto* r = static_cast<kv_r3_ProcessBlock*> (std::calloc (1, sizeof (kv_r3_ProcessBlock)));
        if (r == nullptr)
            kv_oom ();
        r->rc = 1;
        kvr_obj_alloc_note (r);
        return r;
    }

    void kv_rrelease_r4 (kv_r4_ProcessorFunctions* r)
    {
        if (r == nullptr || r->rc == -1)
            return;
        // This record comes from the cycle collector's allocator, so a release that leaves
        // references behind is reported to the collector too. When the last one goes, the
        // collector is told before the closures are released, and the memory returns through
        // kvr_cyc_free instead of std::free.
        if (--r->rc > 0)
        {
            kvr_cyc_on_release (r);
            return;
        }
        kvr_cyc_on_dead (r);
        kvr_closure_release (r->createState);
        kvr_closure_release (r->prepare);
        kvr_closure_release (r->process);
        kvr_closure_release (r->reset);
        kvr_closure_release (r->setParameter);
        kvr_obj_free_note ();
        kvr_cyc_free (r);
    }

    // The fields visited must be the same ones kv_rrelease_r4 releases: a reference held but not
    // visited here would be hidden from the collector.
    void kv_rtrace_r4 (void* p, kvr_visit_fn visit, void* context)
    {
        auto* r = static_cast<kv_r4_ProcessorFunctions*> (p);
        visit (r->createState, context);
        visit (r->prepare, context);
        visit (r->process, context);
        visit (r->reset, context);
        visit (r->setParameter, context);
    }

    // Unlike kv_rrelease_r4, this drops none of the closure references; it only records the free
    // and returns the memory.
    void kv_rgcfree_r4 (void* p)
    {
        kvr_obj_free_note ();
        kvr_cyc_free (p);
    }

    /* ---- module start-up -------------------------------------------------- */

    void kv_m2_start (void)
    {
        // The flag is set before anything else runs, so a second call, even one made during
        // start-up, returns at once and does not build another table.
        if (kv_g_m2__x25_loaded)
            return;
        kv_g_m2__x25_loaded = 1;
        kv_m1_start ();
        kv_g_m2_PARAMETRIC_EQ_MAX_FRAMES = 128;
        kv_g_m2_BAND_COUNT = 6;
        auto* fns = static_cast<kv_r4_ProcessorFunctions*> (
            kvr_cyc_alloc (sizeof (kv_r4_ProcessorFunctions), &kv_rtrace_r4, &kv_rgcfree_r4));
        fns->rc = 1;
        kvr_obj_alloc_note (fns);
        /* Constant closures are immortal: taking them needs no retain. */
        fns->createState = reinterpret_cast<kvr_closure*> (&kv_fc__x25_m2_createState);
        fns->prepare = reinterpret_cast<kvr_closure*> (&kv_fc__x25_m2_prepare);
        fns->setParameter = reinterpret_cast<kvr_closure*> (&kv_fc__x25_m2_setParameter);
        fns->process = reinterpret_cast<kvr_closure*> (&kv_fc__x25_m2_process);
        fns->reset = reinterpret_cast<kvr_closure*> (&kv_fc__x25_m2_reset);
        // The new table is in the global before the old one is released, so the global at no time
        // points at a released object. On the first start the old pointer is null and the release
        // does nothing.
        kv_r4_ProcessorFunctions* old = kv_g_m2_processor;
        kv_g_m2_processor = fns;
        kv_rrelease_r4 (old);
    }

    /* ---- lanes and state -------------------------------------------------- */

    kv_r0_ParametricEqNode* kv_f__x25_m2_freshLane (double sampleRate)
    {
        // Zeroed memory matters here: every bank pointer starts null, so if the allocation loop
        // gives up early, the release of the lane meets null and not a stray pointer in the banks
        // not yet made.
        auto* lane = static_cast<kv_r0_ParametricEqNode*> (std::calloc (1, sizeof (kv_r0_ParametricEqNode)));
        if (lane == nullptr)
            kv_oom ();
        lane->rc = 1;
        kvr_obj_alloc_note (lane);

        const double maxBands = kv_g_m1_PARAMETRIC_EQ_MAX_BANDS;
        lane->sampleRate = sampleRate;
        // Held between 1 and the maximum of module m1, with the upper bound applied first. The 6
        // set at start-up stays 6 as long as that maximum is at least 6.
        double bandCount = kvr_math_round (kv_g_m2_BAND_COUNT);
        if (bandCount > maxBands)
            bandCount = maxBands;
        if (bandCount < 1)
            bandCount = 1;
        lane->bandCount = bandCount;
        lane->outputGain = 1;
        lane->outputGainDb = 0;

        // Position counts: the first six entries are allocated directly and the rest through
        // makeBank, so moving an entry across that border changes how it is made. The six direct
        // ones, enabled to b0, are each filled for every band further down.
        kvr_bytes** const order[] = {
            &lane->enabled,
            &lane->type,
            &lane->frequency,
            &lane->q,
            &lane->gainDb,
            &lane->b0,
            &lane->b1,
            &lane->b2,
            &lane->a1,
            &lane->a2,
            &lane->z1,
            &lane->z2,
            &lane->cosw,
            &lane->sinw,
            &lane->alpha,
            &lane->trigValid,
            &lane->dirty,
            &lane->fadeRemaining,
            &lane->savedB0,
            &lane->savedB1,
            &lane->savedB2,
            &lane->savedA1,
            &lane->savedA2,
            &lane->savedZ1,
            &lane->savedZ2,
            &lane->mix,
            &lane->mixTo,
            &lane->mixFrom,
            &lane->rampRemaining,
            &lane->active,
        };
        static_assert (sizeof (order) / sizeof (order[0]) == 30, "a lane owns 30 banks");
        for (size_t i = 0; i < 30; ++i)
        {
            kvr_bytes* bank;
            if (i < 6)
            {
                bank = kvr_bytes_new (KVR_BYTES_F64, maxBands);
                if (kvr_exc_pending ())
                {
                    // This bank is not in the lane yet, so releasing the lane would miss it. The
                    // banks of earlier rounds are already stored there and go with the lane.
                    kvr_bytes_release (bank);
                    kv_rrelease_r0 (lane);
                    return nullptr;
                }
            }
            else
            {
                bank = kv_f__x25_m1_makeBank ();
                if (kvr_exc_pending ())
                {
                    kv_rrelease_r0 (lane);
                    return nullptr;
                }
            }
            *order[i] = bank;
        }

        // One entry per band, indexed up to maxBands, so that maximum must not exceed 6 unless
        // both tables grow with it.
        static const double kType[6] = {3, 1, 0, 0, 2, 4};
        static const double kFrequency[6] = {30, 120, 500, 2000, 8000, 18000};
        double* const enabled = bankData (lane->enabled);
        double* const mix = bankData (lane->mix);
        double* const mixTo = bankData (lane->mixTo);
        double* const mixFrom = bankData (lane->mixFrom);
        double* const active = bankData (lane->active);
        for (int b = 0; b < maxBands; ++b)
        {
            // With b0 at 1 and the other four at 0 a biquad passes its input through unchanged,
            // which is where each band stands until the update below computes its coefficients.
            bankData (lane->b0)[b] = 1;
            bankData (lane->b1)[b] = 0;
            bankData (lane->b2)[b] = 0;
            bankData (lane->a1)[b] = 0;
            bankData (lane->a2)[b] = 0;
            bankData (lane->q)[b] = 0.7071;
            bankData (lane->gainDb)[b] = 0;
            bankData (lane->dirty)[b] = 1;
            // Bands 0 to 3 start on, 4 and 5 off. The three mix banks and active take the same
            // value, so a band starts fully in or fully out and not partway through a ramp.
            enabled[b] = b < 4 ? 1 : 0;
            mix[b] = enabled[b];
            mixTo[b] = mix[b];
            mixFrom[b] = mix[b];
            active[b] = enabled[b];
            bankData (lane->type)[b] = kType[b];
            bankData (lane->frequency)[b] = kFrequency[b];
            if (b == 2 || b == 3)
                bankData (lane->q)[b] = 1;
        }
        if (!kvr_exc_pending ())
            kv_f__x25_m1_updateParametricEqCoefficients (lane);
        // This second pass has to follow the coefficient update: it clears the filter history, the
        // saved history and the fade and ramp counters, and puts the mixes back to the on/off
        // values, whatever the update left in them. The lane therefore starts from silence with no
        // transition under way.
        for (int b = 0; b < maxBands; ++b)
        {
            bankData (lane->z1)[b] = 0;
            bankData (lane->z2)[b] = 0;
            bankData (lane->savedZ1)[b] = 0;
            bankData (lane->savedZ2)[b] = 0;
            bankData (lane->fadeRemaining)[b] = 0;
            bankData (lane->rampRemaining)[b] = 0;
            mix[b] = enabled[b];
            mixTo[b] = enabled[b];
            mixFrom[b] = enabled[b];
            active[b] = enabled[b];
        }
        return lane;
    }

    // The lanes get a provisional rate of 48000 and the state is marked unprepared, so process
    // refuses it until prepare has succeeded. If a lane fails, the state and what it already holds
    // are released and null is returned with the exception still pending.
    kv_r1_ProcessorState* kv_f__x25_m2_createState (void)
    {
        auto* state = static_cast<kv_r1_ProcessorState*> (std::calloc (1, sizeof (kv_r1_ProcessorState)));
        if (state == nullptr)
            kv_oom ();
        state->rc = 1;
        kvr_obj_alloc_note (state);
        state->left = kv_f__x25_m2_freshLane (48000);
        if (kvr_exc_pending ())
        {
            kv_rrelease_r1 (state);
            return nullptr;
        }
        state->right = kv_f__x25_m2_freshLane (48000);
        if (kvr_exc_pending ())
        {
            kv_rrelease_r1 (state);
            return nullptr;
        }
        state->sampleRate = 48000;
        state->prepared = false;
        return state;
    }

    // Success replaces both lanes with fresh ones at their default settings, so parameters set
    // before this call are lost and have to be set again afterwards.
    bool kv_f__x25_m2_prepare (kv_r1_ProcessorState* state, kv_r2_PrepareConfig* config)
    {
        const double rate = config->sampleRate;
        // Both ends of the rate range are allowed. The block size must be exactly the maximum of
        // 128, so 64 is refused just as 256 is.
        const bool ok = kvr_num_is_finite (rate) && rate >= 8000 && rate <= 384000 &&
                        config->maximumBlockSize == kv_g_m2_PARAMETRIC_EQ_MAX_FRAMES &&
                        config->inputChannels == 2 && config->outputChannels == 2;
        // Cleared before the result of the check is looked at, so a refused config also takes an
        // earlier preparation away, although the old lanes stay in place.
        state->prepared = false;
        if (!ok)
            return false;

        const double r = fround (rate);
        // The new lane is built before the old one is released, and stored before the exception is
        // checked. A failure thus leaves null in the state, not a pointer to a released lane, and
        // prepared is still false then.
        kv_r0_ParametricEqNode* lane = kv_f__x25_m2_freshLane (r);
        kv_rrelease_r0 (state->left);
        state->left = lane;
        if (kvr_exc_pending ())
            return false;
        lane = kv_f__x25_m2_freshLane (r);
        kv_rrelease_r0 (state->right);
        state->right = lane;
        if (kvr_exc_pending ())
            return false;
        state->sampleRate = r;
        state->prepared = true;
        return true;
    }

    // This and the four setters after it give both lanes the same band and value, which keeps
    // their settings equal. Bands count from 0 here, so "band1" in an id is band 0.
    void kv_f__x25_m2_setEnabled (kv_r1_ProcessorState* state, double band, double value)
    {
        kv_f__x25_m1_setParametricEqBandEnabled (state->left, band, value);
        kv_f__x25_m1_setParametricEqBandEnabled (state->right, band, value);
    }

    void kv_f__x25_m2_setType (kv_r1_ProcessorState* state, double band, double value)
    {
        kv_f__x25_m1_setParametricEqBandType (state->left, band, value);
        kv_f__x25_m1_setParametricEqBandType (state->right, band, value);
    }

    void kv_f__x25_m2_setFrequency (kv_r1_ProcessorState* state, double band, double value)
    {
        kv_f__x25_m1_setParametricEqBandFrequency (state->left, band, value);
        kv_f__x25_m1_setParametricEqBandFrequency (state->right, band, value);
    }

    void kv_f__x25_m2_setQ (kv_r1_ProcessorState* state, double band, double value)
    {
        kv_f__x25_m1_setParametricEqBandQ (state->left, band, value);
        kv_f__x25_m1_setParametricEqBandQ (state->right, band, value);
    }

    void kv_f__x25_m2_setGain (kv_r1_ProcessorState* state, double band, double value)
    {
        kv_f__x25_m1_setParametricEqBandGainDb (state->left, band, value);
        kv_f__x25_m1_setParametricEqBandGainDb (state->right, band, value);
    }

    // True means that the id is known and the value finite; what the lane setters did with the
    // value is not looked at. NaN and infinities are turned away before the id is searched for, so
    // they reach neither lane.
    bool kv_f__x25_m2_setParameter (kv_r1_ProcessorState* state, kvr_str* id, double value)
    {
        if (!kvr_num_is_finite (value))
            return false;
        const double v = fround (value);
        int index = -1;
        for (int i = 0; i < 31; ++i)
        {
            if (kvr_str_eq (id, kv_lits[i]))
            {
                index = i;
                break;
            }
        }
        if (index < 0)
            return false;
        if (index == 30)
        {
            kv_f__x25_m1_setParametricEqOutputGainDb (state->left, v);
            kv_f__x25_m1_setParametricEqOutputGainDb (state->right, v);
            return true;
        }
        // For example "band3.q" is entry 13: floor(13 / 5) gives band 2, and 13 % 5 = 3 selects Q.
        // The output gain had to be taken out before this, since entry 30 would otherwise read as
        // the enabled switch of a band 6.
        const double band = std::floor (index / 5.0);
        switch (index % 5)
        {
        case 0:
            kv_f__x25_m2_setEnabled (state, band, v);
            break;
        case 1:
            kv_f__x25_m2_setType (state, band, v);
            break;
        case 2:
            kv_f__x25_m2_setFrequency (state, band, v);
            break;
        case 3:
            kv_f__x25_m2_setQ (state, band, v);
            break;
        default:
            kv_f__x25_m2_setGain (state, band, v);
            break;
        }
        return true;
    }

    /* floor(x) == x, without a call to floor: doubles of magnitude 2^52 and
     * more (infinities included) are all integral. */
    static inline bool isIntegral (double x)
    {
        // The difference is 0 for every finite x and NaN for infinities and NaN, so this one test
        // sorts out both.
        if (!(x - x == 0))
            return x == x; /* infinities yes, NaN no */
        if (std::fabs (x) >= 4503599627370496.0)
            return true;
        // Below 2^52 the value fits int64_t, which the conversion needs to be defined. It cuts off
        // the fraction: 2.5 becomes 2, which differs from 2.5, while -3 comes back as -3.
        return static_cast<double> (static_cast<int64_t> (x)) == x;
    }

    bool kv_f__x25_m2_process (kv_r1_ProcessorState* state, kv_r3_ProcessBlock* block)
    {
        const double capacity = block->capacity;
        const double frameOffset = block->frameOffset;
        const double frameCount = block->frameCount;
        // All checks come before the first write, so a refused block leaves the output and the
        // filters' history as they were. This one also keeps the code below from using lanes that
        // a failed prepare left null.
        if (!state->prepared)
            return false;
        if (block->inputChannels != 2)
            return false;
        if (block->outputChannels != 2)
            return false;
        // The comparisons are written negated so that NaN, for which every comparison is false, is
        // refused as well.
        if (!(capacity >= 1))
            return false;
        if (!isIntegral (capacity))
            return false;
        if (!(frameOffset >= 0))
            return false;
        if (!isIntegral (frameOffset))
            return false;
        if (!(frameCount >= 0))
            return false;
        if (!isIntegral (frameCount))
            return false;
        if (frameCount > kv_g_m2_PARAMETRIC_EQ_MAX_FRAMES)
            return false;
        if (!(frameOffset + frameCount <= capacity))
            return false;
        // An infinite capacity counts as integral and gets this far, but no buffer is that long,
        // so the conversion to size_t below sees only finite values.
        if (!(kvr_bytes_len (block->input) >= block->inputChannels * capacity))
            return false;
        if (!(kvr_bytes_len (block->output) >= block->outputChannels * capacity))
            return false;

        // Done once per call and before any frame is filtered, also when frameCount is 0, so
        // parameter changes since the last block are taken up here.
        kv_f__x25_m1_updateParametricEqCoefficients (state->left);
        kv_f__x25_m1_updateParametricEqCoefficients (state->right);

        /* Frame v addresses the views directly, and only frames below the block
         * size are ever walked. */
        const double maxFrames = kv_g_m2_PARAMETRIC_EQ_MAX_FRAMES;
        // The limit applies to the frame index, not to the number of frames: offset 100 with 64
        // frames would end at 164, so stop is 128 and frames 100 to 127 are filtered. An offset of
        // 128 or more filters nothing and still returns true.
        const double stop = frameOffset + frameCount < maxFrames ? frameOffset + frameCount : maxFrames;
        if (frameOffset < stop)
        {
            const size_t cap = static_cast<size_t> (capacity);
            const float* in = static_cast<const float*> (block->input->data);
            float* out = static_cast<float*> (block->output->data);
            // The buffers are planar: each channel takes capacity samples, the right one directly
            // after the left. With a capacity of 512, frame 0 of the right channel is in[512]. The
            // pointers stay at the start of each channel because the range already carries the
            // offset.
            tevlo::kernel::runLanePair (state->left, state->right, in, in + cap, out, out + cap,
                                        static_cast<size_t> (frameOffset), static_cast<size_t> (stop));
        }
        return true;
    }

    // Resetting builds new lanes at the prepared rate, so it clears more than the filter history:
    // every band setting and the output gain return to their defaults too. An unprepared state is
    // left alone.
    void kv_f__x25_m2_reset (kv_r1_ProcessorState* state)
    {
        if (!state->prepared)
            return;
        kv_r0_ParametricEqNode* lane = kv_f__x25_m2_freshLane (state->sampleRate);
        kv_rrelease_r0 (state->left);
        state->left = lane;
        if (kvr_exc_pending ())
            return;
        lane = kv_f__x25_m2_freshLane (state->sampleRate);
        kv_rrelease_r0 (state->right);
        state->right = lane;
    }

    /* ---- closure wrappers ------------------------------------------------- */

    kv_r1_ProcessorState* kv_w__x25_m2_createState (kvr_closure*)
    {
        return kv_f__x25_m2_createState ();
    }

    bool kv_w__x25_m2_prepare (kvr_closure*, kv_r1_ProcessorState* state, kv_r2_PrepareConfig* config)
    {
        return kv_f__x25_m2_prepare (state, config);
    }

    bool kv_w__x25_m2_setParameter (kvr_closure*, kv_r1_ProcessorState* state, kvr_str* id, double value)
    {
        return kv_f__x25_m2_setParameter (state, id, value);
    }

    bool kv_w__x25_m2_process (kvr_closure*, kv_r1_ProcessorState* state, kv_r3_ProcessBlock* block)
    {
        return kv_f__x25_m2_process (state, block);
    }

    void kv_w__x25_m2_reset (kvr_closure*, kv_r1_ProcessorState* state)
    {
        kv_f__x25_m2_reset (state);
    }

} /* extern "C" */
