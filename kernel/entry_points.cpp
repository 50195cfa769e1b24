/*
 * Module e: the eleven exported entries and the 32 process-wide instance
 * slots behind them (planar input and output regions of 2 x 128 frames per
 * slot, a 64-event parameter queue per slot, generation-checked handles).
 *
 * Every entry runs inside the runtime's entry frame: kvr_library_entry first
 * (which releases the views parked by earlier entries), kvr_library_check_exc
 * on every return path. Nothing here allocates on the audio path: push_event
 * and process touch only fixed tables.
 */
#include <cmath>
#include <cstring>

#include "kernel_abi.h"
#include "kernel_program.h"

using tevlo::kernel::fround;

// The argument is turned into text and joined to the prefix, so KV_SYM (create) is the full
// exported name of the create entry.
#define KV_SYM(name) "kvpr_tevlo_parametric_eq_e7710c60c2d2_" #name

extern "C"
{

    /* Traps keep the runtime's own codes and messages. */
    __attribute__ ((visibility ("default"))) extern const kvr_trap_overlay kvr_library_trap_overlays[1] = {
        {nullptr, nullptr, nullptr}};
    // The length is 0 although the array has one all-null row, since standard C++ has no arrays of
    // length zero. A reader must go by the length.
    __attribute__ ((visibility ("default"))) extern const uint64_t kvr_library_trap_overlays_len = 0;

    // Each string holds the name of one exported entry, and that entry passes it to the runtime
    // when it starts. A new entry needs its own.
    const char kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_runtime_init[] = KV_SYM (runtime_init);
    const char kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_set_panic_sink[] = KV_SYM (set_panic_sink);
    const char kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_collect[] = KV_SYM (collect);
    const char kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_abi_version[] = KV_SYM (abi_version);
    const char kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_create[] = KV_SYM (create);
    const char kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_input_view[] = KV_SYM (input_view);
    const char kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_output_view[] = KV_SYM (output_view);
    const char kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_push_event[] = KV_SYM (push_event);
    const char kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_process[] = KV_SYM (process);
    const char kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_reset[] = KV_SYM (reset);
    const char kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_destroy[] = KV_SYM (destroy);

    // Run-once flags of the start functions. runtime_init clears all four, so that the modules are
    // set up again.
    uint8_t kv_g_m0__x25_loaded;
    uint8_t kv_g_m1__x25_loaded;
    uint8_t kv_g_m2__x25_loaded;
    uint8_t kv_g_e__x25_loaded;

    // The limits and tables are filled by kv_e_start. Until runtime_init has run, the limits are 0
    // and the tables null, so it must come before any entry that takes a handle.
    double kv_g_e_MAX_INSTANCES;
    double kv_g_e_MAX_FRAMES;
    double kv_g_e_IN_CHANNELS;
    double kv_g_e_OUT_CHANNELS;
    double kv_g_e_MAX_EVENTS;
    double kv_g_e_PARAMETER_COUNT;
    double kv_g_e_EVENT_PARAMETER;
    // The tables are flat and shared by all slots. Per-slot tables are indexed by the slot, event
    // tables by slot * 64 + position, and audio tables by slot * 256 + sample, with 128 frames for
    // each of two channels.
    kvr_bytes* kv_g_e_emptyView;
    kvr_bytes* kv_g_e_input;
    kvr_bytes* kv_g_e_output;
    kvr_bytes* kv_g_e_active;
    kvr_bytes* kv_g_e_generations;
    kvr_bytes* kv_g_e_maximumBlockSizes;
    kvr_bytes* kv_g_e_eventFrames;
    kvr_bytes* kv_g_e_eventParameters;
    kvr_bytes* kv_g_e_eventValues;
    kvr_bytes* kv_g_e_eventCounts;
    kvr_arr* kv_g_e_states;
    kvr_arr* kv_g_e_blocks;

    void kv_m0_start (void)
    {
        if (kv_g_m0__x25_loaded)
            return;
        kv_g_m0__x25_loaded = 1;
    }

} /* extern "C" */

