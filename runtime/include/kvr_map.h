/*
 * Maps, sets and dictionary objects: one insertion-ordered hash table. The
 * entries form an append-only array, which is the insertion order; a
 * power-of-two bucket index of entry numbers is searched by linear probing
 * over 64-bit FNV-1a hashes. A delete only marks its entry dead; dead
 * entries are squeezed out when the table must grow and no iteration runs,
 * or when the last iteration ends. A set is a map whose values are unused.
 *
 * Keys: f64 keys are stored canonically (every NaN is one key, -0 is +0),
 * string keys compare by content, ref keys by identity. The map owns one
 * reference to each string or ref key and each ref value. The key argument
 * of a setter is borrowed; a ref value is owned by the map from the call on.
 *
 * A cyclic map sits behind a kvr_cyc_header and its values are traced; only
 * maps with ref values are made cyclic. Valid C11 and C++20.
 */
#ifndef KVR_MAP_H
#define KVR_MAP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvr_arr.h"
#include "kvr_str.h"
#include "kvr_value.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef enum kvr_map_key_kind
    {
        KVR_MAP_KEY_F64 = 0,
        KVR_MAP_KEY_STR = 1,
        KVR_MAP_KEY_REF = 2
    } kvr_map_key_kind;

    typedef enum kvr_map_value_kind
    {
        KVR_MAP_VAL_F64 = 0,
        KVR_MAP_VAL_BOOL = 1,
        KVR_MAP_VAL_REF = 2
    } kvr_map_value_kind;

    /* key and value are 64-bit words: a canonical double's bits, a bool as 0/1,
     * or a pointer. */
    typedef struct kvr_map_entry
    {
        uint64_t key;
        uint64_t value;
        uint8_t live; /* 1 live, 0 dead */
    } kvr_map_entry;

    typedef struct kvr_map
    {
        int64_t rc; /* -1 immortal */
        uint32_t key_kind;
        uint32_t value_kind;
        kvr_retain_fn value_retain;   /* value kind ref */
        kvr_release_fn value_release; /* value kind ref */
        uint64_t cyclic;              /* non-zero: cycle-collected, values traced */
        kvr_retain_fn key_retain;     /* key kind ref */
        kvr_release_fn key_release;   /* key kind ref */
        uint64_t used;                /* entries appended, dead ones included */
        uint64_t size;                /* live entries */
        uint64_t cap;                 /* entry capacity */
        kvr_map_entry* entries;
        uint64_t nbuckets;  /* 0 or a power of two */
        int64_t* buckets;   /* entry indices, -1 empty */
        uint64_t iterating; /* iterations now running */
    } kvr_map;

