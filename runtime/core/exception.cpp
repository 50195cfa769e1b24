// The exception cell: throw, take, rethrow and the catch tests, and the
// printing of an uncaught exception. A throw stores the value in the current
// cell and returns; compiled code tests kvr_exc_pending after every call that
// can throw. The cell owns one reference to its value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvr_abi.h"
#include "kvr_error.h"
#include "kvr_str.h"
#include "kvr_value.h"
#include "trap_categories.h"

// Moves a thrown value between the cell and refcounted kvr_caught records. Each throw first
// empties the cell kvr_cur points to, then stores the value together with the callbacks that
// retain, release and trace it. kvr_exc_take moves the value out into a record, on which the catch
// tests and text conversion work, and kvr_rethrow puts it back with a fresh reference. References
// are handed over, not copied, so a thrower gives up its own.
extern "C"
{
    kvr_exc_cell kvr_main_exc;
    // Never null: kvr_exc_swap_cell replaces null with the main cell, and the functions here use
    // the pointer without a test.
    kvr_exc_cell* kvr_cur = &kvr_main_exc;
    int32_t kvr_exit_code_hint;
}

namespace
{

// Strings go through their own release, references and objects through the thrower's callback if
// there is one. Numbers and booleans own nothing.
void release_value (uint32_t kind, void* value, kvr_release_fn release)
{
    if (value == nullptr)
        return;
    if (kind == KVR_EXC_STRING)
        kvr_str_release (static_cast<kvr_str*> (value));
    else if ((kind == KVR_EXC_REF || kind == KVR_EXC_OBJECT) && release != nullptr)
        release (value);
}

// Empties the cell first, so that a new throw replaces a pending value.
kvr_exc_cell* fresh_cell ()
{
    kvr_exc_clear ();
    return kvr_cur;
}

// A thrown value the cell holds with the thrower's callbacks (kind ref or
// object).
void throw_held (uint32_t kind, void* value, kvr_retain_fn retain, kvr_release_fn release, kvr_trace_fn trace)
{
    // The old value is released before the new one is stored. The new one is not retained: the
    // thrower's reference becomes the cell's.
    kvr_exc_cell* c = fresh_cell ();
    c->kind = kind;
    c->value = value;
    c->retain = retain;
    c->release = release;
    c->trace = trace;
}

const kvr_error_vt* descriptor_of (const void* object)
{
    // Reads the second pointer-sized word, so every value thrown as an object must keep its
    // descriptor there.
    return static_cast<const kvr_error_vt* const*> (object)[1];
}

// The text of a pending or caught value for the uncaught report; never cut.
void write_uncaught_text (uint32_t kind, double f64, uint8_t b, void* value)
{
    // Writes by length, so a NUL inside a string does not end it. The empty kind and no exception
    // at all both land in the default text.
    switch (kind)
    {
    case KVR_EXC_F64:
    {
        char num[32];
        const size_t n = kvr_f64_to_str (f64, num);
        std::fwrite (num, 1, n, stderr);
        break;
    }
    case KVR_EXC_BOOL:
        std::fputs (b != 0 ? "true" : "false", stderr);
        break;
    case KVR_EXC_STRING:
    {
        const kvr_str* s = static_cast<const kvr_str*> (value);
        if (s != nullptr)
            std::fwrite (s->bytes, 1, s->len, stderr);
        break;
    }
    case KVR_EXC_OBJECT:
        if (value != nullptr && kvr_error_is (value))
        {
            kvr_str* t = kvr_error_to_string (static_cast<kvr_error*> (value));
            std::fwrite (t->bytes, 1, t->len, stderr);
            kvr_str_release (t);
        }
        else
        {
            std::fputs ("[object]", stderr);
        }
        break;
    case KVR_EXC_REF:
        std::fputs ("[object]", stderr);
        break;
    default:
        std::fputs ("(no exception)", stderr);
        break;
    }
}

} // namespace

