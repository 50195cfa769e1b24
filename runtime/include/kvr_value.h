/*
 * The value model shared by compiled code and the runtime: the reference-count
 * word, the retain/release/trace callback triple that containers store, the
 * small cycle-collected cells (boxes, closures, unions), class objects and
 * fixed-shape records, and the cycle collector's header and entry points.
 *
 * Ownership, kept by every runtime function without exception:
 *   - a value returned by the runtime is a new reference owned by the caller;
 *   - arguments are borrowed, except where a function says it takes ownership
 *     (setters, push, unshift, throw, parked out-values);
 *   - pop, shift and splice hand the removed element's reference over;
 *   - retain never touches an immortal (rc == -1); release ignores null and
 *     immortals. Counts are plain words: the runtime is single-threaded.
 *
 * Valid C11 and C++20.
 */
#ifndef KVR_VALUE_H
#define KVR_VALUE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#if defined(__cplusplus)
#define KVR_NORETURN [[noreturn]]
#else
#define KVR_NORETURN _Noreturn
#endif

    /* Every heap value begins with this word. */
    typedef int64_t kvr_rc;
#define KVR_RC_IMMORTAL ((int64_t)-1)

    typedef struct kvr_str kvr_str;
    typedef struct kvr_arr kvr_arr;

    /* The callback triple. A trace callback is present only for cycle-collected
     * values; it calls visit(child, context) for each cycle-collected child the
     * value owns. */
    typedef void (*kvr_visit_fn) (void* child, void* context);
    typedef void* (*kvr_retain_fn) (void* value);
    typedef void (*kvr_release_fn) (void* value);
    typedef void (*kvr_trace_fn) (void* value, kvr_visit_fn visit, void* context);
    /* A type's "gcfree": releases the children its trace does not report, then
     * kvr_cyc_free. */
    typedef void (*kvr_free_fn) (void* value);

    /* A 64-bit payload word: a double, a bool as 0/1, or a pointer. */
    typedef union kvr_word
    {
        double f64;
        uint64_t u64;
        void* ptr;
    } kvr_word;

    /* ------------------------------------------------------------------------
     * Cycle collector
     * ------------------------------------------------------------------------ */

    typedef enum kvr_cyc_colour
    {
        KVR_CYC_BLACK = 0,    /* in use */
        KVR_CYC_PURPLE = 1,   /* possible root of a garbage cycle */
        KVR_CYC_GRAY = 2,     /* being trial-deleted */
        KVR_CYC_WHITE = 3,    /* garbage candidate */
        KVR_CYC_COLLECTED = 4 /* garbage, freed by the running pass */
    } kvr_cyc_colour;

    /* Immediately in front of every cycle-collected object, in the same
     * zero-filled block. */
    typedef struct kvr_cyc_header
    {
        kvr_trace_fn trace;
        kvr_free_fn free;
        uint32_t colour;
        uint16_t buffered;
        uint16_t generation; /* 0 nursery, 1 mature */
        int64_t root_index;
    } kvr_cyc_header;

    static inline kvr_cyc_header* kvr_cyc_hdr (void* obj)
    {
        return (kvr_cyc_header*)obj - 1;
    }

    /* A growable list of object pointers (root buffers and the pass's work
     * lists): starts at 64 entries and doubles. */
    typedef struct kvr_cyc_list
    {
        void** items;
        uint64_t len;
        uint64_t cap;
    } kvr_cyc_list;

    extern kvr_cyc_list kvr_roots[2]; /* by generation */
    extern int64_t kvr_cyc_live;
    extern int64_t kvr_cyc_live_after_full;
    extern int64_t kvr_cyc_nbuffered;
    extern int64_t kvr_cyc_trigger;
    extern uint8_t kvr_collecting;
    /* 0 until read from KVR_CYCLE_THRESHOLD, then kept. */
    extern int64_t kvr_cyc_nursery_threshold;
    extern uint32_t kvr_gen_limit;
    extern int64_t kvr_cyc_scheduled_mature_age;
    extern kvr_cyc_list kvr_cands;
    extern kvr_cyc_list kvr_white;
    extern kvr_cyc_list kvr_xgen;
    extern kvr_cyc_list kvr_promote;
    extern int64_t kvr_xg_freed;

    void* kvr_cyc_alloc (size_t size, kvr_trace_fn trace, kvr_free_fn free_fn);
    void kvr_cyc_free (void* obj);
    void kvr_cyc_on_release (void* obj);
    void kvr_cyc_on_dead (void* obj);
    /* One pass over generations 0..gen_limit; the number of objects freed. */
    int64_t kvr_cyc_pass (uint32_t gen_limit);
    void kvr_collect_cycles (void);
    void kvr_cyc_collect_scheduled (void);

    /* The pass's visits, by the step they serve: mg mark gray, scan, sb scan
     * black, cw collect white, xg cross-generation (pin and unpin). */
    void kvr_mg_visit (void* child, void* context);
    void kvr_scan_visit (void* child, void* context);
    void kvr_sb_visit (void* child, void* context);
    void kvr_cw_visit (void* child, void* context);
    void kvr_xg_pin_visit (void* child, void* context);
    void kvr_xg_child_visit (void* child, void* context);

    /* ------------------------------------------------------------------------
     * Boxes: mutable captured variables
     * ------------------------------------------------------------------------ */

    typedef enum kvr_box_kind
    {
        KVR_BOX_F64 = 0,
        KVR_BOX_BOOL = 1,
        KVR_BOX_STRING = 2,
        KVR_BOX_ARRAY = 3,
        KVR_BOX_CLOSURE = 4,
        KVR_BOX_REF = 5
    } kvr_box_kind;

    typedef struct kvr_box
    {
        kvr_rc rc;
        uint32_t kind;
        kvr_retain_fn retain;   /* kind ref only */
        kvr_release_fn release; /* kind ref only */
        kvr_trace_fn trace;     /* kind ref only; set when the value is traced */
        kvr_word value;         /* a pointer kind: null while empty */
    } kvr_box;

    kvr_box* kvr_box_new (uint32_t kind);
    kvr_box* kvr_box_new_obj (kvr_retain_fn retain, kvr_release_fn release, kvr_trace_fn trace);
    double kvr_box_get_f64 (kvr_box* box);
    bool kvr_box_get_bool (kvr_box* box);
    void* kvr_box_get_ref (kvr_box* box);
    void kvr_box_set_f64 (kvr_box* box, double value);
    void kvr_box_set_bool (kvr_box* box, bool value);
    /* Takes ownership of value. */
    void kvr_box_set_ref (kvr_box* box, void* value);
    void kvr_box_release (kvr_box* box);
    void kvr_box_trace (void* box, kvr_visit_fn visit, void* context);
    void kvr_box_gcfree (void* box);

    /* ------------------------------------------------------------------------
     * Closures
     * ------------------------------------------------------------------------ */

    /* Called as code(closure, arguments...); the real signature is the
     * compiled function's. */
    typedef void (*kvr_code_fn) (void);

    typedef struct kvr_closure
    {
        kvr_rc rc;
        kvr_code_fn code;
        uint64_t n;        /* capture count */
        kvr_box* receiver; /* released with the closure, never traced */
        kvr_box* captures[];
    } kvr_closure;

    kvr_closure* kvr_closure_new (kvr_code_fn code, uint64_t n);
    void kvr_closure_release (kvr_closure* closure);
    void kvr_closure_trace (kvr_closure* closure, kvr_visit_fn visit, void* context);
    void kvr_closure_trace_v (void* closure, kvr_visit_fn visit, void* context);
    void kvr_closure_gcfree (void* closure);
    void* kvr_closure_retain_v (void* closure);
    void kvr_closure_release_v (void* closure);

    /* ------------------------------------------------------------------------
     * Tagged unions
     * ------------------------------------------------------------------------ */

    typedef struct kvr_union
    {
        kvr_rc rc;
        uint32_t tag; /* compiled code's own; the runtime never reads it */
        kvr_retain_fn retain;
        kvr_release_fn release;
        kvr_trace_fn trace;
        kvr_word payload;
    } kvr_union;

    kvr_union* kvr_union_new_f64 (uint32_t tag, double value);
    kvr_union* kvr_union_new_bool (uint32_t tag, bool value);
    /* Takes ownership of payload. */
    kvr_union* kvr_union_new_ref (uint32_t tag, void* payload, kvr_retain_fn retain, kvr_release_fn release,
                                  kvr_trace_fn trace);
    double kvr_union_get_f64 (kvr_union* u);
    bool kvr_union_get_bool (kvr_union* u);
    void kvr_union_release (kvr_union* u);
    void kvr_union_release_v (void* u);
    void kvr_union_trace (kvr_union* u, kvr_visit_fn visit, void* context);
    void kvr_union_trace_v (void* u, kvr_visit_fn visit, void* context);
    void kvr_union_gcfree (void* u);
    void* kvr_union_retain_v (void* u);

    /* ------------------------------------------------------------------------
     * Class objects and fixed-shape records
     * ------------------------------------------------------------------------ */

    /* First word the count, fifth word the name. Never freed by the runtime. */
    typedef struct kvr_classobj
    {
        kvr_rc rc;
        uint64_t words[3];
        kvr_str* name;
    } kvr_classobj;

    void* kvr_classobj_retain_v (void* obj);
    void kvr_classobj_release_v (void* obj);
    kvr_str* kvr_classobj_name (void* obj);

    /* Hooks around generated code's own record allocation and free. */
    void* kvr_obj_alloc_note (void* record);
    void kvr_obj_free_note (void);
    /* Throws the TypeError for a property a fixed shape lacks (key borrowed). */
    void kvr_record_key_miss (kvr_str* key);

    /* The callback forms for values that have Parts of their own. */
    void* kvr_arr_retain_v (void* arr);
    void kvr_arr_release_v (void* arr);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ------------------------------------------------------------------------
 * Fixed layout
 * ------------------------------------------------------------------------ */
