/*
 * The equaliser program as the compiler lays it out: modules m1 (one mono
 * lane of six biquad bands), m2 (the stereo program) and e (entry points and
 * slot tables), their records, globals, string literals and constant
 * closures. Internal to the kernel; only kernel_abi.h is exported.
 *
 * Records are a signed 64-bit reference count followed by 64-bit fields in
 * ascending order of their names. Ownership: a record or string argument
 * arrives with one reference that the callee gives up before it returns; a
 * returned record is a new reference. Reads of fields need no retain/release
 * bracket here (the pairs have no observable effect), so none is written.
 */
#ifndef TEVLO_KERNEL_PROGRAM_H
#define TEVLO_KERNEL_PROGRAM_H

#include <stddef.h>
#include <stdint.h>

#include "kvr_runtime.h"

extern "C"
{

    /* ---- records ---------------------------------------------------------- */

    /* r0: one lane. Every kvr_bytes field is an f64 bank of six bands. */
    struct kv_r0_ParametricEqNode
    {
        int64_t rc;
        kvr_bytes* a1;
        kvr_bytes* a2;
        kvr_bytes* active;
        kvr_bytes* alpha;
        kvr_bytes* b0;
        kvr_bytes* b1;
        kvr_bytes* b2;
        double bandCount;
        kvr_bytes* cosw;
        kvr_bytes* dirty;
        kvr_bytes* enabled;
        kvr_bytes* fadeRemaining;
        kvr_bytes* frequency;
        kvr_bytes* gainDb;
        kvr_bytes* mix;
        kvr_bytes* mixFrom;
        kvr_bytes* mixTo;
        double outputGain;
        double outputGainDb;
        kvr_bytes* q;
        kvr_bytes* rampRemaining;
        double sampleRate;
        kvr_bytes* savedA1;
        kvr_bytes* savedA2;
        kvr_bytes* savedB0;
        kvr_bytes* savedB1;
        kvr_bytes* savedB2;
        kvr_bytes* savedZ1;
        kvr_bytes* savedZ2;
        kvr_bytes* sinw;
        kvr_bytes* trigValid;
        kvr_bytes* type;
        kvr_bytes* z1;
        kvr_bytes* z2;
    };

    /* r1: one kernel instance. */
    struct kv_r1_ProcessorState
    {
        int64_t rc;
        kv_r0_ParametricEqNode* left;
        bool prepared; /* one byte in its 64-bit slot */
        kv_r0_ParametricEqNode* right;
        double sampleRate;
    };

    /* r2: argument of prepare. */
    struct kv_r2_PrepareConfig
    {
        int64_t rc;
        double inputChannels;
        double maximumBlockSize;
        double outputChannels;
        double sampleRate;
    };

    /* r3: argument of process; owns its two f32 views (planar, channel c at
     * frame v at c * capacity + v). */
    struct kv_r3_ProcessBlock
    {
        int64_t rc;
        double capacity;
        double frameCount;
        double frameOffset;
        kvr_bytes* input;
        double inputChannels;
        kvr_bytes* output;
        double outputChannels;
    };

    /* r4: the program's processor interface as closures (cycle-collected). */
    struct kv_r4_ProcessorFunctions
    {
        int64_t rc;
        kvr_closure* createState;
        kvr_closure* prepare;
        kvr_closure* process;
        kvr_closure* reset;
        kvr_closure* setParameter;
    };

    static_assert (sizeof (kv_r0_ParametricEqNode) == 8 + 34 * 8, "ParametricEqNode: count + 34 fields");
    static_assert (offsetof (kv_r0_ParametricEqNode, bandCount) == 8 + 7 * 8, "bandCount");
    static_assert (offsetof (kv_r0_ParametricEqNode, outputGain) == 8 + 17 * 8, "outputGain");
    static_assert (offsetof (kv_r0_ParametricEqNode, sampleRate) == 8 + 21 * 8, "sampleRate");
    static_assert (offsetof (kv_r0_ParametricEqNode, z2) == 8 + 33 * 8, "z2");
    static_assert (sizeof (kv_r1_ProcessorState) == 40, "ProcessorState");
    static_assert (sizeof (kv_r2_PrepareConfig) == 40, "PrepareConfig");
    static_assert (sizeof (kv_r3_ProcessBlock) == 64, "ProcessBlock");
    static_assert (sizeof (kv_r4_ProcessorFunctions) == 48, "ProcessorFunctions");

    /* ---- record helpers --------------------------------------------------- */

    void kv_rrelease_r0 (kv_r0_ParametricEqNode* r);
    void* kv_rretain_r1 (void* r);
    void kv_rrelease_r1 (void* r);
    kv_r2_PrepareConfig* kv_rnew_r2 (void);
    void kv_rrelease_r2 (kv_r2_PrepareConfig* r);
    void* kv_rretain_r3 (void* r);
    void kv_rrelease_r3 (void* r);
    kv_r3_ProcessBlock* kv_rnew_r3 (void);
    void kv_rrelease_r4 (kv_r4_ProcessorFunctions* r);
    void kv_rtrace_r4 (void* r, kvr_visit_fn visit, void* context);
    void kv_rgcfree_r4 (void* r);

    /* Fatal trap "kavric: out of memory\n". */
    [[noreturn]] void kv_oom (void);
    extern const char kv_oom_msg[];

    /* ---- module-loaded flags ---------------------------------------------- */

    extern uint8_t kv_g_m0__x25_loaded;
    extern uint8_t kv_g_m1__x25_loaded;
    extern uint8_t kv_g_m2__x25_loaded;
    extern uint8_t kv_g_e__x25_loaded;

    /* ---- module m1: the lane ---------------------------------------------- */

    extern double kv_g_m1_PARAMETRIC_EQ_LOW_SHELF;
    extern double kv_g_m1_PARAMETRIC_EQ_HIGH_SHELF;
    extern double kv_g_m1_PARAMETRIC_EQ_LOW_CUT;
    extern double kv_g_m1_PARAMETRIC_EQ_HIGH_CUT;
    extern double kv_g_m1_PARAMETRIC_EQ_NOTCH;
    extern double kv_g_m1_PARAMETRIC_EQ_MAX_BANDS;
    extern double kv_g_m1_PARAMETRIC_EQ_RAMP_SAMPLES;
    extern double kv_g_m1_PARAMETRIC_EQ_MIN_Q;
    extern double kv_g_m1_PARAMETRIC_EQ_MAX_Q;

    void kv_m0_start (void);
    void kv_m1_start (void);
    kvr_bytes* kv_f__x25_m1_makeBank (void);
    void kv_f__x25_m1_setParametricEqBandEnabled (kv_r0_ParametricEqNode* lane, double band, double value);
    void kv_f__x25_m1_setParametricEqBandType (kv_r0_ParametricEqNode* lane, double band, double value);
    void kv_f__x25_m1_setParametricEqBandFrequency (kv_r0_ParametricEqNode* lane, double band, double hz);
    void kv_f__x25_m1_setParametricEqBandQ (kv_r0_ParametricEqNode* lane, double band, double q);
    void kv_f__x25_m1_setParametricEqBandGainDb (kv_r0_ParametricEqNode* lane, double band, double db);
    void kv_f__x25_m1_setParametricEqOutputGainDb (kv_r0_ParametricEqNode* lane, double db);
    void kv_f__x25_m1_updateParametricEqCoefficients (kv_r0_ParametricEqNode* lane);
    double kv_f__x25_m1_parametricEqNodeTick (kv_r0_ParametricEqNode* lane, double x);

    /* ---- module m2: the stereo program ------------------------------------ */

    extern double kv_g_m2_PARAMETRIC_EQ_MAX_FRAMES;
    extern double kv_g_m2_BAND_COUNT;
    extern kv_r4_ProcessorFunctions* kv_g_m2_processor;

    /* The parameter ids in index order, "band1.enabled" … "output.gain". */
    extern kvr_str* const kv_lits[31];

    void kv_m2_start (void);
    kv_r0_ParametricEqNode* kv_f__x25_m2_freshLane (double sampleRate);
    kv_r1_ProcessorState* kv_f__x25_m2_createState (void);
    bool kv_f__x25_m2_prepare (kv_r1_ProcessorState* state, kv_r2_PrepareConfig* config);
    void kv_f__x25_m2_setEnabled (kv_r1_ProcessorState* state, double band, double value);
    void kv_f__x25_m2_setType (kv_r1_ProcessorState* state, double band, double value);
    void kv_f__x25_m2_setFrequency (kv_r1_ProcessorState* state, double band, double value);
    void kv_f__x25_m2_setQ (kv_r1_ProcessorState* state, double band, double value);
    void kv_f__x25_m2_setGain (kv_r1_ProcessorState* state, double band, double value);
    bool kv_f__x25_m2_setParameter (kv_r1_ProcessorState* state, kvr_str* id, double value);
    bool kv_f__x25_m2_process (kv_r1_ProcessorState* state, kv_r3_ProcessBlock* block);
    void kv_f__x25_m2_reset (kv_r1_ProcessorState* state);

    kv_r1_ProcessorState* kv_w__x25_m2_createState (kvr_closure* self);
    bool kv_w__x25_m2_prepare (kvr_closure* self, kv_r1_ProcessorState* state, kv_r2_PrepareConfig* config);
    bool kv_w__x25_m2_setParameter (kvr_closure* self, kv_r1_ProcessorState* state, kvr_str* id,
                                    double value);
    bool kv_w__x25_m2_process (kvr_closure* self, kv_r1_ProcessorState* state, kv_r3_ProcessBlock* block);
    void kv_w__x25_m2_reset (kvr_closure* self, kv_r1_ProcessorState* state);

    /* ---- module e: entry points and slot tables --------------------------- */

    extern double kv_g_e_MAX_INSTANCES;
    extern double kv_g_e_MAX_FRAMES;
    extern double kv_g_e_IN_CHANNELS;
    extern double kv_g_e_OUT_CHANNELS;
    extern double kv_g_e_MAX_EVENTS;
    extern double kv_g_e_PARAMETER_COUNT;
    extern double kv_g_e_EVENT_PARAMETER;
    extern kvr_bytes* kv_g_e_emptyView;
    extern kvr_bytes* kv_g_e_input;
    extern kvr_bytes* kv_g_e_output;
    extern kvr_bytes* kv_g_e_active;
    extern kvr_bytes* kv_g_e_generations;
    extern kvr_bytes* kv_g_e_maximumBlockSizes;
    extern kvr_bytes* kv_g_e_eventFrames;
    extern kvr_bytes* kv_g_e_eventParameters;
    extern kvr_bytes* kv_g_e_eventValues;
    extern kvr_bytes* kv_g_e_eventCounts;
    extern kvr_arr* kv_g_e_states;
    extern kvr_arr* kv_g_e_blocks;

    double kv_f_slotFor (double handle);
    bool kv_f_applyParameter (kv_r1_ProcessorState* state, double index, double value);

} /* extern "C" */

namespace tevlo::kernel
{

/* fround: nearest single-precision value (ties to even), widened back. */
inline double fround (double v)
{
    return static_cast<double> (static_cast<float> (v));
}

/* An element of an f64 bank by a double index: direct when the index is an
 * integer inside the bank, otherwise the runtime's bounds check, which traps. */
inline double& bankAt (kvr_bytes* bank, double index)
{
    if (index >= 0 && index < static_cast<double> (bank->len))
    {
        const uint64_t i = static_cast<uint64_t> (index);
        if (static_cast<double> (i) == index)
            return static_cast<double*> (bank->data)[i];
    }
    kvr_bytes_get (bank, index); /* traps */
    __builtin_unreachable ();
}

inline double* bankData (kvr_bytes* bank)
{
    return static_cast<double*> (bank->data);
}

} // namespace tevlo::kernel

#endif /* TEVLO_KERNEL_PROGRAM_H */
