// The kernel's entry table: handles, slots, the event queue and every status,
// as scripts of entry calls with their expected results, each run in a
// freshly initialised program.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernel_harness.h"
#include "kernel_program.h"
#include "kvr_bytes.h"
#include "support/case_name.h"

namespace tevlo::test::kernel
{
namespace
{

// Not finite already as doubles, unlike 1e39, which is a finite double and becomes infinite only
// when narrowed to float.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();

// The last two repeat one entry call in a loop; each of the others makes a single call.
enum class Call
{
    Create,
    Push,
    Process,
    Reset,
    Destroy,
    InputCount,
    OutputCount,
    CreateMany,
    PushMany
};

// One step of a script. The meaning of a to d depends on call, so steps are built through the
// helpers below, which put each argument in its field.
struct Op
{
    Call call;
    // Create: a = maxFrames, b = in, c = out, value = rate.
    // Push: a = handle, b = kind, c = frame, d = parameter, value.
    // Process: a = handle, b = frames. Reset, Destroy, views: a = handle.
    // CreateMany: a = how many, each expected to give the next handle from `expect`.
    // PushMany: a = handle, b = how many (frames 0, 1, …), each expected to give `expect`.
    uint32_t a = 0, b = 0, c = 0, d = 0;
    double value = 0;
    // Entries return handles and statuses alike as double, so one field serves both; view counts
    // are converted to match.
    double expect = 0;
};

// The expected handle comes second, ahead of the arguments that have defaults; 0 stands for a
// refused create.
Op createOp (double rate, double expect, uint32_t maxFrames = 128, uint32_t in = 2, uint32_t out = 2)
{
    return {Call::Create, maxFrames, in, out, 0, rate, expect};
}
Op pushOp (uint32_t h, uint32_t kind, uint32_t frame, uint32_t parameter, double value, double expect)
{
    return {Call::Push, h, kind, frame, parameter, value, expect};
}
Op processOp (uint32_t h, uint32_t frames, double expect)
{
    return {Call::Process, h, frames, 0, 0, 0, expect};
}
Op resetOp (uint32_t h, double expect)
{
    return {Call::Reset, h, 0, 0, 0, 0, expect};
}
Op destroyOp (uint32_t h, double expect)
{
    return {Call::Destroy, h, 0, 0, 0, 0, expect};
}
// A live handle gives 256, which is 128 frames for each of 2 channels; a dead one gives 0.
Op inCount (uint32_t h, double expect)
{
    return {Call::InputCount, h, 0, 0, 0, 0, expect};
}
Op outCount (uint32_t h, double expect)
{
    return {Call::OutputCount, h, 0, 0, 0, 0, expect};
}
Op createMany (uint32_t n, double firstHandle)
{
    return {Call::CreateMany, n, 0, 0, 0, 0, firstHandle};
}
// The frame rises with each event, so order is never the cause of a refusal, but n must stay
// within 128 for the frames to be valid.
Op pushMany (uint32_t h, uint32_t n, double expect)
{
    return {Call::PushMany, h, n, 0, 0, 0, expect};
}

constexpr uint32_t P = TEVLO_KERNEL_EVENT_PARAMETER;
constexpr uint32_t NoteOn = TEVLO_KERNEL_EVENT_NOTE_ON;

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
// The steps share one kernel, and each relies on the state left by those before it.
struct Script
{
    std::string name;
    std::vector<Op> ops;
};

// A handle is (generation - 1) * 32 + slot + 1, and create takes the lowest free slot. Slot 0
// gives 1 at first and 33 after one destroy; slot 4 gives 5 and then 37. A create that fails after
// reaching its slot uses up a generation, so the next one gives 33, while one refused earlier
// leaves the next at 1.
std::vector<Script> scripts ()
{
    // Expected push results: 0 is queued, 1 a bad handle or frame, 2 a bad kind or parameter, 3 a
    // value that is not finite or a full queue, 4 a frame before the last queued one. From
    // process, 1 is a bad handle or too many frames, and 2 a queued value that was refused. Where
    // a call breaks several rules, the expected status shows which check comes first: a note event
    // at frame 500 gives 1, at frame 5 it gives 2.
    return {
        {"HandlesCountFromOneAndSkipAGenerationAfterDestroy",
         {createOp (48000, 1), createOp (48000, 2), destroyOp (1, 0), createOp (48000, 33),
          createOp (48000, 3)}},
        {"FailedCreateStillAdvancesTheGeneration", {createOp (48000, 0, 64), createOp (48000, 33)}},
        {"RateAboveTheTopFailsAfterReachingTheSlot", {createOp (384000.5, 0), createOp (384000, 33)}},
        {"RefusedArgumentsTouchNoSlot",
         {createOp (0, 0), createOp (-48000, 0), createOp (kNaN, 0), createOp (kInf, 0),
          createOp (48000, 0, 128, 1), createOp (48000, 0, 128, 3), createOp (48000, 0, 128, 2, 1),
          createOp (48000, 0, 0), createOp (48000, 0, 129), createOp (7999.9999, 1)}},
        {"ThirtyTwoLiveSlots",
         {createMany (32, 1), createOp (48000, 0), destroyOp (5, 0), createOp (48000, 37),
          createOp (48000, 0)}},
        {"PushChecksHandleThenFrameThenKind",
         {createOp (48000, 1), pushOp (2, P, 0, 0, 1, 1), pushOp (0, P, 0, 0, 1, 1),
          pushOp (2, NoteOn, 500, 31, kNaN, 1), pushOp (33, P, 0, 0, 1, 1), pushOp (1, NoteOn, 500, 0, 1, 1),
          pushOp (1, NoteOn, 5, 0, 1, 2), pushOp (1, 3, 5, 0, 1, 2), pushOp (1, P, 127, 0, 1, 0),
          pushOp (1, P, 128, 0, 1, 1), pushOp (1, P, 127, 31, 1, 2), pushOp (1, P, 127, 0, kNaN, 3),
          pushOp (1, P, 127, 0, -kInf, 3)}},
        {"QueueOrderAndEqualFrames",
         {createOp (48000, 1), pushOp (1, P, 10, 0, 1, 0), pushOp (1, P, 9, 0, 1, 4),
          pushOp (1, P, 10, 0, 1, 0), processOp (1, 128, 0), pushOp (1, P, 0, 0, 1, 0)}},
        {"QueueHoldsSixtyFourEvents",
         {createOp (48000, 1), pushMany (1, 64, 0), pushOp (1, P, 127, 2, 100, 3), processOp (1, 128, 0),
          pushMany (1, 64, 0), pushOp (1, P, 127, 2, 100, 3)}},
        {"OverflowingValueIsQueuedAsInfinityAndRefusedUntilReset",
         {createOp (48000, 1), pushOp (1, P, 0, 30, 1e39, 0), processOp (1, 128, 2), processOp (1, 0, 2),
          pushOp (1, P, 1, 30, 0, 0), processOp (1, 128, 2), resetOp (1, 0), processOp (1, 128, 0)}},
        {"OverflowingValueIsDroppedByDestroy",
         {createOp (48000, 1), pushOp (1, P, 0, 2, -1e39, 0), processOp (1, 128, 2), destroyOp (1, 0),
          createOp (48000, 33), processOp (33, 128, 0)}},
        {"ProcessFrameCounts",
         {createOp (48000, 1), processOp (1, 129, 1), processOp (1, 128, 0), processOp (1, 0, 0),
          processOp (1, 1, 0), processOp (2, 0, 1)}},
        {"ResetKeepsTheHandle",
         {createOp (48000, 1), resetOp (1, 0), resetOp (1, 0), processOp (1, 128, 0), resetOp (2, 1)}},
        {"ViewsOfLiveAndDeadHandles",
         {createOp (48000, 1), inCount (1, 256), outCount (1, 256), inCount (2, 0), outCount (0, 0),
          destroyOp (1, 0), inCount (1, 0), outCount (1, 0)}},
        {"DestroyedHandleIsABadTarget",
         {createOp (48000, 1), destroyOp (1, 0), pushOp (1, P, 0, 0, 1, 1), processOp (1, 128, 1),
          resetOp (1, 1), destroyOp (1, 1), createOp (48000, 33), destroyOp (1, 1), processOp (33, 128, 0)}},
    };
}

using tevlo::test::PrintTo;

// KernelTest's SetUp initialises the kernel again before each script, which is why every script
// can count on 1 as its first handle.
class EntryTable : public KernelTest, public ::testing::WithParamInterface<Script>
{
};

TEST_P (EntryTable, EveryCallGivesItsResult)
{
    const Script& s = GetParam ();
    for (size_t i = 0; i < s.ops.size (); ++i)
    {
        const Op& op = s.ops[i];
        // All steps of a kind share one expectation, so only this trace tells which step failed.
        // The loop goes on after a mismatch, so later failures may just follow from the first.
        SCOPED_TRACE ("op " + std::to_string (i));
        switch (op.call)
        {
        case Call::Create:
            EXPECT_EQ (create (op.value, op.a, op.b, op.c), op.expect);
            break;
        case Call::Push:
            // Called directly because the step carries kind, frame and parameter in the entry's
            // own order, whereas push takes them in another order.
            EXPECT_EQ (kvpr_tevlo_parametric_eq_e7710c60c2d2_push_event (op.a, op.b, op.c, op.d, op.value),
                       op.expect);
            break;
        case Call::Process:
            EXPECT_EQ (process (op.a, op.b), op.expect);
            break;
        case Call::Reset:
            EXPECT_EQ (reset (op.a), op.expect);
            break;
        case Call::Destroy:
            EXPECT_EQ (destroy (op.a), op.expect);
            break;
        case Call::InputCount:
            EXPECT_EQ (static_cast<double> (inputView (op.a).count), op.expect);
            break;
        case Call::OutputCount:
            EXPECT_EQ (static_cast<double> (outputView (op.a).count), op.expect);
            break;
        case Call::CreateMany:
            // With 32 creates from handle 1, the expected results run from 1 to 32.
            for (uint32_t k = 0; k < op.a; ++k)
                EXPECT_EQ (create (), op.expect + k) << "create " << k;
            break;
        case Call::PushMany:
            for (uint32_t k = 0; k < op.b; ++k)
                EXPECT_EQ (push (op.a, 2, 1000 + k, k), op.expect) << "event " << k;
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Kernel, EntryTable, ::testing::ValuesIn (scripts ()),
                          [] (const auto& info) { return info.param.name; });

TEST_F (KernelTest, AbiVersionIsTwo)
{
    EXPECT_EQ (kvpr_tevlo_parametric_eq_e7710c60c2d2_abi_version (), 2);
}

TEST_F (KernelTest, ViewsPointIntoFixedRegionsThatOutliveTheViews)
{
    const uint32_t a = static_cast<uint32_t> (create ());
    const uint32_t b = static_cast<uint32_t> (create ());
    const View inA = inputView (a);
    const View outA = outputView (a);
    const View inB = inputView (b);
    // Views are released by the next entry; the regions stay.
    EXPECT_EQ (process (a, 0), 0);
    // The regions of neighbouring slots lie next to each other, 256 floats apart, which is one
    // slot's 128 frames times 2 channels.
    EXPECT_EQ (inB.data - inA.data, 256);
    EXPECT_NE (outA.data, inA.data);
    EXPECT_EQ (inputView (a).data, inA.data);
    // Written through the pointer taken before several other entries: the nonzero output below
    // shows that the kernel still reads its input there.
    inA.data[0] = 0.5f;
    EXPECT_EQ (process (a, 1), 0);
    EXPECT_NE (outA.data[0], 0.0f);
}

TEST_F (KernelTest, CreateZeroesTheRegionsOfAReusedSlot)
{
    const uint32_t h = static_cast<uint32_t> (create ());
    View in = inputView (h);
    View out = outputView (h);
    for (size_t i = 0; i < 256; ++i)
        in.data[i] = 0.25f;
    ASSERT_EQ (process (h, 128), 0);
    ASSERT_EQ (destroy (h), 0);
    const uint32_t again = static_cast<uint32_t> (create ());
    // Handle 33 is slot 0 in its second generation, so the pointers taken before the destroy still
    // refer to this instance's regions, and the loop can check them without new views.
    ASSERT_EQ (again, 33u);
    for (size_t i = 0; i < 256; ++i)
    {
        ASSERT_EQ (in.data[i], 0.0f) << i;
        ASSERT_EQ (out.data[i], 0.0f) << i;
    }
}

// The 7.0 written to the output acts as a marker: any sample written by process would replace it.
// The 64 pushes at the end fit only if the gain event has left the queue, as the last would
// otherwise return 3.
TEST_F (KernelTest, ZeroFramesAppliesTheQueueAndLeavesTheOutputAlone)
{
    const uint32_t h = static_cast<uint32_t> (create ());
    View in = inputView (h);
    View out = outputView (h);
    for (size_t i = 0; i < 256; ++i)
        out.data[i] = 7.0f;
    for (size_t i = 0; i < 256; ++i)
        in.data[i] = 0.5f;
    ASSERT_EQ (push (h, 30, 6), 0);
    ASSERT_EQ (process (h, 0), 0);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ (out.data[i], 7.0f) << i;
    // The queue is empty now: a 65th event of the next chunk is the first.
    for (uint32_t k = 0; k < 64; ++k)
        ASSERT_EQ (push (h, 2, 100, k), 0);
}

// A refused value stops the queue where it stands: what came before it has
// reached both lanes, what follows has not, and nothing is filtered.
TEST_F (KernelTest, RefusedEventKeepsTheQueueAfterApplyingItsPredecessors)
{
    const uint32_t h = static_cast<uint32_t> (create ());
    View out = outputView (h);
    for (size_t i = 0; i < 256; ++i)
        out.data[i] = 3.0f;
    inputView (h).data[0] = 1.0f;
    // Parameters go five to a band: switch, type, frequency, Q, gain. So 14 = 2 * 5 + 4 is the
    // gain at index 2, and 19 the gain at index 3; 30 is the output gain.
    ASSERT_EQ (push (h, 14, 6, 0), 0);    // band 3 gain
    ASSERT_EQ (push (h, 30, 1e39, 1), 0); // queued as infinity
    ASSERT_EQ (push (h, 19, -6, 2), 0);   // band 4 gain
    ASSERT_EQ (process (h, 128), 2);
    // No entry reports parameter values, so the state is read from the kernel's own table. Item 0
    // is the right one because the first create after initialisation takes slot 0.
    const auto* state = static_cast<const kv_r1_ProcessorState*> (kv_g_e_states->items[0].ptr);
    for (const kv_r0_ParametricEqNode* lane : {state->left, state->right})
    {
        EXPECT_EQ (static_cast<const double*> (lane->gainDb->data)[2], 6);
        EXPECT_EQ (static_cast<const double*> (lane->gainDb->data)[3], 0);
        EXPECT_EQ (lane->outputGainDb, 0);
    }
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ (out.data[i], 3.0f) << i;
    // The queue still holds three events: 61 more fit.
    for (uint32_t k = 0; k < 61; ++k)
        ASSERT_EQ (push (h, 2, 100, 2 + k), 0) << k;
    // Frame 127 is valid and in order, so 3 can only mean that the queue is full. The 61 pushes
    // above start at frame 2 for the same reason: the last event kept is at frame 2, and an
    // earlier frame would give 4.
    EXPECT_EQ (push (h, 2, 100, 127), 3);
}

// Each setting is moved off its default and applied by a process call first, so the defaults found
// afterwards must come from the reset.
TEST_F (KernelTest, ResetRestoresTheDefaultsAndClearsQueueAndRegions)
{
    const uint32_t h = static_cast<uint32_t> (create ());
    View in = inputView (h);
    View out = outputView (h);
    ASSERT_EQ (push (h, 20, 1), 0); // band 5 on
    ASSERT_EQ (push (h, 12, 800), 0);
    ASSERT_EQ (push (h, 30, -6), 0);
    for (size_t i = 0; i < 256; ++i)
        in.data[i] = 0.5f;
    ASSERT_EQ (process (h, 128), 0);
    ASSERT_EQ (push (h, 14, 6), 0); // queued, then dropped by the reset
    ASSERT_EQ (reset (h), 0);
    for (size_t i = 0; i < 256; ++i)
    {
        ASSERT_EQ (in.data[i], 0.0f) << i;
        ASSERT_EQ (out.data[i], 0.0f) << i;
    }
    const auto* state = static_cast<const kv_r1_ProcessorState*> (kv_g_e_states->items[0].ptr);
    for (const kv_r0_ParametricEqNode* lane : {state->left, state->right})
    {
        // Bands count from 0 here, so index 4 is the band 5 switched on above and index 2 the band
        // whose frequency was set to 800.
        auto at = [] (kvr_bytes* bank, int b) { return static_cast<const double*> (bank->data)[b]; };
        EXPECT_EQ (at (lane->enabled, 4), 0);
        EXPECT_EQ (at (lane->frequency, 2), 500);
        EXPECT_EQ (at (lane->gainDb, 2), 0);
        // The default was rounded to float before being stored as a double, so an exact comparison
        // needs the same rounding; the double 0.7071 would differ.
        EXPECT_EQ (at (lane->q, 0), static_cast<double> (0.7071f));
        EXPECT_EQ (lane->outputGain, 1);
    }
    // If the 6 dB event had survived the reset, this call would apply it and the gain read below
    // would be 6.
    ASSERT_EQ (process (h, 128), 0);
    const auto* after = static_cast<const kv_r1_ProcessorState*> (kv_g_e_states->items[0].ptr);
    EXPECT_EQ (static_cast<const double*> (after->left->gainDb->data)[2], 0);
}

TEST_F (KernelTest, GenerationWrapsBeforeHandlesLeaveThirtyTwoBits)
{
    // Slot 0's last generation whose handle fits in 32 bits is 134217728
    // (handle 4294967265); the one after it starts again at 1. The table is
    // set directly in place of a hundred million create/destroy cycles.
    static_cast<uint32_t*> (kv_g_e_generations->data)[0] = 134217727u;
    // create raises the generation to 134217728 first, so the handle is 134217727 * 32 + 1 =
    // 4294967265. The next generation would give 4294967297, which is past 32 bits.
    EXPECT_EQ (create (), 4294967265.0);
    EXPECT_EQ (destroy (4294967265u), 0);
    EXPECT_EQ (create (), 1.0);
    // The handle from the restarted generation must also be accepted by the other entries, not
    // just returned.
    EXPECT_EQ (process (1, 128), 0);
}

} // namespace
} // namespace tevlo::test::kernel