#ifdef __cplusplus
#define KVR_VALUE_STATIC_ASSERT(c, m) static_assert (c, m)
#else
#define KVR_VALUE_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

KVR_VALUE_STATIC_ASSERT (sizeof (kvr_word) == 8, "kvr_word");

KVR_VALUE_STATIC_ASSERT (offsetof (kvr_cyc_header, trace) == 0, "kvr_cyc_header.trace");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_cyc_header, free) == 8, "kvr_cyc_header.free");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_cyc_header, colour) == 16, "kvr_cyc_header.colour");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_cyc_header, buffered) == 20, "kvr_cyc_header.buffered");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_cyc_header, generation) == 22, "kvr_cyc_header.generation");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_cyc_header, root_index) == 24, "kvr_cyc_header.root_index");
KVR_VALUE_STATIC_ASSERT (sizeof (kvr_cyc_header) == 32, "kvr_cyc_header size");

KVR_VALUE_STATIC_ASSERT (offsetof (kvr_box, rc) == 0, "kvr_box.rc");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_box, kind) == 8, "kvr_box.kind");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_box, retain) == 16, "kvr_box.retain");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_box, release) == 24, "kvr_box.release");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_box, trace) == 32, "kvr_box.trace");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_box, value) == 40, "kvr_box.value");
KVR_VALUE_STATIC_ASSERT (sizeof (kvr_box) == 48, "kvr_box size");

