/*
 * The library boundary: the checks every exported entry of a compiled program
 * makes at its start and end, the host's panic sink and the fatal traps that
 * reach it, host callback slots, the out-value arena through which strings and
 * typed arrays are handed to the host, conversions of host values, and the
 * reset registry.
 *
 * All of it is process-global and unguarded: the host never lets two entries
 * (or an entry and a trap) run at once.
 *
 * Valid C11 and C++20.
 */
#ifndef KVR_ABI_H
#define KVR_ABI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvr_value.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct kvr_bytes kvr_bytes;

    /* The host's sink for a trap record. site is the return address of the
     * trap call, i.e. the place that raised the trap. The record is not
     * NUL-terminated. */
    typedef void (*kvr_panic_sink) (void* context, const uint8_t* record, uint64_t length, uint64_t site);

#define KVR_TRAP_RECORD_MAX 2048u
#define KVR_TRAP_FMT_MAX 512u
#define KVR_EXIT_CHECK_MAX 1024u
#define KVR_LIBRARY_CB_SLOTS 32u
#define KVR_LIBRARY_RESETS_MAX 32u

/* Record framing bytes. */
#define KVR_TRAP_LEAD 0x01
#define KVR_TRAP_SEP 0x1F

    /* A trap message prefix and the code it selects. */
    typedef struct kvr_trap_kind
    {
        const char* prefix;
        const char* code;
    } kvr_trap_kind;

    /* A compiled program's replacement for one trap code: message and hint may
     * each be null. */
    typedef struct kvr_trap_overlay
    {
        const char* code;
        const char* message;
        const char* hint;
    } kvr_trap_overlay;

    /* One parked out-value; tag 1: a kvr_str, tag 0: a kvr_bytes. */
    typedef struct kvr_arena_entry
    {
        void* value;
        uint8_t tag;
    } kvr_arena_entry;

#define KVR_ARENA_BYTES 0u
#define KVR_ARENA_STR 1u

    typedef void (*kvr_host_fn) (void);
    typedef void (*kvr_reset_fn) (void);

    extern kvr_panic_sink kvr_library_sink;
    extern void* kvr_library_sink_ctx;
    extern kvr_host_fn kvr_library_cb_fns[32];
    extern void* kvr_library_cb_ctxs[32];
    extern uint64_t kvr_library_callback_depth;
    /* The entry last started; kept after it returns. */
    extern const char* kvr_library_entry_symbol;
    extern uint8_t kvr_library_poisoned;
    extern kvr_arena_entry* kvr_library_arena;
    extern uint64_t kvr_library_arena_n;
    extern uint64_t kvr_library_arena_cap;
    extern kvr_reset_fn kvr_library_resets[32];
    extern uint64_t kvr_library_nresets;

    /* Prefix to code, first match wins; anything else is "KV4019". */
    extern const kvr_trap_kind kvr_library_trap_kinds[8];
    extern const uint64_t kvr_library_trap_kinds_len;

    /* Supplied by the compiled program in its constant data; the runtime carries
     * an empty default that a program's definitions replace. */
    extern const kvr_trap_overlay kvr_library_trap_overlays[];
    extern const uint64_t kvr_library_trap_overlays_len;

    /* Entry checks and sink. */
    void kvr_library_entry (int release_arena, const char* entry_symbol);
    void kvr_library_check_exc (void);
    void kvr_library_callback_entry_guard (const char* entry_symbol);
    KVR_NORETURN void kvr_library_callback_reentry (const char* entry_symbol);
    void kvr_library_set_sink (kvr_panic_sink sink, void* context);
    void kvr_library_callback_begin (void);
    void kvr_library_callback_end (void);
    /* Slot indices 0..31; any other index traps as an internal error. */
    void kvr_library_cb_set (uint32_t index, kvr_host_fn fn, void* context);
    kvr_host_fn kvr_library_cb_require (uint32_t index, const char* message);
    void* kvr_library_cb_ctx (uint32_t index);

    /* Traps: none returns. The record reaches the sink (if any), then abort. */
    KVR_NORETURN void kvr_trap (const char* message);
    KVR_NORETURN void kvr_trap_len (const char* message, size_t length);
    KVR_NORETURN void kvr_trap_fmt (const char* format, ...) __attribute__ ((format (printf, 1, 2)));
    KVR_NORETURN void kvr_library_trap_deliver (const char* message, size_t length, uint64_t site);

    /* Out-values: each takes over the caller's reference; the data stays valid
     * until the arena is next released. */
    void kvr_library_str_out (kvr_str* s, const char** data, size_t* length);
    void kvr_library_bytes_out (kvr_bytes* a, void** data, size_t* count);
    /* Only f32 arrays; any other kind traps as an internal error. */
    void kvr_library_f32_out (kvr_bytes* a, float** data, size_t* count);
    void kvr_library_arena_reset (void);

    /* In-conversions. */
    kvr_str* kvr_library_str_in (const uint8_t* data, size_t length);
    kvr_bytes* kvr_library_bytes_in (const uint8_t* data, size_t length, const char* message);
    double kvr_library_i64_in (int64_t v, const char* message);
    double kvr_library_u64_in (uint64_t v, const char* message);

    /* Reset and collection. */
    void kvr_library_register_reset (kvr_reset_fn fn);
    void kvr_library_reset (void);
    void kvr_library_collect (void);
    void kvr_lib_session_cleanup (void);
    double kvr_lib_arg_count (void);
    /* Never valid (a library has no arguments): stops the process. */
    KVR_NORETURN kvr_str* kvr_lib_arg (double index);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define KVR_ABI_STATIC_ASSERT(c, m) static_assert (c, m)
#else
#define KVR_ABI_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

KVR_ABI_STATIC_ASSERT (offsetof (kvr_arena_entry, value) == 0, "kvr_arena_entry.value");
KVR_ABI_STATIC_ASSERT (offsetof (kvr_arena_entry, tag) == 8, "kvr_arena_entry.tag");
KVR_ABI_STATIC_ASSERT (offsetof (kvr_trap_overlay, code) == 0, "kvr_trap_overlay.code");
KVR_ABI_STATIC_ASSERT (offsetof (kvr_trap_overlay, message) == 8, "kvr_trap_overlay.message");
KVR_ABI_STATIC_ASSERT (offsetof (kvr_trap_overlay, hint) == 16, "kvr_trap_overlay.hint");
KVR_ABI_STATIC_ASSERT (sizeof (kvr_trap_overlay) == 24, "kvr_trap_overlay size");

#undef KVR_ABI_STATIC_ASSERT

#endif /* KVR_ABI_H */