namespace
{

/* The value each parameter index takes in a fresh or reset instance. */
constexpr double kDefaults[31] = {
    1, 3,    30, 0.7071, 0, 1, 1,    120,    0.7071, 0, 1, 0,     500,    1, 0, 1,
    0, 2000, 1,  0,      0, 2, 8000, 0.7071, 0,      0, 4, 18000, 0.7071, 0, 0,
};

// These three accessors cast without a check, so each must be used only on a table made with the
// matching element kind in kv_e_start.
inline uint8_t* u8 (kvr_bytes* a)
{
    return static_cast<uint8_t*> (a->data);
}
inline uint32_t* u32 (kvr_bytes* a)
{
    return static_cast<uint32_t*> (a->data);
}
inline float* f32 (kvr_bytes* a)
{
    return static_cast<float*> (a->data);
}

// Floats in one slot's region: 2 * 128 = 256. It serves input and output alike, which holds as
// long as both have the same channel count.
size_t regionSize ()
{
    return static_cast<size_t> (kv_g_e_IN_CHANNELS * kv_g_e_MAX_FRAMES);
}

/* Replaces a table global with a new zero-filled typed array; false when the
 * allocation left an exception pending. */
bool renewTable (kvr_bytes** global, uint32_t kind, double length)
{
    // The new table is made before the old one is given up, so a failed allocation leaves the
    // global as it was.
    kvr_bytes* fresh = kvr_bytes_new (kind, length);
    if (kvr_exc_pending ())
    {
        kvr_bytes_release (fresh);
        return false;
    }
    // The global is switched before the old table is released, so it does not point at a released
    // one.
    kvr_bytes* old = *global;
    *global = fresh;
    kvr_bytes_release (old);
    return true;
}

// Sets the limits first, because the table lengths are computed from them. A failed allocation
// returns at once with the exception pending, and the check at the end of runtime_init picks it
// up.
void kv_e_start ()
{
    if (kv_g_e__x25_loaded)
        return;
    // Set before the work, so a start that failed halfway is not tried again until runtime_init
    // clears the flag.
    kv_g_e__x25_loaded = 1;
    kv_m2_start ();
    kv_g_e_MAX_INSTANCES = 32;
    kv_g_e_MAX_FRAMES = 128;
    kv_g_e_IN_CHANNELS = 2;
    kv_g_e_OUT_CHANNELS = 2;
    kv_g_e_MAX_EVENTS = 64;
    kv_g_e_PARAMETER_COUNT = 31;
    kv_g_e_EVENT_PARAMETER = 1;
    const double slots = kv_g_e_MAX_INSTANCES;
    // 32 slots of 64 events make 2048 entries in each event table.
    const double queue = kv_g_e_MAX_INSTANCES * kv_g_e_MAX_EVENTS;
    if (!renewTable (&kv_g_e_emptyView, KVR_BYTES_F32, 0))
        return;
    if (!renewTable (&kv_g_e_input, KVR_BYTES_F32, slots * kv_g_e_IN_CHANNELS * kv_g_e_MAX_FRAMES))
        return;
    if (!renewTable (&kv_g_e_output, KVR_BYTES_F32, slots * kv_g_e_OUT_CHANNELS * kv_g_e_MAX_FRAMES))
        return;
    if (!renewTable (&kv_g_e_active, KVR_BYTES_U8, slots))
        return;
    if (!renewTable (&kv_g_e_generations, KVR_BYTES_U32, slots))
        return;
    if (!renewTable (&kv_g_e_maximumBlockSizes, KVR_BYTES_U32, slots))
        return;
    if (!renewTable (&kv_g_e_eventFrames, KVR_BYTES_U32, queue))
        return;
    if (!renewTable (&kv_g_e_eventParameters, KVR_BYTES_U32, queue))
        return;
    if (!renewTable (&kv_g_e_eventValues, KVR_BYTES_F32, queue))
        return;
    if (!renewTable (&kv_g_e_eventCounts, KVR_BYTES_U32, slots))
        return;
    // The old array is held in a local until the global has its successor, in the same order as in
    // renewTable.
    kvr_arr* old = kv_g_e_states;
    kv_g_e_states = kvr_arr_new_ref (&kv_rretain_r1, &kv_rrelease_r1, 0, 0);
    kvr_arr_release (old);
    old = kv_g_e_blocks;
    kv_g_e_blocks = kvr_arr_new_ref (&kv_rretain_r3, &kv_rrelease_r3, 0, 0);
    kvr_arr_release (old);
}

/* The next generation of a slot. Past the last generation whose handles
 * still fit in 32 bits it starts again at 1, so every live instance stays
 * addressable (an instance would otherwise be created and never reached). */
uint32_t nextGeneration (uint32_t current, uint32_t slot)
{
    uint32_t next = current + 1u; /* modulo 2^32 */
    if (next == 0)
        next = 1;
    // The highest generation whose handle fits in 32 bits. For slot 31 it is 134217727, giving
    // handle 4294967264; one more would give 4294967296, which does not fit. Slot 0 may go one
    // generation further.
    const uint32_t last = (4294967294u - slot) / 32u + 1u;
    if (next > last)
        next = 1;
    return next;
}

/* The record a live slot holds in `states` or `blocks`, borrowed: the array
 * keeps its reference. A live slot always lies inside the array. */
void* slotRecord (kvr_arr* arr, double slot)
{
    if (slot < static_cast<double> (arr->len))
        return arr->items[static_cast<size_t> (slot)].ptr;
    kvr_arr_get_ref (arr, slot); /* traps: out of bounds */
    __builtin_unreachable ();
}

// Silences one slot's input and output and leaves its neighbours alone: slot 3 starts at float 768
// and ends before 1024.
void clearRegions (double slot)
{
    const size_t n = regionSize ();
    const size_t base = static_cast<size_t> (slot) * n;
    std::memset (f32 (kv_g_e_input) + base, 0, n * sizeof (float));
    std::memset (f32 (kv_g_e_output) + base, 0, n * sizeof (float));
}

// Applies indexes 0 to 30 in order and stops at the first one refused, leaving those before it
// applied. The count must match the length of kDefaults.
double applyDefaults (kv_r1_ProcessorState* state)
{
    for (int i = 0; i < 31; ++i)
        if (!kv_f_applyParameter (state, i, kDefaults[i]))
            return 0;
    return 1;
}

// Returns a handle, or 0 for every refusal; handles start at 1, so the two cannot be confused. The
// arguments are checked before a slot is touched, and the slot becomes live only after everything
// that can fail has passed.
double doCreate (uint32_t maxFrames, uint32_t inChannels, uint32_t outChannels, double sampleRate)
{
    // Written as a negation so that NaN is refused as well; infinity is left to the next test.
    if (!(sampleRate > 0))
        return 0;
    if (!kvr_num_is_finite (sampleRate))
        return 0;
    if (maxFrames == 0)
        return 0;
    // With the zero test above this leaves 1 to 128 frames, the length of one channel in a region.
    if (maxFrames > kv_g_e_MAX_FRAMES)
        return 0;
    if (inChannels != kv_g_e_IN_CHANNELS)
        return 0;
    if (outChannels != kv_g_e_OUT_CHANNELS)
        return 0;

    const uint32_t slots = static_cast<uint32_t> (kv_g_e_MAX_INSTANCES);
    uint32_t slot = slots;
    // Takes the lowest free slot. A slot is reached only while all those below it are live, so the
    // states and blocks arrays fill without gaps.
    for (uint32_t s = 0; s < slots; ++s)
    {
        if (u8 (kv_g_e_active)[s] == 0)
        {
            slot = s;
            break;
        }
    }
    // All 32 slots are live.
    if (slot == slots)
        return 0;

    /* Before anything can fail: a failed create still uses up a generation. */
    u32 (kv_g_e_generations)[slot] = nextGeneration (u32 (kv_g_e_generations)[slot], slot);

    kv_r1_ProcessorState* state = kv_f__x25_m2_createState ();
    if (kvr_exc_pending ())
    {
        kv_rrelease_r1 (state);
        return 0;
    }
    kv_r2_PrepareConfig* config = kv_rnew_r2 ();
    config->inputChannels = 2;
    config->maximumBlockSize = maxFrames;
    config->outputChannels = 2;
    config->sampleRate = fround (sampleRate);
    const bool prepared = kv_f__x25_m2_prepare (state, config);
    // Released before the result is looked at, so success and failure both give the config back.
    kv_rrelease_r2 (config);
    if (!prepared || kvr_exc_pending ())
    {
        kv_rrelease_r1 (state);
        return 0;
    }

    // From here on the failure path must not release the state itself, as the paths above do. In a
    // reused slot this replaces the record that doDestroy left behind.
    kvr_arr_set_ref (kv_g_e_states, slot, state); /* the array takes the reference */
    u32 (kv_g_e_maximumBlockSizes)[slot] = maxFrames;
    u32 (kv_g_e_eventCounts)[slot] = 0;

    const double region = kv_g_e_IN_CHANNELS * kv_g_e_MAX_FRAMES;
    const double outRegion = kv_g_e_OUT_CHANNELS * kv_g_e_MAX_FRAMES;
    // The block covers this slot's part of the shared tables, floats 256 to 511 for slot 1, the
    // same bounds that regionView hands out. Its frame count stays 0 until doProcess sets it.
    kv_r3_ProcessBlock* block = kv_rnew_r3 ();
    block->capacity = kv_g_e_MAX_FRAMES;
    block->frameCount = 0;
    block->frameOffset = 0;
    block->input = kvr_bytes_subarray (kv_g_e_input, slot * region, slot * region + region);
    block->inputChannels = 2;
    block->output = kvr_bytes_subarray (kv_g_e_output, slot * outRegion, slot * outRegion + outRegion);
    block->outputChannels = 2;
    kvr_arr_set_ref (kv_g_e_blocks, slot, block);

    // The active flag is still 0 here, so the slot remains free and the next create can take it.
    if (applyDefaults (state) == 0)
    {
        u32 (kv_g_e_maximumBlockSizes)[slot] = 0;
        return 0;
    }
    // kv_f_slotFor refuses the slot until this flag is set.
    u8 (kv_g_e_active)[slot] = 1;
    // Removes audio that an earlier instance left in the reused regions.
    clearRegions (slot);
    const double generation = u32 (kv_g_e_generations)[slot];
    // Packs slot and generation into one number from 1 up: slot 3 in generation 2 gives 3 + 32 * 1
    // + 1 = 36. kv_f_slotFor undoes it with 35 % 32 = 3 and 35 / 32 + 1 = 2.
    return slot + kv_g_e_MAX_INSTANCES * (generation - 1) + 1;
}

// A dead or malformed handle gets the shared empty view instead of an error, so a caller sees it
// as a count of zero.
kvr_bytes* regionView (kvr_bytes* table, uint32_t handle)
{
    const double slot = kv_f_slotFor (handle);
    if (slot < 0)
    {
        // The empty view belongs to the global, so it is retained here; that way both paths hand
        // out a reference of their own.
        kvr_bytes_retain_v (kv_g_e_emptyView);
        return kv_g_e_emptyView;
    }
    // The input channel count is used for both tables, which is right only while output has as
    // many channels.
    const double n = kv_g_e_IN_CHANNELS * kv_g_e_MAX_FRAMES;
    return kvr_bytes_subarray (table, slot * n, slot * n + n);
}

// The order of the tests decides which status a call with several faults gets. Nothing is written
// until all have passed, so a refused event leaves the queue unchanged.
double doPushEvent (uint32_t handle, uint32_t kind, uint32_t frame, uint32_t parameter, double value)
{
    const double slotD = kv_f_slotFor (handle);
    if (slotD < 0)
        return TEVLO_KERNEL_STATUS_BAD_TARGET;
    const size_t slot = static_cast<size_t> (slotD);
    // Measured against the block size given at create, not the length of the next block: an
    // instance made for 64 frames takes frames 0 to 63.
    if (frame >= u32 (kv_g_e_maximumBlockSizes)[slot])
        return TEVLO_KERNEL_STATUS_BAD_TARGET;
    if (kind != kv_g_e_EVENT_PARAMETER)
        return TEVLO_KERNEL_STATUS_REJECTED;
    if (parameter >= kv_g_e_PARAMETER_COUNT)
        return TEVLO_KERNEL_STATUS_REJECTED;
    if (!kvr_num_is_finite (value))
        return TEVLO_KERNEL_STATUS_VALUE_REFUSED;
    const uint32_t n = u32 (kv_g_e_eventCounts)[slot];
    // The 65th event is refused until the queue is emptied by a processed block, a reset or a
    // destroy.
    if (n >= kv_g_e_MAX_EVENTS)
        return TEVLO_KERNEL_STATUS_VALUE_REFUSED;
    const size_t queue = slot * static_cast<size_t> (kv_g_e_MAX_EVENTS);
    // Frames may repeat but not go back: after an event at frame 10, another at 10 is taken and
    // one at 9 is refused.
    if (n > 0 && frame < u32 (kv_g_e_eventFrames)[queue + n - 1])
        return TEVLO_KERNEL_STATUS_OUT_OF_ORDER;
    u32 (kv_g_e_eventFrames)[queue + n] = frame;
    u32 (kv_g_e_eventParameters)[queue + n] = parameter;
    f32 (kv_g_e_eventValues)[queue + n] = static_cast<float> (value);
    // The count goes up last, after all three fields of the new entry are in place.
    u32 (kv_g_e_eventCounts)[slot] = n + 1;
    return TEVLO_KERNEL_STATUS_OK;
}

// Hands the queued events to the processor and then runs the block over the slot's own regions.
// The caller fills the input region before the call and finds the result in the output region.
double doProcess (uint32_t handle, uint32_t frames)
{
    const double slotD = kv_f_slotFor (handle);
    if (slotD < 0)
        return TEVLO_KERNEL_STATUS_BAD_TARGET;
    const size_t slot = static_cast<size_t> (slotD);
    // A block may be shorter than the size given at create, and zero frames pass this test too.
    if (frames > u32 (kv_g_e_maximumBlockSizes)[slot])
        return TEVLO_KERNEL_STATUS_BAD_TARGET;
    const uint32_t n = u32 (kv_g_e_eventCounts)[slot];
    // Both records are borrowed from the arrays, so they are not released here.
    auto* block = static_cast<kv_r3_ProcessBlock*> (slotRecord (kv_g_e_blocks, slotD));
    auto* state = static_cast<kv_r1_ProcessorState*> (slotRecord (kv_g_e_states, slotD));
    const size_t queue = slot * static_cast<size_t> (kv_g_e_MAX_EVENTS);
    // Events are applied in the order they were pushed and before the block runs, so of two for
    // the same parameter the later one is in force.
    for (uint32_t i = 0; i < kv_g_e_MAX_EVENTS && i < n; ++i)
    {
        const double value = f32 (kv_g_e_eventValues)[queue + i];
        if (!kv_f_applyParameter (state, u32 (kv_g_e_eventParameters)[queue + i], value))
            return TEVLO_KERNEL_STATUS_REJECTED;
    }
    // Set on each call, because the same block record serves every block of the instance.
    block->frameOffset = 0;
    block->frameCount = frames;
    if (!kv_f__x25_m2_process (state, block))
        return TEVLO_KERNEL_STATUS_REJECTED;
    // Reached only after the block has run. On the two refusals above the queue keeps its events.
    u32 (kv_g_e_eventCounts)[slot] = 0;
    return TEVLO_KERNEL_STATUS_OK;
}

// Brings the processor back to its defaults under the same handle: slot, generation and block size
// stay as create set them.
double doReset (uint32_t handle)
{
    const double slotD = kv_f_slotFor (handle);
    if (slotD < 0)
        return TEVLO_KERNEL_STATUS_BAD_TARGET;
    auto* state = static_cast<kv_r1_ProcessorState*> (slotRecord (kv_g_e_states, slotD));
    kv_f__x25_m2_reset (state);
    if (kvr_exc_pending ())
        return TEVLO_KERNEL_STATUS_REJECTED; /* the exit check traps */
    if (applyDefaults (state) == 0)
        return TEVLO_KERNEL_STATUS_REJECTED;
    // Events still waiting are dropped; otherwise the next block would apply them over the fresh
    // defaults.
    u32 (kv_g_e_eventCounts)[static_cast<size_t> (slotD)] = 0;
    clearRegions (slotD);
    return TEVLO_KERNEL_STATUS_OK;
}

// Only marks the slot as free. Its state and block records stay in the arrays until a create
// reuses the slot or runtime_init releases the arrays. A second destroy with the same handle gets
// BAD_TARGET.
double doDestroy (uint32_t handle)
{
    const double slotD = kv_f_slotFor (handle);
    if (slotD < 0)
        return TEVLO_KERNEL_STATUS_BAD_TARGET;
    const size_t slot = static_cast<size_t> (slotD);
    u8 (kv_g_e_active)[slot] = 0;
    u32 (kv_g_e_maximumBlockSizes)[slot] = 0;
    u32 (kv_g_e_eventCounts)[slot] = 0;
    return TEVLO_KERNEL_STATUS_OK;
}

} // namespace

