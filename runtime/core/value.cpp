// Boxes, closures, tagged unions, class objects and fixed-shape records: the
// small reference-counted cells of compiled code, with the callback entry
// points that compiled code stores in containers.
//
// Boxes, closures and unions are always cycle-collected. Their release
// follows one pattern: null or immortal: nothing; count above zero after the
// decrement: a possible cycle root; zero: the collector forgets the object,
// its children are released, the block is freed.
#include <cstdint>
#include <cstring>

#include "collector.h"
#include "kvr_abi.h"
#include "kvr_arr.h"
#include "kvr_error.h"
#include "kvr_str.h"
#include "kvr_value.h"
#include "trap_categories.h"

namespace
{

// Creates, reads, retains, traces and releases cells that begin with a 64-bit reference count. A
// collected cell can end in two ways. When its count reaches zero, cyc_drop returns true and
// kvr_cyc_release_dead gets a drop_children function that releases all its children. The gcfree
// function given to kvr_cyc_alloc instead releases only children that the matching trace function
// does not visit. A new child reference therefore belongs in drop_children and in exactly one of
// trace and gcfree.
inline bool immortal (const void* v)
{
    return *static_cast<const int64_t*> (v) == KVR_RC_IMMORTAL;
}

// Retain of a cycle-collected cell: count + 1, colour black.
inline void cyc_retain (void* v)
{
    if (!immortal (v))
    {
        *static_cast<int64_t*> (v) += 1;
        kvr_cyc_hdr (v)->colour = KVR_CYC_BLACK;
    }
}

// Returns true when the count reached zero (the caller then finishes the
// death); a count still above zero makes the value a possible root.
inline bool cyc_drop (void* v)
{
    // The null test has to come first, because immortal reads the count through the pointer.
    if (v == nullptr || immortal (v))
        return false;
    int64_t& rc = *static_cast<int64_t*> (v);
    rc -= 1;
    if (rc > 0)
    {
        kvr_cyc_on_release (v);
        return false;
    }
    return true;
}

// Gives up the box's reference to its child. Scalar kinds reach the default case, where v holds
// number bits and must not be used as a pointer. It only reads the box, so kvr_box_set_ref can
// pass it a copy.
void release_held (kvr_box* b)
{
    void* v = b->value.ptr;
    switch (b->kind)
    {
    case KVR_BOX_STRING:
        kvr_str_release (static_cast<kvr_str*> (v));
        break;
    case KVR_BOX_ARRAY:
        kvr_arr_release (static_cast<kvr_arr*> (v));
        break;
    case KVR_BOX_CLOSURE:
        kvr_closure_release (static_cast<kvr_closure*> (v));
        break;
    case KVR_BOX_REF:
        if (v != nullptr && b->release != nullptr)
            b->release (v);
        break;
    default:
        break;
    }
}

void box_drop_children (void* obj)
{
    release_held (static_cast<kvr_box*> (obj));
}

// Releases the receiver as well as the captures, unlike kvr_closure_gcfree. Null entries are fine,
// since kvr_box_release ignores null.
void closure_drop_children (void* obj)
{
    auto* c = static_cast<kvr_closure*> (obj);
    for (uint64_t i = 0; i < c->n; ++i)
        kvr_box_release (c->captures[i]);
    kvr_box_release (c->receiver);
}

void union_drop_children (void* obj)
{
    auto* u = static_cast<kvr_union*> (obj);
    if (u->release != nullptr)
        u->release (u->payload.ptr);
}

} // namespace

