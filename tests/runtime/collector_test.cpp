// The cycle collector: garbage cycles through boxes and closures are freed,
// everything still reachable from outside survives, generations and pins work
// as described next to the collector, the threshold comes from
// KVR_CYCLE_THRESHOLD, and long chains die without deep native recursion.
#include <pthread.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kvr_runtime.h"
#include "support/case_name.h"
#include "trap_child.h"

namespace
{

using tevlo::test::CaseName;

void noop_code () {}

int64_t& rc_of (void* v)
{
    return *static_cast<int64_t*> (v);
}

kvr_closure* closure_capturing (std::initializer_list<kvr_box*> boxes)
{
    kvr_closure* c = kvr_closure_new (noop_code, boxes.size ());
    uint64_t i = 0;
    for (kvr_box* b : boxes)
    {
        rc_of (b) += 1; // the closure's own reference
        c->captures[i++] = b;
    }
    return c;
}

// Box `holder` takes the closure; the caller's reference moves into it.
void hold (kvr_box* holder, kvr_closure* c)
{
    kvr_box_set_ref (holder, c);
}

class Collector : public ::testing::Test
{
  protected:
    void SetUp () override
    {
        kvr_collect_cycles ();
        hold_off_passes ();
        live0_ = kvr_cyc_live;
    }
    // Leaves the trigger as a pass sets it, for whatever runs next.
    void TearDown () override { kvr_collect_cycles (); }
    // Passes start only when the test asks for one.
    static void hold_off_passes () { kvr_cyc_trigger = INT64_MAX / 2; }
    int64_t live_delta () const { return kvr_cyc_live - live0_; }

    // A box that a nursery pass has found alive: mature, still buffered.
    static kvr_box* mature_box ()
    {
        kvr_box* m = kvr_box_new (KVR_BOX_F64);
        rc_of (m) += 1;
        kvr_box_release (m);
        kvr_cyc_pass (0);
        hold_off_passes ();
        return m;
    }

    // Box A holds closure F capturing B; B holds G capturing A, and each
    // closure may capture extra boxes. The caller keeps one reference to A
    // and one to B.
    static void two_box_cycle (kvr_box** a, kvr_box** b, std::initializer_list<kvr_box*> extra_f = {},
                               std::initializer_list<kvr_box*> extra_g = {})
    {
        *a = kvr_box_new (KVR_BOX_CLOSURE);
        *b = kvr_box_new (KVR_BOX_CLOSURE);
        kvr_closure* f = kvr_closure_new (noop_code, 1 + extra_f.size ());
        f->captures[0] = *b;
        rc_of (*b) += 1;
        uint64_t i = 1;
        for (kvr_box* x : extra_f)
        {
            rc_of (x) += 1;
            f->captures[i++] = x;
        }
        kvr_closure* g = kvr_closure_new (noop_code, 1 + extra_g.size ());
        g->captures[0] = *a;
        rc_of (*a) += 1;
        i = 1;
        for (kvr_box* x : extra_g)
        {
            rc_of (x) += 1;
            g->captures[i++] = x;
        }
        hold (*a, f);
        hold (*b, g);
    }

