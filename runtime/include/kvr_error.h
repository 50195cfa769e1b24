/*
 * Script exceptions without unwinding: a throw stores the value in the current
 * exception cell and returns; compiled code tests kvr_exc_pending after every
 * call that can throw. Also the Error and DOMException objects, their class
 * descriptors and text forms, and the printing of an uncaught exception.
 *
 * A cell holds one reference to its value; every throw first releases a value
 * already pending. Valid C11 and C++20.
 */
#ifndef KVR_ERROR_H
#define KVR_ERROR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvr_value.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef enum kvr_exc_kind
    {
        KVR_EXC_NONE = 0,
        KVR_EXC_F64 = 1,
        KVR_EXC_BOOL = 2,
        KVR_EXC_STRING = 3,
        KVR_EXC_REF = 4,    /* any other heap value, with its callbacks */
        KVR_EXC_OBJECT = 5, /* a class instance whose second word is its descriptor */
        KVR_EXC_EMPTY = 6   /* an exception without a value */
    } kvr_exc_kind;

    typedef struct kvr_exc_cell
    {
        uint32_t kind;
        double f64;
        uint8_t b;
        void* value; /* kinds string, ref, object */
        kvr_retain_fn retain;
        kvr_release_fn release;
        kvr_trace_fn trace;
    } kvr_exc_cell;

    /* What a catch block receives: owns the reference the cell had. */
    typedef struct kvr_caught
    {
        kvr_rc rc;
        uint32_t kind;
        double f64;
        uint8_t b;
        void* value;
        kvr_retain_fn retain;
        kvr_release_fn release;
        kvr_trace_fn trace;
    } kvr_caught;

    /* A class's subtree is the id range [id, last]. */
    typedef struct kvr_error_vt
    {
        uint64_t id;
        uint64_t last;
        kvr_release_fn release;
    } kvr_error_vt;

    typedef enum kvr_error_kind
    {
        KVR_ERROR = 0,
        KVR_TYPE_ERROR = 1,
        KVR_RANGE_ERROR = 2,
        KVR_SYNTAX_ERROR = 3,
        KVR_DOM_EXCEPTION = 4
    } kvr_error_kind;

    typedef struct kvr_error
    {
        kvr_rc rc;
        kvr_error_vt* vt;
        kvr_str* name;
        kvr_str* message;
        kvr_str* code; /* such as "ERR_OUT_OF_RANGE", or null */
    } kvr_error;

    typedef struct kvr_domex
    {
        kvr_rc rc;
        kvr_error_vt* vt;
        kvr_str* name;
        kvr_str* message;
        kvr_str* code;
        double legacy_code; /* 1..25 for the names of kvr_domex_codes, else 0 */
        uint8_t has_cause;
        void* cause;
    } kvr_domex;

    typedef struct kvr_domex_code_row
    {
        const char* name;
        uint32_t code;
    } kvr_domex_code_row;

    typedef void (*kvr_domex_cause_drop_fn) (kvr_domex* domex);

    extern kvr_exc_cell kvr_main_exc;
    extern kvr_exc_cell* kvr_cur;

    /* Writable: a compiled program writes the built-in ranges when it starts. */
    extern kvr_error_vt kvr_error_vts[5];
    extern const char* const kvr_error_names[5];
    extern const kvr_domex_code_row kvr_domex_codes[25];

    extern uint8_t kvr_error_traced;
    extern kvr_domex_cause_drop_fn kvr_domex_cause_drop;
    extern int32_t kvr_exit_code_hint;

    /* The cell. */
    bool kvr_exc_pending (void);
    void kvr_exc_clear (void);
    double kvr_exc_reset (void);
    kvr_exc_cell* kvr_exc_current_cell (void);
    kvr_exc_cell* kvr_exc_swap_cell (kvr_exc_cell* cell);
    void kvr_throw_f64 (double value);
    void kvr_throw_bool (bool value);
    void kvr_throw_str (kvr_str* s); /* owned */
    void kvr_throw_ref (void* value, kvr_retain_fn retain, kvr_release_fn release, kvr_trace_fn trace);
    void kvr_throw_obj (void* object, kvr_retain_fn retain, kvr_release_fn release, kvr_trace_fn trace);
    kvr_caught* kvr_exc_take (void);
    void kvr_caught_retain (kvr_caught* c);
    void kvr_caught_release (kvr_caught* c);
    void kvr_rethrow (kvr_caught* c); /* borrowed */
    bool kvr_caught_instanceof (kvr_caught* c, uint64_t lo, uint64_t hi);
    void* kvr_caught_check_obj (kvr_caught* c, uint64_t lo, uint64_t hi, const char* class_name);
    kvr_str* kvr_caught_to_string (kvr_caught* c);

    /* Errors. */
    kvr_error* kvr_error_new (uint32_t kind, kvr_str* message);
    void kvr_error_init (void* object, uint32_t kind, kvr_str* message);
    void kvr_throw_error (uint32_t kind, kvr_str* message); /* message owned */
    void kvr_throw_error_msg (uint32_t kind, const char* bytes, size_t length);
    void kvr_throw_error_msg_code (uint32_t kind, const char* bytes, size_t length, const char* code);
    void kvr_throw_node_coded (kvr_str* code, kvr_str* message, double kind);
    void kvr_throw_error_named (kvr_str* name, kvr_str* message); /* both owned */
    void kvr_undef_global_read (kvr_str* name);
    bool kvr_error_is (void* object);
    kvr_str* kvr_error_to_string (kvr_error* e);
    void kvr_error_set_code (kvr_error* e, const char* code);
    kvr_str* kvr_error_code (kvr_error* e);
    kvr_error* kvr_error_retain (kvr_error* e);
    void* kvr_error_retain_v (void* e);
    void kvr_error_release (kvr_error* e);
    void kvr_error_release_v (void* e);
    void kvr_error_reld (void* e);
    void kvr_error_trace (void* e, kvr_visit_fn visit, void* context);
    kvr_trace_fn kvr_error_trace_arg (void);
    void kvr_error_gcfree (void* e);
    /* Must run before the first Error is made; later it traps. */
    void kvr_error_set_traced (void);

    /* DOMException. */
    kvr_domex* kvr_domex_alloc (void);
    void kvr_throw_domex (const char* name, const char* message);
    void kvr_throw_domex_str (const char* name, kvr_str* message); /* message owned */
    double kvr_domex_code_of (kvr_str* name);
    double kvr_domex_code (kvr_domex* d);
    bool kvr_domex_has_cause (kvr_domex* d);
    void kvr_domex_install_cause_drop (kvr_domex_cause_drop_fn fn);
    void kvr_domex_reld (void* d);
    void kvr_domex_gcfree (void* d);

    /* Uncaught exceptions and the exit code. */
    void kvr_exc_print_uncaught (void);
    void kvr_exit_code_note (int32_t code);
    int32_t kvr_exit_code_hint_get (void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define KVR_ERROR_STATIC_ASSERT(c, m) static_assert (c, m)
#else
#define KVR_ERROR_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

KVR_ERROR_STATIC_ASSERT (offsetof (kvr_exc_cell, kind) == 0, "kvr_exc_cell.kind");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_exc_cell, f64) == 8, "kvr_exc_cell.f64");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_exc_cell, b) == 16, "kvr_exc_cell.b");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_exc_cell, value) == 24, "kvr_exc_cell.value");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_exc_cell, retain) == 32, "kvr_exc_cell.retain");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_exc_cell, release) == 40, "kvr_exc_cell.release");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_exc_cell, trace) == 48, "kvr_exc_cell.trace");
KVR_ERROR_STATIC_ASSERT (sizeof (kvr_exc_cell) == 56, "kvr_exc_cell size");