extern "C"
{

    bool kvr_exc_pending (void)
    {
        // KVR_EXC_EMPTY counts as pending although it carries no value.
        return kvr_cur->kind != KVR_EXC_NONE;
    }

    void kvr_exc_clear (void)
    {
        // Everything the release needs is copied to locals, as the cell is blank by the time it
        // runs.
        kvr_exc_cell* c = kvr_cur;
        const uint32_t kind = c->kind;
        void* value = c->value;
        kvr_release_fn release = c->release;
        // Emptied before the release runs: a release callback may look at the cell.
        c->kind = KVR_EXC_NONE;
        c->f64 = 0;
        c->b = 0;
        c->value = nullptr;
        c->retain = nullptr;
        c->release = nullptr;
        c->trace = nullptr;
        release_value (kind, value, release);
    }

    double kvr_exc_reset (void)
    {
        kvr_exc_clear ();
        return 0;
    }

    kvr_exc_cell* kvr_exc_current_cell (void)
    {
        return kvr_cur;
    }

    // Returns the previous cell so that the caller can restore it with a second call. A pending
    // value stays in the cell it was thrown into.
    kvr_exc_cell* kvr_exc_swap_cell (kvr_exc_cell* cell)
    {
        kvr_exc_cell* prev = kvr_cur;
        kvr_cur = cell != nullptr ? cell : &kvr_main_exc;
        return prev;
    }

    void kvr_throw_f64 (double value)
    {
        // The other fields are already zero from the clearing, so each throw sets just its own.
        kvr_exc_cell* c = fresh_cell ();
        c->kind = KVR_EXC_F64;
        c->f64 = value;
    }

    void kvr_throw_bool (bool value)
    {
        kvr_exc_cell* c = fresh_cell ();
        c->kind = KVR_EXC_BOOL;
        c->b = value ? 1 : 0;
    }

    // Takes over the caller's reference. A null string is accepted and still counts as pending.
    void kvr_throw_str (kvr_str* s)
    {
        kvr_exc_cell* c = fresh_cell ();
        c->kind = KVR_EXC_STRING;
        c->value = s;
    }

    void kvr_throw_ref (void* value, kvr_retain_fn retain, kvr_release_fn release, kvr_trace_fn trace)
    {
        throw_held (KVR_EXC_REF, value, retain, release, trace);
    }

    void kvr_throw_obj (void* object, kvr_retain_fn retain, kvr_release_fn release, kvr_trace_fn trace)
    {
        throw_held (KVR_EXC_OBJECT, object, retain, release, trace);
    }

    // The caller owns the record and ends it with kvr_caught_release. With nothing pending it gets
    // a record of kind KVR_EXC_NONE.
    kvr_caught* kvr_exc_take (void)
    {
        auto* k = static_cast<kvr_caught*> (std::malloc (sizeof (kvr_caught)));
        if (k == nullptr)
            kvr_trap_oom ();
        // The reference moves with the pointer. The cell is then overwritten and not cleared
        // through kvr_exc_clear, which would release the value the record now owns.
        kvr_exc_cell* c = kvr_cur;
        k->rc = 1;
        k->kind = c->kind;
        k->f64 = c->f64;
        k->b = c->b;
        k->value = c->value;
        k->retain = c->retain;
        k->release = c->release;
        k->trace = c->trace;
        kvr_obj_alloc_note (k);
        *c = kvr_exc_cell{};
        return k;
    }

    void kvr_caught_retain (kvr_caught* c)
    {
        if (c != nullptr)
            c->rc += 1;
    }

    void kvr_caught_release (kvr_caught* c)
    {
        if (c == nullptr)
            return;
        c->rc -= 1;
        if (c->rc > 0)
            return;
        // Only the last release lets go of the value.
        release_value (c->kind, c->value, c->release);
        kvr_obj_free_note ();
        std::free (c);
    }

    // The record stays valid and keeps its own reference, so the cell needs another one. A record
    // of kind KVR_EXC_NONE throws nothing.
    void kvr_rethrow (kvr_caught* c)
    {
        switch (c->kind)
        {
        case KVR_EXC_F64:
            kvr_throw_f64 (c->f64);
            break;
        case KVR_EXC_BOOL:
            kvr_throw_bool (c->b != 0);
            break;
        case KVR_EXC_STRING:
            if (c->value != nullptr)
                kvr_str_retain_v (c->value);
            kvr_throw_str (static_cast<kvr_str*> (c->value));
            break;
        case KVR_EXC_REF:
        case KVR_EXC_OBJECT:
        {
            void* v = c->value;
            // The pointer returned by the callback is the one thrown.
            if (v != nullptr && c->retain != nullptr)
                v = c->retain (v);
            if (c->kind == KVR_EXC_REF)
                kvr_throw_ref (v, c->retain, c->release, c->trace);
            else
                kvr_throw_obj (v, c->retain, c->release, c->trace);
            break;
        }
        case KVR_EXC_EMPTY:
            // No throw function exists for this kind, so it is set directly on the emptied cell.
            fresh_cell ()->kind = KVR_EXC_EMPTY;
            break;
        default:
            break;
        }
    }

    // Tests whether the class id lies in lo to hi, both included. For a RangeError, id 2, the
    // Error range 0 to 4 matches and the TypeError range 1 to 1 does not. Values thrown as plain
    // references never match.
    bool kvr_caught_instanceof (kvr_caught* c, uint64_t lo, uint64_t hi)
    {
        if (c == nullptr || c->kind != KVR_EXC_OBJECT || c->value == nullptr)
            return false;
        const kvr_error_vt* vt = descriptor_of (c->value);
        return vt != nullptr && lo <= vt->id && vt->id <= hi;
    }

    // On a match the caller gets its own reference. Otherwise a TypeError is pending and null
    // comes back.
    void* kvr_caught_check_obj (kvr_caught* c, uint64_t lo, uint64_t hi, const char* class_name)
    {
        if (kvr_caught_instanceof (c, lo, hi))
        {
            void* v = c->value;
            return c->retain != nullptr ? c->retain (v) : v;
        }
        char msg[160];
        int n = std::snprintf (msg, sizeof msg, "caught value is not an instance of %s (checked cast)",
                               class_name != nullptr ? class_name : "");
        // snprintf returns the length it wanted, not what it wrote: for 200 the buffer holds 159
        // characters and a NUL. A negative result gives an empty message.
        size_t len =
            n < 0 ? 0 : (static_cast<size_t> (n) < sizeof msg ? static_cast<size_t> (n) : sizeof msg - 1);
        kvr_throw_error_msg (KVR_TYPE_ERROR, msg, len);
        return nullptr;
    }

    // The caller owns the result, and the record is left unchanged. Objects that are not Errors
    // read "[object Object]" here, unlike "[object]" in the uncaught report.
    kvr_str* kvr_caught_to_string (kvr_caught* c)
    {
        switch (c->kind)
        {
        case KVR_EXC_F64:
            return kvr_f64_to_scrstr (c->f64);
        case KVR_EXC_BOOL:
            return c->b != 0 ? KVR_STR_STATIC (kvr_lit_true) : KVR_STR_STATIC (kvr_lit_false);
        case KVR_EXC_STRING:
            if (c->value == nullptr)
                return KVR_STR_STATIC (kvr_lit_empty);
            return static_cast<kvr_str*> (kvr_str_retain_v (c->value));
        case KVR_EXC_OBJECT:
            if (c->value != nullptr && kvr_error_is (c->value))
                return kvr_error_to_string (static_cast<kvr_error*> (c->value));
            return kvr_str_new ("[object Object]", 15);
        case KVR_EXC_REF:
            return kvr_str_new ("[object Object]", 15);
        // A record without a value gives the empty string.
        default:
            return KVR_STR_STATIC (kvr_lit_empty);
        }
    }

    void kvr_exc_print_uncaught (void)
    {
        kvr_exit_code_hint = 1;
        // Flushed first so that the program's earlier output comes before the report.
        std::fflush (stdout);
        const kvr_exc_cell* c = kvr_cur;
        std::fputs ("Uncaught ", stderr);
        write_uncaught_text (c->kind, c->f64, c->b, c->value);
        std::fputc ('\n', stderr);
        std::fflush (stderr);
        // Cleared last, because the report reads the value the cell owns.
        kvr_exc_clear ();
    }

    void kvr_exit_code_note (int32_t code)
    {
        // The last writer wins, and an uncaught report also writes 1 here.
        kvr_exit_code_hint = code;
    }

    int32_t kvr_exit_code_hint_get (void)
    {
        return kvr_exit_code_hint;
    }

} // extern "C"
