// What runtime_init leaves behind: the modules' constants, the slot tables
// with their element kinds and lengths, the error-class ranges, and no trace
// of the instances of an earlier start.
#include "kernel_harness.h"
#include "kernel_program.h"

namespace tevlo::test::kernel
{
namespace
{

// Constants are compared with literals and not with each other, so a module that was never
// initialised, or two that drifted together, would still show up.
TEST_F (KernelTest, StartUpWritesTheModuleConstants)
{
    const double m1[] = {
        kv_g_m1_PARAMETRIC_EQ_LOW_SHELF,    kv_g_m1_PARAMETRIC_EQ_HIGH_SHELF, kv_g_m1_PARAMETRIC_EQ_LOW_CUT,
        kv_g_m1_PARAMETRIC_EQ_HIGH_CUT,     kv_g_m1_PARAMETRIC_EQ_NOTCH,      kv_g_m1_PARAMETRIC_EQ_MAX_BANDS,
        kv_g_m1_PARAMETRIC_EQ_RAMP_SAMPLES, kv_g_m1_PARAMETRIC_EQ_MIN_Q,      kv_g_m1_PARAMETRIC_EQ_MAX_Q};
    const double m1Expected[] = {1, 2, 3, 4, 5, 6, 64, 0.025, 40};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (m1[i], m1Expected[i]) << i;
    EXPECT_EQ (kv_g_m2_PARAMETRIC_EQ_MAX_FRAMES, 128);
    EXPECT_EQ (kv_g_m2_BAND_COUNT, 6);
    const double e[] = {kv_g_e_MAX_INSTANCES,  kv_g_e_MAX_FRAMES, kv_g_e_IN_CHANNELS,
                        kv_g_e_OUT_CHANNELS,   kv_g_e_MAX_EVENTS, kv_g_e_PARAMETER_COUNT,
                        kv_g_e_EVENT_PARAMETER};
    const double eExpected[] = {32, 128, 2, 2, 64, 31, 1};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (e[i], eExpected[i]) << i;
    EXPECT_TRUE (kv_g_m0__x25_loaded && kv_g_m1__x25_loaded && kv_g_m2__x25_loaded && kv_g_e__x25_loaded);
    ASSERT_NE (kv_g_m2_processor, nullptr);
    // A count of 1 means that nothing but the module's own global holds the processor once
    // start-up is over.
    EXPECT_EQ (kv_g_m2_processor->rc, 1);
    EXPECT_EQ (kv_g_m2_processor->setParameter->code,
               reinterpret_cast<kvr_code_fn> (&kv_w__x25_m2_setParameter));
}

TEST_F (KernelTest, StartUpBuildsEmptySlotTables)
{
    struct Table
    {
        kvr_bytes* table;
        uint32_t kind;
        uint64_t length;
    };
    // The lengths follow from the constants above: 32 instances x 2 channels x 128 frames give
    // 8192 samples, and 32 instances x 64 events give 2048 entries for each event table.
    const Table tables[] = {
        {kv_g_e_emptyView, KVR_BYTES_F32, 0},      {kv_g_e_input, KVR_BYTES_F32, 8192},
        {kv_g_e_output, KVR_BYTES_F32, 8192},      {kv_g_e_active, KVR_BYTES_U8, 32},
        {kv_g_e_generations, KVR_BYTES_U32, 32},   {kv_g_e_maximumBlockSizes, KVR_BYTES_U32, 32},
        {kv_g_e_eventFrames, KVR_BYTES_U32, 2048}, {kv_g_e_eventParameters, KVR_BYTES_U32, 2048},
        {kv_g_e_eventValues, KVR_BYTES_F32, 2048}, {kv_g_e_eventCounts, KVR_BYTES_U32, 32},
    };
    for (const Table& t : tables)
    {
        // Stops the test before the kind and length are read through a null table.
        ASSERT_NE (t.table, nullptr);
        EXPECT_EQ (t.table->kind, t.kind);
        EXPECT_EQ (t.table->len, t.length);
    }
    EXPECT_EQ (kv_g_e_states->len, 0u);
    EXPECT_EQ (kv_g_e_blocks->len, 0u);
}

TEST_F (KernelTest, StartUpWritesTheErrorClassRanges)
{
    // Each pair is the first and last id a class covers. Entry 0 spans 0 to 4 and so encloses the
    // other four, whose ranges hold just their own id.
    const uint64_t ranges[5][2] = {{0, 4}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_EQ (kvr_error_vts[k].id, ranges[k][0]) << k;
        EXPECT_EQ (kvr_error_vts[k].last, ranges[k][1]) << k;
    }
}

TEST_F (KernelTest, SecondStartDiscardsEveryInstance)
{
    ASSERT_EQ (create (), 1);
    ASSERT_EQ (create (), 2);
    // Leaves an event waiting on instance 1, so the second start has a queue to discard as well as
    // two live instances.
    ASSERT_EQ (push (1, 30, 6), 0);
    kvpr_tevlo_parametric_eq_e7710c60c2d2_runtime_init ();
    // Handles 1 and 2 worked before the restart; now process and destroy must both report 1 for
    // them instead of reaching old state.
    EXPECT_EQ (process (1, 128), 1);
    EXPECT_EQ (destroy (2), 1);
    EXPECT_EQ (create (), 1); // generations start again too
}

} // namespace
} // namespace tevlo::test::kernel