KVR_ERROR_STATIC_ASSERT (offsetof (kvr_caught, rc) == 0, "kvr_caught.rc");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_caught, kind) == 8, "kvr_caught.kind");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_caught, f64) == 16, "kvr_caught.f64");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_caught, b) == 24, "kvr_caught.b");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_caught, value) == 32, "kvr_caught.value");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_caught, retain) == 40, "kvr_caught.retain");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_caught, release) == 48, "kvr_caught.release");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_caught, trace) == 56, "kvr_caught.trace");
KVR_ERROR_STATIC_ASSERT (sizeof (kvr_caught) == 64, "kvr_caught size");

KVR_ERROR_STATIC_ASSERT (offsetof (kvr_error_vt, id) == 0, "kvr_error_vt.id");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_error_vt, last) == 8, "kvr_error_vt.last");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_error_vt, release) == 16, "kvr_error_vt.release");
KVR_ERROR_STATIC_ASSERT (sizeof (kvr_error_vt) == 24, "kvr_error_vt size");

KVR_ERROR_STATIC_ASSERT (offsetof (kvr_error, rc) == 0, "kvr_error.rc");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_error, vt) == 8, "kvr_error.vt");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_error, name) == 16, "kvr_error.name");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_error, message) == 24, "kvr_error.message");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_error, code) == 32, "kvr_error.code");
KVR_ERROR_STATIC_ASSERT (sizeof (kvr_error) == 40, "kvr_error size");

KVR_ERROR_STATIC_ASSERT (offsetof (kvr_domex, code) == 32, "kvr_domex.code");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_domex, legacy_code) == 40, "kvr_domex.legacy_code");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_domex, has_cause) == 48, "kvr_domex.has_cause");
KVR_ERROR_STATIC_ASSERT (offsetof (kvr_domex, cause) == 56, "kvr_domex.cause");
KVR_ERROR_STATIC_ASSERT (sizeof (kvr_domex) == 64, "kvr_domex size");

#undef KVR_ERROR_STATIC_ASSERT

#endif /* KVR_ERROR_H */