    int64_t live0_ = 0;
};

TEST_F (Collector, CycleThroughBoxesAndClosuresIsFreedByTheNextPass)
{
    kvr_box* a;
    kvr_box* b;
    two_box_cycle (&a, &b);
    EXPECT_EQ (live_delta (), 4);
    kvr_box_release (a);
    kvr_box_release (b);
    EXPECT_EQ (live_delta (), 4); // reference counting alone cannot free it
    EXPECT_EQ (kvr_cyc_pass (0), 4);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Collector, CycleStillHeldFromOutsideSurvivesAndIsFreedLater)
{
    kvr_box* a;
    kvr_box* b;
    two_box_cycle (&a, &b);
    kvr_box_release (b);
    EXPECT_EQ (kvr_cyc_pass (1), 0);
    EXPECT_EQ (live_delta (), 4);
    EXPECT_EQ (rc_of (a), 2); // counts are restored after the trial deletion
    EXPECT_EQ (rc_of (b), 1);
    kvr_box_release (a);
    kvr_collect_cycles ();
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Collector, AcyclicChainIsKeptWhileHeldAndFreedByCountsAlone)
{
    kvr_box* a = kvr_box_new (KVR_BOX_CLOSURE);
    kvr_box* b = kvr_box_new (KVR_BOX_F64);
    hold (a, closure_capturing ({b}));
    kvr_box_release (b); // b is now held only by the closure: a possible root
    EXPECT_EQ (kvr_cyc_pass (1), 0);
    EXPECT_EQ (live_delta (), 3);
    kvr_box_release (a);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Collector, BoxHoldingAnArrayIsNotTracedSoItsCycleStaysAlive)
{
    kvr_box* x = kvr_box_new (KVR_BOX_ARRAY);
    kvr_arr* r = kvr_arr_new_ref (kvr_closure_retain_v, kvr_closure_release_v, 1, 0);
    kvr_box_set_ref (x, r);
    kvr_arr_push_ref (r, closure_capturing ({x}));
    kvr_box_release (x);
    EXPECT_EQ (kvr_cyc_pass (1), 0);
    EXPECT_EQ (live_delta (), 3);
    // Emptying the box breaks the cycle: everything goes by counts.
    rc_of (x) += 1;
    kvr_box_set_ref (x, nullptr);
    EXPECT_EQ (rc_of (x), 1);
    kvr_box_release (x);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Collector, NurserySurvivorBecomesMatureAndIsBufferedAgain)
{
    kvr_box* o = kvr_box_new (KVR_BOX_F64);
    rc_of (o) += 1;
    kvr_box_release (o);
    EXPECT_EQ (kvr_cyc_hdr (o)->generation, 0);
    EXPECT_EQ (kvr_cyc_pass (0), 0);
    const kvr_cyc_header* h = kvr_cyc_hdr (o);
    EXPECT_EQ (h->generation, 1);
    EXPECT_EQ (h->colour, static_cast<uint32_t> (KVR_CYC_PURPLE));
    ASSERT_EQ (h->buffered, 1);
    ASSERT_LT (static_cast<uint64_t> (h->root_index), kvr_roots[1].len);
    EXPECT_EQ (kvr_roots[1].items[h->root_index], o);
    kvr_box_release (o);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Collector, NurseryGarbageTakesTheMatureObjectOnlyItHeld)
{
    kvr_box* m = mature_box ();
    kvr_box* a;
    kvr_box* b;
    two_box_cycle (&a, &b, {m});
    kvr_box_release (m); // now held only by the cycle
    kvr_box_release (a);
    kvr_box_release (b);
    EXPECT_EQ (kvr_cyc_pass (0), 5);
    EXPECT_EQ (kvr_xg_freed, 1);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Collector, MatureObjectHeldFromOutsideLosesExactlyTheDeadReferences)
{
    kvr_box* m = mature_box ();
    kvr_box* a;
    kvr_box* b;
    two_box_cycle (&a, &b, {m}, {m});
    EXPECT_EQ (rc_of (m), 3);
    kvr_box_release (a);
    kvr_box_release (b);
    EXPECT_EQ (kvr_cyc_pass (0), 4);
    EXPECT_EQ (rc_of (m), 1);
    EXPECT_EQ (live_delta (), 1);
    kvr_box_release (m);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Collector, RemovalFromTheMiddleOfABufferKeepsRootIndices)
{
    kvr_box* boxes[5];
    for (kvr_box*& bx : boxes)
    {
        bx = kvr_box_new (KVR_BOX_F64);
        rc_of (bx) += 1;
        kvr_box_release (bx);
    }
    const int64_t buffered = kvr_cyc_nbuffered;
    kvr_box_release (boxes[1]); // dies while buffered
    EXPECT_EQ (kvr_cyc_nbuffered, buffered - 1);
    const kvr_cyc_list& buf = kvr_roots[0];
    for (uint64_t i = 0; i < buf.len; ++i)
    {
        EXPECT_EQ (kvr_cyc_hdr (buf.items[i])->root_index, static_cast<int64_t> (i));
        EXPECT_NE (buf.items[i], boxes[1]);
    }
    for (int i : {0, 2, 3, 4})
        kvr_box_release (boxes[i]);
    EXPECT_EQ (live_delta (), 0);
}

// A buffered object whose root index no longer names its own slot is a
// broken invariant: checked builds trap on it where it is found, release
// builds carry no check and take the object out of the count alone.
TEST_F (Collector, RootIndexNamingAnotherSlotIsCaughtByCheckedBuilds)
{
    const kvr_test::ChildResult r = kvr_test::run_in_child (
        []
        {
            kvr_box* a = kvr_box_new (KVR_BOX_F64);
            kvr_box* b = kvr_box_new (KVR_BOX_F64);
            for (kvr_box* bx : {a, b})
            {
                rc_of (bx) += 1;
                kvr_box_release (bx);
            }
            kvr_cyc_hdr (a)->root_index = kvr_cyc_hdr (b)->root_index;
            kvr_box_release (a);
            kvr_test::child_report ("released");
        });
#if defined(TEVLO_ASSERTIONS)
    EXPECT_TRUE (r.aborted);
    ASSERT_EQ (r.calls.size (), 1u);
    EXPECT_EQ (r.calls[0].record.rfind (
                   "\x01kavric: internal error: assertion failed: i < buf.len && buf.items[i] == obj (", 0),
               0u)
        << r.calls[0].record;
    EXPECT_NE (r.calls[0].record.find ("collector.cpp:"), std::string::npos);
    EXPECT_NE (r.calls[0].record.find ("\x1fKV4018\x1f"), std::string::npos);
#else
    EXPECT_EQ (r.exit_code, 0);
    EXPECT_TRUE (r.calls.empty ());
    EXPECT_EQ (r.report, "released");
#endif
}

TEST_F (Collector, CollectCyclesWithEmptyBuffersRunsOneFullPass)
{
    ASSERT_EQ (kvr_roots[0].len + kvr_roots[1].len, 0u);
    kvr_cyc_live_after_full = -1;
    kvr_gen_limit = 0;
    kvr_collect_cycles ();
    EXPECT_EQ (kvr_gen_limit, 1u);
    EXPECT_EQ (kvr_cyc_live_after_full, kvr_cyc_live);
}

TEST_F (Collector, PassStartedInsideAPassDoesNothing)
{
    kvr_collecting = 1;
    EXPECT_EQ (kvr_cyc_pass (1), 0);
    kvr_collecting = 0;
}

TEST_F (Collector, RetainTurnsAPossibleRootBlackAgain)
{
    kvr_closure* c = kvr_closure_new (noop_code, 0);
    kvr_closure_retain_v (c);
    kvr_closure_release (c);
    EXPECT_EQ (kvr_cyc_hdr (c)->colour, static_cast<uint32_t> (KVR_CYC_PURPLE));
    kvr_closure_retain_v (c);
    EXPECT_EQ (kvr_cyc_hdr (c)->colour, static_cast<uint32_t> (KVR_CYC_BLACK));
    kvr_closure_release (c);
    kvr_closure_release (c);
    EXPECT_EQ (live_delta (), 0);
}

// Which pass a release starts, from the population and the mature buffer.
struct PassChoice
{
    const char* name;
    int64_t live;
    uint64_t mature;
    uint32_t expected_limit;
};

class CollectorPassChoice : public Collector, public ::testing::WithParamInterface<PassChoice>
{
};

TEST_P (CollectorPassChoice, FollowsPopulationGrowthAndMatureBacklog)
{
    const PassChoice& p = GetParam ();
    std::vector<kvr_box*> mature;
    for (uint64_t i = 0; i < p.mature; ++i)
    {
        kvr_box* m = kvr_box_new (KVR_BOX_F64);
        rc_of (m) += 1;
        kvr_box_release (m);
        mature.push_back (m);
    }
    kvr_cyc_pass (0); // all of them mature and buffered again
    ASSERT_EQ (kvr_roots[1].len, p.mature);

    kvr_box* o = kvr_box_new (KVR_BOX_F64);
    rc_of (o) += 1;
    const int64_t real_live = kvr_cyc_live;
    const int64_t real_after_full = kvr_cyc_live_after_full;
    kvr_cyc_live = p.live;
    kvr_cyc_live_after_full = 1000;
    kvr_cyc_trigger = 0;
    kvr_box_release (o);
    const uint32_t limit = kvr_gen_limit;
    kvr_cyc_live = real_live;
    kvr_cyc_live_after_full = real_after_full;
    EXPECT_EQ (limit, p.expected_limit);

    hold_off_passes ();
    kvr_box_release (o);
    for (kvr_box* m : mature)
        kvr_box_release (m);
    EXPECT_EQ (live_delta (), 0);
}

INSTANTIATE_TEST_SUITE_P (Collector, CollectorPassChoice,
                          ::testing::Values (PassChoice{"GrownByMoreThanAQuarter", 5121, 0, 1},
                                             PassChoice{"GrownByAQuarter", 5120, 0, 0},
                                             PassChoice{"LargeMatureBacklog", 5120, 1280, 1},
                                             PassChoice{"SmallMatureBacklog", 5120, 1279, 0}),
                          CaseName{});

// The threshold is read once, in a fresh process; children stand in for one.
struct ThresholdCase
{
    const char* name;
    const char* value; // null: unset
    int64_t expected;
};

class CollectorThreshold : public ::testing::TestWithParam<ThresholdCase>
{
};

TEST_P (CollectorThreshold, ReadOnceFromTheEnvironment)
{
    const ThresholdCase& c = GetParam ();
    auto r = kvr_test::run_in_child (
        [&c]
        {
            if (c.value != nullptr)
                setenv ("KVR_CYCLE_THRESHOLD", c.value, 1);
            else
                unsetenv ("KVR_CYCLE_THRESHOLD");
            kvr_cyc_nursery_threshold = 0; // as in a process that never read it
            kvr_cyc_pass (1);
            const int64_t first = kvr_cyc_nursery_threshold;
            const int64_t gap = kvr_cyc_trigger - kvr_cyc_nbuffered;
            setenv ("KVR_CYCLE_THRESHOLD", "7", 1);
            kvr_cyc_pass (1);
            kvr_test::child_report (std::to_string (first) + " " + std::to_string (gap) + " " +
                                    std::to_string (kvr_cyc_nursery_threshold));
        });
    const std::string e = std::to_string (c.expected);
    EXPECT_EQ (r.report, e + " " + e + " " + e);
}

INSTANTIATE_TEST_SUITE_P (
    Collector, CollectorThreshold,
    ::testing::Values (ThresholdCase{"Unset", nullptr, 256}, ThresholdCase{"Zero", "0", 256},
                       ThresholdCase{"Negative", "-5", 256}, ThresholdCase{"Letters", "abc", 256},
                       ThresholdCase{"TrailingLetters", "12x", 256}, ThresholdCase{"Thousand", "1000", 1000}),
    CaseName{});

TEST (CollectorThresholdBehaviour, NextPassStartsWhenTheBufferedCountHasGrownByTheThreshold)
{
    auto r = kvr_test::run_in_child (
        []
        {
            setenv ("KVR_CYCLE_THRESHOLD", "3", 1);
            kvr_cyc_nursery_threshold = 0;
            kvr_collect_cycles ();
            std::string gens;
            kvr_box* boxes[3];
            for (kvr_box*& b : boxes)
            {
                b = kvr_box_new (KVR_BOX_F64);
                rc_of (b) += 1;
            }
            for (kvr_box* b : boxes)
            {
                kvr_box_release (b);
                for (kvr_box* x : boxes)
                    gens += std::to_string (kvr_cyc_hdr (x)->generation);
                gens += " ";
            }
            kvr_test::child_report (gens);
        });
    // Only the third release reaches the trigger; its pass promotes all three.
    EXPECT_EQ (r.report, "000 000 111 ");
}

// A chain of cells, each box holding a closure that captures the next box.
kvr_box* chain (uint64_t pairs, bool close_the_ring)
{
    kvr_box* tail = kvr_box_new (KVR_BOX_CLOSURE);
    kvr_box* next = tail;
    for (uint64_t i = 0; i < pairs; ++i)
    {
        kvr_closure* c = kvr_closure_new (noop_code, 1);
        c->captures[0] = next; // the closure takes over our reference
        kvr_box* b = kvr_box_new (KVR_BOX_CLOSURE);
        kvr_box_set_ref (b, c);
        next = b;
    }
    kvr_closure* last = kvr_closure_new (noop_code, close_the_ring ? 1 : 0);
    if (close_the_ring)
    {
        rc_of (next) += 1;
        last->captures[0] = next;
    }
    kvr_box_set_ref (tail, last);
    return next;
}

struct ChainRun
{
    bool ring;
    int64_t live_before;
    int64_t live_built;
    int64_t live_after;
};

void* run_chain (void* arg)
{
    auto* run = static_cast<ChainRun*> (arg);
    kvr_collect_cycles ();
    kvr_cyc_trigger = INT64_MAX / 2;
    run->live_before = kvr_cyc_live;
    kvr_box* head = chain (500000, run->ring);
    run->live_built = kvr_cyc_live;
    kvr_box_release (head);
    kvr_collect_cycles ();
    run->live_after = kvr_cyc_live;
    return nullptr;
}

class CollectorLongChain : public ::testing::TestWithParam<bool>
{
};

TEST_P (CollectorLongChain, MillionCellsDieOnAnEightMegabyteStack)
{
    ChainRun run{GetParam (), 0, 0, 0};
    pthread_attr_t attr;
    pthread_attr_init (&attr);
    pthread_attr_setstacksize (&attr, 8u << 20);
    pthread_t t;
    ASSERT_EQ (pthread_create (&t, &attr, run_chain, &run), 0);
    pthread_join (t, nullptr);
    pthread_attr_destroy (&attr);
    EXPECT_EQ (run.live_built - run.live_before, 1000002);
    EXPECT_EQ (run.live_after, run.live_before);
}

INSTANTIATE_TEST_SUITE_P (Collector, CollectorLongChain, ::testing::Values (false, true),
                          [] (const auto& info) { return std::string (info.param ? "Ring" : "Chain"); });

} // namespace