/* The empty bucket, and the canonical NaN key word. */
#define KVR_MAP_EMPTY ((int64_t)-1)
#define KVR_MAP_NAN_KEY UINT64_C (0x7ff8000000000000)
/* Capacities from which one more doubling is out of memory. */
#define KVR_MAP_CAP_LIMIT UINT64_C (0x555555555555555)
#define KVR_MAP_BUCKETS_LIMIT (UINT64_C (1) << 60)

    /* Life cycle. kvr_map_new is for f64 or string keys and takes no key
     * callbacks; kvr_set_new_ref makes a ref-keyed set (values unused). */
    kvr_map* kvr_map_new (uint32_t key_kind, uint32_t value_kind, kvr_retain_fn value_retain,
                          kvr_release_fn value_release, int cyclic);
    kvr_map* kvr_set_new_ref (kvr_retain_fn key_retain, kvr_release_fn key_release);
    kvr_map* kvr_map_retain (kvr_map* map);
    void* kvr_map_retain_v (void* map);
    void kvr_map_release (kvr_map* map);
    void kvr_map_release_v (void* map);
    /* Visits the value of every live entry in entry order; keys are not traced. */
    void kvr_map_trace (kvr_map* map, kvr_visit_fn visit, void* context);
    void kvr_map_trace_v (void* map, kvr_visit_fn visit, void* context);
    /* The collector's free: keys released, values left to the collector. */
    void kvr_map_gcfree (void* map);
    double kvr_map_size (const kvr_map* map);
    void kvr_map_clear (kvr_map* map);

    /* Insertion: the common routine takes the key's hash and key word; the
     * typed forms compute both. */
    void kvr_map_set (kvr_map* map, uint64_t hash, uint64_t key, uint64_t value);
    void kvr_map_set_f64_f64 (kvr_map* map, double key, double value);
    void kvr_map_set_f64_bool (kvr_map* map, double key, bool value);
    void kvr_map_set_f64_ref (kvr_map* map, double key, void* value);
    void kvr_map_set_str_f64 (kvr_map* map, kvr_str* key, double value);
    void kvr_map_set_str_bool (kvr_map* map, kvr_str* key, bool value);
    void kvr_map_set_str_ref (kvr_map* map, kvr_str* key, void* value);
    void kvr_map_set_ref_f64 (kvr_map* map, void* key, double value);

    /* Lookup and removal. */
    bool kvr_map_has_f64 (const kvr_map* map, double key);
    bool kvr_map_has_str (const kvr_map* map, const kvr_str* key);
    bool kvr_map_has_ref (const kvr_map* map, const void* key);
    bool kvr_map_get_f64_f64 (const kvr_map* map, double key, double* out);
    bool kvr_map_get_f64_bool (const kvr_map* map, double key, bool* out);
    bool kvr_map_get_str_f64 (const kvr_map* map, const kvr_str* key, double* out);
    bool kvr_map_get_str_bool (const kvr_map* map, const kvr_str* key, bool* out);
    /* A new reference (value retain), or null when absent. */
    void* kvr_map_get_f64_ref (const kvr_map* map, double key);
    void* kvr_map_get_str_ref (const kvr_map* map, const kvr_str* key);
    bool kvr_map_delete_f64 (kvr_map* map, double key);
    bool kvr_map_delete_str (kvr_map* map, const kvr_str* key);
    bool kvr_map_delete_ref (kvr_map* map, const void* key);

    /* Iteration by entry index. The bound (used) is re-read every step, so
     * entries added during a loop are visited; indices stay put while any
     * iteration runs. The readers trap on an index that is out of range or
     * names a dead entry. */
    void kvr_map_iter_enter (kvr_map* map);
    double kvr_map_iter_count (const kvr_map* map);
    bool kvr_map_iter_live (const kvr_map* map, double i);
    double kvr_map_iter_key_f64 (const kvr_map* map, double i);
    kvr_str* kvr_map_iter_key_str (const kvr_map* map, double i);
    void* kvr_map_iter_key_ref (const kvr_map* map, double i);
    double kvr_map_iter_val_f64 (const kvr_map* map, double i);
    bool kvr_map_iter_val_bool (const kvr_map* map, double i);
    void* kvr_map_iter_val_ref (const kvr_map* map, double i);
    void kvr_map_iter_exit (kvr_map* map);

    /* Conversions. keys_js_order: array-index keys in ascending numeric order,
     * then the other keys in insertion order. */
    kvr_arr* kvr_map_keys_js_order (const kvr_map* map);
    void kvr_set_add_all (kvr_map* set, kvr_arr* arr);
    kvr_arr* kvr_set_to_arr_f64 (const kvr_map* set);
    kvr_arr* kvr_set_to_arr_str (const kvr_map* set);
    kvr_arr* kvr_set_to_arr_ref (const kvr_map* set);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define KVR_MAP_STATIC_ASSERT(c, m) static_assert (c, m)
#else
#define KVR_MAP_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

KVR_MAP_STATIC_ASSERT (offsetof (kvr_map_entry, key) == 0, "kvr_map_entry.key");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map_entry, value) == 8, "kvr_map_entry.value");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map_entry, live) == 16, "kvr_map_entry.live");
KVR_MAP_STATIC_ASSERT (sizeof (kvr_map_entry) == 24, "kvr_map_entry size");

KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, rc) == 0, "kvr_map.rc");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, key_kind) == 8, "kvr_map.key_kind");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, value_kind) == 12, "kvr_map.value_kind");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, value_retain) == 16, "kvr_map.value_retain");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, value_release) == 24, "kvr_map.value_release");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, cyclic) == 32, "kvr_map.cyclic");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, key_retain) == 40, "kvr_map.key_retain");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, key_release) == 48, "kvr_map.key_release");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, used) == 56, "kvr_map.used");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, size) == 64, "kvr_map.size");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, cap) == 72, "kvr_map.cap");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, entries) == 80, "kvr_map.entries");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, nbuckets) == 88, "kvr_map.nbuckets");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, buckets) == 96, "kvr_map.buckets");
KVR_MAP_STATIC_ASSERT (offsetof (kvr_map, iterating) == 104, "kvr_map.iterating");
KVR_MAP_STATIC_ASSERT (sizeof (kvr_map) == 112, "kvr_map size");

#undef KVR_MAP_STATIC_ASSERT

#endif /* KVR_MAP_H */