extern "C"
{

    // ---- boxes ----------------------------------------------------------------

    kvr_box* kvr_box_new (uint32_t kind)
    {
        // Only the count and the kind are set here; the value and the callbacks stay as
        // kvr_cyc_alloc left them.
        auto* b = static_cast<kvr_box*> (kvr_cyc_alloc (sizeof (kvr_box), kvr_box_trace, kvr_box_gcfree));
        b->rc = 1;
        b->kind = kind;
        return b;
    }

    kvr_box* kvr_box_new_obj (kvr_retain_fn retain, kvr_release_fn release, kvr_trace_fn trace)
    {
        // The callbacks decide how the child is handled later: with a null trace, kvr_box_trace
        // skips it and kvr_box_gcfree releases it.
        kvr_box* b = kvr_box_new (KVR_BOX_REF);
        b->retain = retain;
        b->release = release;
        b->trace = trace;
        return b;
    }

    double kvr_box_get_f64 (kvr_box* box)
    {
        return box->value.f64;
    }

    bool kvr_box_get_bool (kvr_box* box)
    {
        return box->value.u64 != 0;
    }

    void* kvr_box_get_ref (kvr_box* box)
    {
        // The box keeps its own reference and the caller receives another, which it must release.
        // Strings are counted inline, with immortal ones left untouched.
        void* v = box->value.ptr;
        switch (box->kind)
        {
        case KVR_BOX_STRING:
            if (v != nullptr && !immortal (v))
                static_cast<kvr_str*> (v)->rc += 1;
            return v;
        case KVR_BOX_ARRAY:
            return v != nullptr ? kvr_arr_retain_v (v) : nullptr;
        case KVR_BOX_CLOSURE:
            if (v != nullptr)
                cyc_retain (v);
            return v;
        case KVR_BOX_REF:
            if (v == nullptr || box->retain == nullptr)
                return v;
            return box->retain (v);
        default:
            kvr_trap_internal ("box_get_ref on a scalar box");
        }
    }

    void kvr_box_set_f64 (kvr_box* box, double value)
    {
        box->value.f64 = value;
    }

    void kvr_box_set_bool (kvr_box* box, bool value)
    {
        // Writes all 64 bits, because kvr_box_get_bool tests the whole word and leftover bits
        // would read as true.
        box->value.u64 = value ? 1u : 0u;
    }

    void kvr_box_set_ref (kvr_box* box, void* value)
    {
        // The box takes over the caller's reference to value, with no retain here. The new value
        // is stored before the old one is released, so code run by that release finds the box
        // already updated and not pointing at a dying child.
        kvr_box old = *box;
        box->value.ptr = value;
        release_held (&old);
    }

    void kvr_box_release (kvr_box* box)
    {
        if (cyc_drop (box))
            kvr_cyc_release_dead (box, box_drop_children);
    }

    void kvr_box_trace (void* obj, kvr_visit_fn visit, void* context)
    {
        auto* b = static_cast<kvr_box*> (obj);
        void* v = b->value.ptr;
        if (v == nullptr)
            return;
        // Strings, arrays and untraced references are not reported here; kvr_box_gcfree releases
        // those itself.
        if (b->kind == KVR_BOX_CLOSURE || (b->kind == KVR_BOX_REF && b->trace != nullptr))
            visit (v, context);
    }

    void kvr_box_gcfree (void* obj)
    {
        auto* b = static_cast<kvr_box*> (obj);
        void* v = b->value.ptr;
        switch (b->kind)
        {
        case KVR_BOX_STRING:
            kvr_str_release (static_cast<kvr_str*> (v));
            break;
        case KVR_BOX_ARRAY:
            kvr_arr_release (static_cast<kvr_arr*> (v));
            break;
        case KVR_BOX_REF:
            if (v != nullptr && b->trace == nullptr && b->release != nullptr)
                b->release (v);
            break;
        // A closure child lands here and is left alone, because kvr_box_trace has reported it to
        // the collector.
        default:
            break;
        }
        kvr_cyc_free (b);
    }

    // ---- closures ---------------------------------------------------------------

    kvr_closure* kvr_closure_new (kvr_code_fn code, uint64_t n)
    {
        // The captures share one block with the closure and its collector header. Dividing the
        // space that remains, instead of multiplying n, keeps the check itself from overflowing.
        if (n > (SIZE_MAX - sizeof (kvr_closure) - sizeof (kvr_cyc_header)) / sizeof (kvr_box*))
            kvr_trap_oom ();
        auto* c = static_cast<kvr_closure*> (kvr_cyc_alloc (sizeof (kvr_closure) + n * sizeof (kvr_box*),
                                                            kvr_closure_trace_v, kvr_closure_gcfree));
        c->rc = 1;
        c->code = code;
        c->n = n;
        return c;
    }

    void kvr_closure_release (kvr_closure* closure)
    {
        if (cyc_drop (closure))
            kvr_cyc_release_dead (closure, closure_drop_children);
    }

    void kvr_closure_trace (kvr_closure* closure, kvr_visit_fn visit, void* context)
    {
        // The receiver is not visited, which is why kvr_closure_gcfree releases it and leaves the
        // captures alone. Changing one of the two functions means changing the other.
        for (uint64_t i = 0; i < closure->n; ++i)
            visit (closure->captures[i], context);
    }

    void kvr_closure_trace_v (void* closure, kvr_visit_fn visit, void* context)
    {
        kvr_closure_trace (static_cast<kvr_closure*> (closure), visit, context);
    }

    void kvr_closure_gcfree (void* obj)
    {
        auto* c = static_cast<kvr_closure*> (obj);
        kvr_box_release (c->receiver);
        kvr_cyc_free (c);
    }

    void* kvr_closure_retain_v (void* closure)
    {
        cyc_retain (closure);
        return closure;
    }

    void kvr_closure_release_v (void* closure)
    {
        kvr_closure_release (static_cast<kvr_closure*> (closure));
    }

    // ---- unions -----------------------------------------------------------------

    kvr_union* kvr_union_new_ref (uint32_t tag, void* payload, kvr_retain_fn retain, kvr_release_fn release,
                                  kvr_trace_fn trace)
    {
        // The union takes over the caller's reference to payload: retain is stored but not called
        // here.
        auto* u =
            static_cast<kvr_union*> (kvr_cyc_alloc (sizeof (kvr_union), kvr_union_trace_v, kvr_union_gcfree));
        u->rc = 1;
        u->tag = tag;
        u->retain = retain;
        u->release = release;
        u->trace = trace;
        u->payload.ptr = payload;
        return u;
    }

    kvr_union* kvr_union_new_f64 (uint32_t tag, double value)
    {
        // With null callbacks, tracing and both ways of freeing skip the payload, so the bits of
        // the number are not mistaken for a pointer. The bool constructor relies on the same rule.
        kvr_union* u = kvr_union_new_ref (tag, nullptr, nullptr, nullptr, nullptr);
        u->payload.f64 = value;
        return u;
    }

    kvr_union* kvr_union_new_bool (uint32_t tag, bool value)
    {
        kvr_union* u = kvr_union_new_ref (tag, nullptr, nullptr, nullptr, nullptr);
        u->payload.u64 = value ? 1u : 0u;
        return u;
    }

    double kvr_union_get_f64 (kvr_union* u)
    {
        return u->payload.f64;
    }

    bool kvr_union_get_bool (kvr_union* u)
    {
        return u->payload.u64 != 0;
    }

    void kvr_union_release (kvr_union* u)
    {
        if (cyc_drop (u))
            kvr_cyc_release_dead (u, union_drop_children);
    }

    void kvr_union_release_v (void* u)
    {
        kvr_union_release (static_cast<kvr_union*> (u));
    }

    void kvr_union_trace (kvr_union* u, kvr_visit_fn visit, void* context)
    {
        if (u->trace != nullptr)
            visit (u->payload.ptr, context);
    }

    void kvr_union_trace_v (void* u, kvr_visit_fn visit, void* context)
    {
        kvr_union_trace (static_cast<kvr_union*> (u), visit, context);
    }

    void kvr_union_gcfree (void* obj)
    {
        auto* u = static_cast<kvr_union*> (obj);
        // A payload with a trace function was reported by kvr_union_trace, so only an untraced one
        // is released here.
        if (u->release != nullptr && u->trace == nullptr)
            u->release (u->payload.ptr);
        kvr_cyc_free (u);
    }

    void* kvr_union_retain_v (void* u)
    {
        cyc_retain (u);
        return u;
    }

    // ---- class objects and records -----------------------------------------------

    void* kvr_classobj_retain_v (void* obj)
    {
        // A plain count with no colour change, since the collector header is not used for class
        // objects here.
        if (!immortal (obj))
            *static_cast<int64_t*> (obj) += 1;
        return obj;
    }

    // Does nothing, so the counts added by kvr_classobj_retain_v are not taken back through this
    // callback.
    void kvr_classobj_release_v (void*) {}

    kvr_str* kvr_classobj_name (void* obj)
    {
        kvr_str* name = static_cast<kvr_classobj*> (obj)->name;
        // The caller gets its own reference to the name; a class object without one yields null.
        if (name != nullptr)
            kvr_str_retain_v (name);
        return name;
    }

    void* kvr_obj_alloc_note (void* record)
    {
        return record;
    }

    void kvr_obj_free_note (void) {}

    void kvr_record_key_miss (kvr_str* key)
    {
        static const char kHead[] = "Cannot add property '";
        static const char kTail[] = "' to a fixed-shape object";
        // The left operand is always a string of our own, never the borrowed key.
        kvr_str* head = kvr_str_new (kHead, sizeof kHead - 1);
        // Each concatenation yields a string of its own, so both operands can be released after
        // it. For the key x the text becomes: Cannot add property 'x' to a fixed-shape object.
        kvr_str* with_key = kvr_str_concat (head, key);
        kvr_str_release (head);
        kvr_str* tail = kvr_str_new (kTail, sizeof kTail - 1);
        kvr_str* message = kvr_str_concat (with_key, tail);
        kvr_str_release (with_key);
        kvr_str_release (tail);
        kvr_throw_error (KVR_TYPE_ERROR, message);
    }

} // extern "C"
