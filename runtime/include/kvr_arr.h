/*
 * Script arrays: growable vectors of 8-byte slots whose element
 * representation is fixed when the array is made. An array owns one
 * reference to every string, array, typed-array or ref element it holds;
 * ref elements are handled only through the array's retain and release
 * callbacks. Only ref arrays can be cycle-collected.
 *
 * Ownership follows the runtime's rules: results are new references,
 * arguments are borrowed, setters/push/unshift take the stored value, and
 * pop/shift/splice hand the removed element to the caller.
 *
 * Element access takes a double index and traps (never throws) when it is
 * not an integral in-range value. Valid C11 and C++20.
 */
#ifndef KVR_ARR_H
#define KVR_ARR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvr_bytes.h"
#include "kvr_str.h"
#include "kvr_value.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef enum kvr_arr_kind
    {
        KVR_ARR_F64 = 0,    /* slot holds the double */
        KVR_ARR_BOOL = 1,   /* slot holds 0 or 1 */
        KVR_ARR_STRING = 2, /* kvr_str pointer */
        KVR_ARR_ARRAY = 3,  /* kvr_arr pointer */
        KVR_ARR_BYTES = 4,  /* kvr_bytes pointer */
        KVR_ARR_REF = 5     /* any pointer, through retain/release */
    } kvr_arr_kind;

    /* rc == -1 marks an immortal. items is null while cap is 0. A cyclic array
     * sits behind a kvr_cyc_header and has its elements traced. */
    struct kvr_arr
    {
        int64_t rc;
        uint64_t len;
        uint64_t cap;
        uint32_t kind;
        kvr_retain_fn retain;   /* kind ref only */
        kvr_release_fn release; /* kind ref only */
        uint64_t cyclic;
        kvr_word* items;
    };

/* A capacity this large may not double again: growth past it is out of
 * memory. */
#define KVR_ARR_CAP_LIMIT (UINT64_C (1) << 60)

    /* Making, tracing, releasing. A non-zero capacity allocates 4 slots doubled
     * until they cover it. */
    kvr_arr* kvr_arr_new (uint32_t kind, uint64_t capacity);
    kvr_arr* kvr_arr_new_ref (kvr_retain_fn retain, kvr_release_fn release, int cyclic, uint64_t capacity);
    void kvr_arr_release (kvr_arr* arr);
    void kvr_arr_trace_v (void* arr, kvr_visit_fn visit, void* context);
    /* The collector's free: slots and array, elements left to the collector. */
    void kvr_arr_gc_free (void* arr);
    void* kvr_arr_retain_v (void* arr);
    void kvr_arr_release_v (void* arr);
    double kvr_arr_len (const kvr_arr* arr);

    /* Element access. get_ref returns a new reference; set_ref takes ownership.
     * A set at index == length appends. */
    double kvr_arr_get_f64 (kvr_arr* arr, double index);
    bool kvr_arr_get_bool (kvr_arr* arr, double index);
    void* kvr_arr_get_ref (kvr_arr* arr, double index);
    void kvr_arr_set_f64 (kvr_arr* arr, double index, double value);
    void kvr_arr_set_bool (kvr_arr* arr, double index, bool value);
    void kvr_arr_set_ref (kvr_arr* arr, double index, void* value);

    /* Growth and removal; the double results are new lengths. */
    double kvr_arr_push_f64 (kvr_arr* arr, double value);
    double kvr_arr_push_bool (kvr_arr* arr, bool value);
    double kvr_arr_push_ref (kvr_arr* arr, void* value);
    double kvr_arr_pop_f64 (kvr_arr* arr);
    bool kvr_arr_pop_bool (kvr_arr* arr);
    void* kvr_arr_pop_ref (kvr_arr* arr);
    double kvr_arr_shift_f64 (kvr_arr* arr);
    bool kvr_arr_shift_bool (kvr_arr* arr);
    void* kvr_arr_shift_ref (kvr_arr* arr);
    double kvr_arr_unshift_f64 (kvr_arr* arr, double value);
    double kvr_arr_unshift_bool (kvr_arr* arr, bool value);
    double kvr_arr_unshift_ref (kvr_arr* arr, void* value);
    /* Prepends source's elements (new references); source may be arr itself. */
    double kvr_arr_unshift_spread (kvr_arr* arr, kvr_arr* source);
    /* The removed elements, moved into a new array of arr's kind. */
    kvr_arr* kvr_arr_splice (kvr_arr* arr, double start, double delete_count);
    kvr_arr* kvr_arr_slice (kvr_arr* arr, double start, double end);
    /* In place; returns arr with one more reference. */
    kvr_arr* kvr_arr_reverse (kvr_arr* arr);

    /* Searches. */
    double kvr_arr_index_of_f64 (const kvr_arr* arr, double value);
    bool kvr_arr_includes_f64 (const kvr_arr* arr, double value);
    double kvr_arr_index_of_bool (const kvr_arr* arr, bool value);
    bool kvr_arr_includes_bool (const kvr_arr* arr, bool value);
    double kvr_arr_index_of_ref (const kvr_arr* arr, const void* value);
    bool kvr_arr_includes_ref (const kvr_arr* arr, const void* value);

    /* Text and reductions. */
    kvr_str* kvr_arr_join (const kvr_arr* arr, const kvr_str* separator);
    kvr_str* kvr_str_raw (const kvr_arr* strings, const kvr_arr* substitutions);
    double kvr_math_max_arr (const kvr_arr* arr);
    double kvr_math_min_arr (const kvr_arr* arr);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define KVR_ARR_STATIC_ASSERT(c, m) static_assert (c, m)
#else
#define KVR_ARR_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

KVR_ARR_STATIC_ASSERT (offsetof (kvr_arr, rc) == 0, "kvr_arr.rc");
KVR_ARR_STATIC_ASSERT (offsetof (kvr_arr, len) == 8, "kvr_arr.len");
KVR_ARR_STATIC_ASSERT (offsetof (kvr_arr, cap) == 16, "kvr_arr.cap");
KVR_ARR_STATIC_ASSERT (offsetof (kvr_arr, kind) == 24, "kvr_arr.kind");
KVR_ARR_STATIC_ASSERT (offsetof (kvr_arr, retain) == 32, "kvr_arr.retain");
KVR_ARR_STATIC_ASSERT (offsetof (kvr_arr, release) == 40, "kvr_arr.release");
KVR_ARR_STATIC_ASSERT (offsetof (kvr_arr, cyclic) == 48, "kvr_arr.cyclic");
KVR_ARR_STATIC_ASSERT (offsetof (kvr_arr, items) == 56, "kvr_arr.items");
KVR_ARR_STATIC_ASSERT (sizeof (kvr_arr) == 64, "kvr_arr size");
KVR_ARR_STATIC_ASSERT (sizeof (kvr_word) == 8, "array slots are 8 bytes");

#undef KVR_ARR_STATIC_ASSERT

#endif /* KVR_ARR_H */