extern "C"
{

    // Decodes a handle into its slot, or gives -1 for one that is malformed, destroyed or out of
    // date. Every entry that takes a handle relies on this test before it indexes a table.
    double kv_f_slotFor (double handle)
    {
        // The negated form refuses NaN too. The range must be settled before the cast below, since
        // converting a double outside the range of uint32_t is undefined.
        if (!(handle >= 1 && handle <= 4294967295.0))
            return -1;
        /* In this range the handle is an exact 32-bit integer when it is one at
         * all, so integer division gives fmod and floor exactly. */
        const uint32_t whole = static_cast<uint32_t> (handle);
        // Refuses fractions: 2.5 is cut to 2, which no longer equals the handle.
        if (static_cast<double> (whole) != handle)
            return -1;
        const uint32_t h = whole - 1u;
        const uint32_t slots = static_cast<uint32_t> (kv_g_e_MAX_INSTANCES);
        const uint32_t s = h % slots;
        // Needed next to the generation test, because doDestroy does not change the generation.
        if (u8 (kv_g_e_active)[s] == 0)
            return -1;
        // Keeps an old handle from reaching the slot's next instance: handle 4 means slot 3 in
        // generation 1 and is refused once the slot is at generation 2.
        if (static_cast<double> (h / slots) + 1 == u32 (kv_g_e_generations)[s])
            return s;
        return -1;
    }

    bool kv_f_applyParameter (kv_r1_ProcessorState* state, double index, double value)
    {
        // Lets through whole numbers from 0 to 30 only, before the index is used on kv_lits to
        // find the parameter's key. NaN fails the first comparison.
        if (index >= 0 && index <= 30 && std::floor (index) == index)
            return kv_f__x25_m2_setParameter (state, kv_lits[static_cast<int> (index)], value);
        return false;
    }

    // Starts the whole library afresh, on the first call or a later one: release what the globals
    // hold, zero them, reset the runtime, then build everything again. Instances from before are
    // gone, and the generations start over with the new table.
    TEVLO_KERNEL_API void kvpr_tevlo_parametric_eq_e7710c60c2d2_runtime_init (void)
    {
        kvr_library_entry (1, kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_runtime_init);
        kv_rrelease_r4 (kv_g_m2_processor);
        // Every table made by kv_e_start must be listed here and nulled below. The releases come
        // first, while the globals still point at the tables.
        kvr_bytes* const tables[] = {kv_g_e_emptyView,   kv_g_e_input,           kv_g_e_output,
                                     kv_g_e_active,      kv_g_e_generations,     kv_g_e_maximumBlockSizes,
                                     kv_g_e_eventFrames, kv_g_e_eventParameters, kv_g_e_eventValues,
                                     kv_g_e_eventCounts};
        for (kvr_bytes* t : tables)
            kvr_bytes_release (t);
        kvr_arr_release (kv_g_e_states);
        kvr_arr_release (kv_g_e_blocks);

        kv_g_m1_PARAMETRIC_EQ_LOW_SHELF = 0;
        kv_g_m1_PARAMETRIC_EQ_HIGH_SHELF = 0;
        kv_g_m1_PARAMETRIC_EQ_LOW_CUT = 0;
        kv_g_m1_PARAMETRIC_EQ_HIGH_CUT = 0;
        kv_g_m1_PARAMETRIC_EQ_NOTCH = 0;
        kv_g_m1_PARAMETRIC_EQ_MAX_BANDS = 0;
        kv_g_m1_PARAMETRIC_EQ_RAMP_SAMPLES = 0;
        kv_g_m1_PARAMETRIC_EQ_MIN_Q = 0;
        kv_g_m1_PARAMETRIC_EQ_MAX_Q = 0;
        kv_g_m2_PARAMETRIC_EQ_MAX_FRAMES = 0;
        kv_g_m2_BAND_COUNT = 0;
        kv_g_m2_processor = nullptr;
        kv_g_e_MAX_INSTANCES = 0;
        kv_g_e_MAX_FRAMES = 0;
        kv_g_e_IN_CHANNELS = 0;
        kv_g_e_OUT_CHANNELS = 0;
        kv_g_e_MAX_EVENTS = 0;
        kv_g_e_PARAMETER_COUNT = 0;
        kv_g_e_EVENT_PARAMETER = 0;
        // The pointers must be null before kv_e_start, because renewTable releases whatever the
        // global still holds, and these tables have already been released above.
        kv_g_e_emptyView = nullptr;
        kv_g_e_input = nullptr;
        kv_g_e_output = nullptr;
        kv_g_e_active = nullptr;
        kv_g_e_generations = nullptr;
        kv_g_e_maximumBlockSizes = nullptr;
        kv_g_e_eventFrames = nullptr;
        kv_g_e_eventParameters = nullptr;
        kv_g_e_eventValues = nullptr;
        kv_g_e_eventCounts = nullptr;
        kv_g_e_states = nullptr;
        kv_g_e_blocks = nullptr;
        // Without clearing the flags the start functions would return at once and leave the limits
        // at 0 and the tables null.
        kv_g_m0__x25_loaded = 0;
        kv_g_m1__x25_loaded = 0;
        kv_g_m2__x25_loaded = 0;
        kv_g_e__x25_loaded = 0;

        // Stands between the release of the old objects and the first new allocation; moved below
        // kv_e_start it would come after the new tables were made.
        kvr_library_reset ();

        // First and last id for each of the five error kinds. The range of entry 0 takes in all
        // the others, while entries 1 to 4 cover just their own id.
        const uint64_t ranges[5][2] = {{0, 4}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
        for (int k = 0; k < 5; ++k)
        {
            kvr_error_vts[k].id = ranges[k][0];
            kvr_error_vts[k].last = ranges[k][1];
        }

        kv_e_start ();
        kvr_library_check_exc ();
    }

    // Passes the runtime's callback guard instead of the usual entry and exit pair, then hands
    // over the sink with its context pointer.
    TEVLO_KERNEL_API void kvpr_tevlo_parametric_eq_e7710c60c2d2_set_panic_sink (kvr_panic_sink sink,
                                                                                void* ctx)
    {
        kvr_library_callback_entry_guard (kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_set_panic_sink);
        kvr_library_set_sink (sink, ctx);
    }

    TEVLO_KERNEL_API void kvpr_tevlo_parametric_eq_e7710c60c2d2_collect (void)
    {
        kvr_library_entry (0, kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_collect);
        kvr_library_collect ();
    }

    // A fixed number that depends on no instance, returned as a double like the handles and
    // statuses.
    TEVLO_KERNEL_API double kvpr_tevlo_parametric_eq_e7710c60c2d2_abi_version (void)
    {
        kvr_library_entry (1, kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_abi_version);
        kvr_library_check_exc ();
        return 2;
    }

    // The handle is worked out as a double, but nextGeneration keeps it within 32 bits, so it can
    // be passed back as the uint32_t that the other entries take.
    TEVLO_KERNEL_API double kvpr_tevlo_parametric_eq_e7710c60c2d2_create (uint32_t maxFrames,
                                                                          uint32_t inChannels,
                                                                          uint32_t outChannels,
                                                                          double sampleRate)
    {
        kvr_library_entry (1, kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_create);
        const double handle = doCreate (maxFrames, inChannels, outChannels, sampleRate);
        kvr_library_check_exc ();
        return handle;
    }

    // The pending exception check comes before the view is turned into pointer and count, so the
    // outputs are written only after it.
    TEVLO_KERNEL_API void kvpr_tevlo_parametric_eq_e7710c60c2d2_input_view (uint32_t handle, float** data,
                                                                            size_t* count)
    {
        kvr_library_entry (1, kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_input_view);
        kvr_bytes* view = regionView (kv_g_e_input, handle);
        kvr_library_check_exc ();
        kvr_library_f32_out (view, data, count);
    }

    TEVLO_KERNEL_API void kvpr_tevlo_parametric_eq_e7710c60c2d2_output_view (uint32_t handle, float** data,
                                                                             size_t* count)
    {
        kvr_library_entry (1, kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_output_view);
        kvr_bytes* view = regionView (kv_g_e_output, handle);
        kvr_library_check_exc ();
        kvr_library_f32_out (view, data, count);
    }

    // The value arrives as a double, is tested as one and is queued as a float.
    TEVLO_KERNEL_API double kvpr_tevlo_parametric_eq_e7710c60c2d2_push_event (uint32_t handle, uint32_t kind,
                                                                              uint32_t frame,
                                                                              uint32_t parameter,
                                                                              double value)
    {
        kvr_library_entry (1, kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_push_event);
        const double status = doPushEvent (handle, kind, frame, parameter, value);
        kvr_library_check_exc ();
        return status;
    }

    TEVLO_KERNEL_API double kvpr_tevlo_parametric_eq_e7710c60c2d2_process (uint32_t handle, uint32_t frames)
    {
        kvr_library_entry (1, kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_process);
        // The status is kept in a local so that the exit check can run between the work and the
        // return, as in the other entries that give a result.
        const double status = doProcess (handle, frames);
        kvr_library_check_exc ();
        return status;
    }

    TEVLO_KERNEL_API double kvpr_tevlo_parametric_eq_e7710c60c2d2_reset (uint32_t handle)
    {
        kvr_library_entry (1, kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_reset);
        const double status = doReset (handle);
        kvr_library_check_exc ();
        return status;
    }

    TEVLO_KERNEL_API double kvpr_tevlo_parametric_eq_e7710c60c2d2_destroy (uint32_t handle)
    {
        kvr_library_entry (1, kv_lib_sym_kvpr_tevlo_parametric_eq_e7710c60c2d2_destroy);
        const double status = doDestroy (handle);
        kvr_library_check_exc ();
        return status;
    }

} /* extern "C" */