namespace
{

TEST (CollectorScheduled, FullPassOnceTheMatureBacklogHasWaitedThresholdTimes)
{
    auto r = kvr_test::run_in_child (
        []
        {
            setenv ("KVR_CYCLE_THRESHOLD", "2", 1);
            kvr_cyc_nursery_threshold = 0;
            kvr_collect_cycles ();
            std::string out;
            kvr_cyc_collect_scheduled (); // nothing buffered
            out += std::to_string (kvr_cyc_scheduled_mature_age);
            kvr_box* m = kvr_box_new (KVR_BOX_F64);
            rc_of (m) += 1;
            kvr_cyc_trigger = INT64_MAX / 2;
            kvr_box_release (m);
            kvr_cyc_pass (0); // m is mature and buffered
            for (int i = 0; i < 2; ++i)
            {
                kvr_cyc_collect_scheduled ();
                out +=
                    kvr_test::cat ({" ", std::to_string (kvr_cyc_scheduled_mature_age), "/",
                                    std::to_string (kvr_roots[1].len), "/", std::to_string (kvr_gen_limit)});
            }
            kvr_box_release (m);
            kvr_test::child_report (out);
        });
    // The first call ages the backlog and runs a nursery pass; the second
    // reaches the threshold: a full pass empties the mature buffer.
    EXPECT_EQ (r.report, "0 1/1/0 0/0/1");
}

} // namespace
