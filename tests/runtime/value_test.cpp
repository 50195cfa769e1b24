// Ownership of boxes, closures, unions, class objects and records: what each
// getter, setter, release and collector free does to the values it holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvr_runtime.h"

namespace
{

// Gives closures a code address to hold; the tests do not call it.
void noop_code () {}

int64_t& rc_of (void* v)
{
    // Works only for objects whose count is their first field, as the pointer is read as the count
    // itself.
    return *static_cast<int64_t*> (v);
}

std::string text (const kvr_str* s)
{
    return std::string (s->bytes, s->len);
}

// A ref payload that counts what is done to it.
struct Counted
{
    int64_t rc = 1;
    int retains = 0;
    int releases = 0;
};

void* counted_retain (void* v)
{
    auto* c = static_cast<Counted*> (v);
    c->retains += 1;
    c->rc += 1;
    return v;
}

void counted_release (void* v)
{
    auto* c = static_cast<Counted*> (v);
    // The count may reach zero without anything being freed, because the payloads live on the
    // test's stack and are inspected afterwards.
    c->releases += 1;
    c->rc -= 1;
}

// Does nothing, but having a trace function at all marks a payload as traced, which changes who
// releases it when the collector frees its holder.
void counted_trace (void*, kvr_visit_fn, void*) {}

class Values : public ::testing::Test
{
  protected:
    void SetUp () override
    {
        // The order matters: the pass clears garbage from earlier tests and sets the trigger, so
        // the trigger is raised after it to keep automatic passes out of the test, and the live
        // count is read last as the baseline.
        kvr_collect_cycles ();
        kvr_cyc_trigger = INT64_MAX / 2;
        live0_ = kvr_cyc_live;
    }
    // Leaves the trigger as a pass sets it, for whatever runs next.
    void TearDown () override { kvr_collect_cycles (); }
    int64_t live_delta () const { return kvr_cyc_live - live0_; }
    int64_t live0_ = 0;
};

// An immortal closure laid out by compiled code: no header in front of it.
struct ImmortalClosure
{
    unsigned char before[32];
    kvr_closure closure;
};

TEST_F (Values, ImmortalsAndNullAreNeverCounted)
{
    static ImmortalClosure ic;
    // A known pattern in front of the closure. Ordinary closures have a collector header there, so
    // a retain or release that touched one would change these bytes.
    std::memset (ic.before, 0xAB, sizeof ic.before);
    ic.closure.rc = KVR_RC_IMMORTAL;
    ic.closure.code = noop_code;
    kvr_closure_retain_v (&ic.closure);
    kvr_closure_release (&ic.closure);
    kvr_closure_release_v (&ic.closure);
    EXPECT_EQ (ic.closure.rc, KVR_RC_IMMORTAL);
    for (unsigned char b : ic.before)
        ASSERT_EQ (b, 0xAB);
    kvr_closure_release (nullptr);
    kvr_box_release (nullptr);
    kvr_union_release (nullptr);
    kvr_str* t = KVR_STR_STATIC (kvr_lit_true);
    kvr_str_release (t);
    EXPECT_EQ (t->rc, KVR_RC_IMMORTAL);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Values, ScalarBoxesStoreTheirWord)
{
    kvr_box* f = kvr_box_new (KVR_BOX_F64);
    kvr_box_set_f64 (f, -2.5);
    EXPECT_EQ (kvr_box_get_f64 (f), -2.5);
    kvr_box* b = kvr_box_new (KVR_BOX_BOOL);
    kvr_box_set_bool (b, true);
    EXPECT_EQ (b->value.u64, 1u);
    EXPECT_TRUE (kvr_box_get_bool (b));
    // 42 has its lowest bit clear, so this shows that any nonzero word reads as true, not just 1.
    b->value.u64 = 42;
    EXPECT_TRUE (kvr_box_get_bool (b));
    kvr_box_release (f);
    kvr_box_release (b);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Values, GetRefHandsOutANewReferenceByKind)
{
    kvr_box* s = kvr_box_new (KVR_BOX_STRING);
    kvr_str* str = kvr_str_new ("abc", 3);
    // The box takes over the caller's reference without adding one, which is why the count is 2,
    // not 3, after the getter below.
    kvr_box_set_ref (s, str);
    kvr_str* got = static_cast<kvr_str*> (kvr_box_get_ref (s));
    EXPECT_EQ (got, str);
    EXPECT_EQ (str->rc, 2);
    kvr_str_release (got);

    kvr_box* c = kvr_box_new (KVR_BOX_CLOSURE);
    kvr_closure* cl = kvr_closure_new (noop_code, 0);
    kvr_box_set_ref (c, cl);
    // Marks the closure as a possible cycle root; handing out a new reference must turn it black
    // again.
    kvr_cyc_hdr (cl)->colour = KVR_CYC_PURPLE;
    EXPECT_EQ (kvr_box_get_ref (c), cl);
    EXPECT_EQ (cl->rc, 2);
    EXPECT_EQ (kvr_cyc_hdr (cl)->colour, static_cast<uint32_t> (KVR_CYC_BLACK));
    kvr_closure_release (cl);

    Counted payload;
    kvr_box* r = kvr_box_new_obj (counted_retain, counted_release, nullptr);
    kvr_box_set_ref (r, &payload);
    EXPECT_EQ (kvr_box_get_ref (r), &payload);
    // One retain, made by the getter; storing the payload made none.
    EXPECT_EQ (payload.retains, 1);
    kvr_box_release (r); // releases the held ref through its callback
    EXPECT_EQ (payload.releases, 1);

    kvr_box_release (s);
    kvr_box_release (c);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Values, SetRefReplacingTheOnlyReferenceFreesTheOldClosureAndItsBoxes)
{
    kvr_box* holder = kvr_box_new (KVR_BOX_CLOSURE);
    kvr_box* capture = kvr_box_new (KVR_BOX_F64);
    kvr_closure* old = kvr_closure_new (noop_code, 1);
    old->captures[0] = capture;
    // A second reference for the test, so the capture survives the closure and its count can still
    // be read.
    rc_of (capture) += 1;
    old->receiver = kvr_box_new (KVR_BOX_F64);
    kvr_box_set_ref (holder, old);
    // The holder, the capture, the closure and its receiver.
    EXPECT_EQ (live_delta (), 4);
    kvr_box_set_ref (holder, kvr_closure_new (noop_code, 0));
    EXPECT_EQ (live_delta (), 3); // old closure and its receiver gone, new closure in
    // Freeing the old closure dropped its reference to the capture, leaving the test's own.
    EXPECT_EQ (rc_of (capture), 1);
    kvr_box_release (capture);
    kvr_box_release (holder);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Values, BoxCollectorFreeLeavesTracedValuesToTheCollector)
{
    Counted traced;
    kvr_box* t = kvr_box_new_obj (counted_retain, counted_release, counted_trace);
    kvr_box_set_ref (t, &traced);
    // When the collector frees a box it handles traced values itself, so releasing them here as
    // well would count them down twice. Untraced payloads and strings are unknown to it, and the
    // box has to release those.
    kvr_box_gcfree (t);
    EXPECT_EQ (traced.releases, 0);

    Counted untraced;
    kvr_box* u = kvr_box_new_obj (counted_retain, counted_release, nullptr);
    kvr_box_set_ref (u, &untraced);
    kvr_box_gcfree (u);
    EXPECT_EQ (untraced.releases, 1);

    kvr_box* s = kvr_box_new (KVR_BOX_STRING);
    kvr_str* str = kvr_str_new ("x", 1);
    // The extra reference keeps the string readable after the box has dropped its own.
    str->rc += 1;
    kvr_box_set_ref (s, str);
    kvr_box_gcfree (s);
    EXPECT_EQ (str->rc, 1);
    kvr_str_release (str);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Values, BoxTraceVisitsOnlyClosuresAndTracedRefs)
{
    int visits = 0;
    auto count = [] (void*, void* ctx) { *static_cast<int*> (ctx) += 1; };
    kvr_box* c = kvr_box_new (KVR_BOX_CLOSURE);
    // An empty box must be skipped without calling the visitor on null.
    kvr_box_trace (c, count, &visits); // empty
    kvr_box_set_ref (c, kvr_closure_new (noop_code, 0));
    kvr_box_trace (c, count, &visits);
    kvr_box* a = kvr_box_new (KVR_BOX_ARRAY);
    kvr_box_set_ref (a, kvr_arr_new (KVR_ARR_F64, 0));
    kvr_box_trace (a, count, &visits);
    // The one visit is the closure; the empty box and the array of plain numbers add none.
    EXPECT_EQ (visits, 1);
    kvr_box_release (c);
    kvr_box_release (a);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Values, ClosureCollectorFreeReleasesOnlyTheReceiver)
{
    kvr_box* capture = kvr_box_new (KVR_BOX_F64);
    kvr_box* receiver = kvr_box_new (KVR_BOX_F64);
    rc_of (receiver) += 1;
    kvr_closure* c = kvr_closure_new (noop_code, 1);
    c->captures[0] = capture;
    rc_of (capture) += 1;
    c->receiver = receiver;
    kvr_closure_gcfree (c);
    EXPECT_EQ (rc_of (capture), 2);
    EXPECT_EQ (rc_of (receiver), 1);
    // The closure went away without dropping its capture reference, as the collector accounts for
    // it. No collector is running here, so the count is put right by hand and the release below
    // can free the box.
    rc_of (capture) = 1;
    kvr_box_release (capture);
    kvr_box_release (receiver);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Values, UnionsOwnTheirPayload)
{
    kvr_union* f = kvr_union_new_f64 (7, 0.25);
    EXPECT_EQ (kvr_union_get_f64 (f), 0.25);
    EXPECT_EQ (f->tag, 7u);
    kvr_union* b = kvr_union_new_bool (1, true);
    EXPECT_TRUE (kvr_union_get_bool (b));
    EXPECT_EQ (b->release, nullptr);

    Counted p;
    kvr_union* r = kvr_union_new_ref (3, &p, counted_retain, counted_release, nullptr);
    // Retaining and releasing the union changes its own count only; the payload is released once,
    // with the last reference to the union.
    EXPECT_EQ (kvr_union_retain_v (r), r);
    kvr_union_release_v (r);
    EXPECT_EQ (p.releases, 0);
    kvr_union_release (r);
    EXPECT_EQ (p.releases, 1);

    Counted traced;
    kvr_union* t = kvr_union_new_ref (3, &traced, counted_retain, counted_release, counted_trace);
    int visits = 0;
    kvr_union_trace (
        t, [] (void*, void* ctx) { *static_cast<int*> (ctx) += 1; }, &visits);
    EXPECT_EQ (visits, 1);
    // As with boxes, a traced payload is left to the collector and an untraced one is released.
    kvr_union_gcfree (t);
    EXPECT_EQ (traced.releases, 0);
    Counted untraced;
    kvr_union* u = kvr_union_new_ref (3, &untraced, counted_retain, counted_release, nullptr);
    kvr_union_gcfree (u);
    EXPECT_EQ (untraced.releases, 1);

    kvr_union_release (f);
    kvr_union_release (b);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (Values, ClassObjectsAreCountedButNeverFreed)
{
    kvr_classobj obj{};
    obj.rc = 1;
    obj.name = kvr_str_new ("Widget", 6);
    EXPECT_EQ (kvr_classobj_retain_v (&obj), &obj);
    EXPECT_EQ (obj.rc, 2);
    kvr_classobj_release_v (&obj);
    // Retain raises the count but release does not lower it, so the count cannot fall to zero.
    // Here the object is on the stack.
    EXPECT_EQ (obj.rc, 2);
    kvr_str* name = kvr_classobj_name (&obj);
    EXPECT_EQ (text (name), "Widget");
    // The getter adds a reference, so the name is released twice below: once for the caller and
    // once for the object's field.
    EXPECT_EQ (name->rc, 2);
    kvr_str_release (name);
    kvr_str_release (obj.name);
}

TEST_F (Values, RecordHooksChangeNothing)
{
    int record[4] = {1, 2, 3, 4};
    EXPECT_EQ (kvr_obj_alloc_note (record), record);
    kvr_obj_free_note ();
    EXPECT_EQ (record[3], 4);
}

TEST_F (Values, AddingAPropertyToAFixedShapeThrowsATypeError)
{
    kvr_str* key = kvr_str_new ("size", 4);
    kvr_record_key_miss (key);
    ASSERT_TRUE (kvr_exc_pending ());
    kvr_caught* c = kvr_exc_take ();
    EXPECT_TRUE (kvr_caught_instanceof (c, 1, 1));
    // The error is held by c, so its message has to be read before c is released.
    auto* e = static_cast<kvr_error*> (c->value);
    EXPECT_EQ (text (e->message), "Cannot add property 'size' to a fixed-shape object");
    EXPECT_EQ (key->rc, 1); // the borrowed key is untouched
    EXPECT_EQ (text (key), "size");
    kvr_caught_release (c);
    kvr_str_release (key);
}

} // namespace