KVR_VALUE_STATIC_ASSERT (offsetof (kvr_closure, rc) == 0, "kvr_closure.rc");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_closure, code) == 8, "kvr_closure.code");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_closure, n) == 16, "kvr_closure.n");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_closure, receiver) == 24, "kvr_closure.receiver");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_closure, captures) == 32, "kvr_closure.captures");

KVR_VALUE_STATIC_ASSERT (offsetof (kvr_union, rc) == 0, "kvr_union.rc");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_union, tag) == 8, "kvr_union.tag");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_union, retain) == 16, "kvr_union.retain");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_union, release) == 24, "kvr_union.release");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_union, trace) == 32, "kvr_union.trace");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_union, payload) == 40, "kvr_union.payload");
KVR_VALUE_STATIC_ASSERT (sizeof (kvr_union) == 48, "kvr_union size");

KVR_VALUE_STATIC_ASSERT (offsetof (kvr_classobj, rc) == 0, "kvr_classobj.rc");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_classobj, name) == 32, "kvr_classobj.name (fifth word)");

KVR_VALUE_STATIC_ASSERT (offsetof (kvr_cyc_list, items) == 0, "kvr_cyc_list.items");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_cyc_list, len) == 8, "kvr_cyc_list.len");
KVR_VALUE_STATIC_ASSERT (offsetof (kvr_cyc_list, cap) == 16, "kvr_cyc_list.cap");

#undef KVR_VALUE_STATIC_ASSERT

#endif /* KVR_VALUE_H */
