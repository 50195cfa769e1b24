// Error and DOMException objects: the built-in class descriptors, making and
// throwing Errors, their text form, and their release. Errors are plain heap
// objects, or collector objects once kvr_error_set_traced has been called
// (which must happen before the first Error is made).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kvr_abi.h"
#include "kvr_error.h"
#include "kvr_str.h"
#include "kvr_value.h"
#include "trap_categories.h"

// Builds Error-shaped blocks, fills in their strings and moves them into the exception cell as
// thrown objects. alloc_error picks the memory scheme from kvr_error_traced and sets the
// descriptor, whose id answers type tests and whose release function ends the object's life.
// Release goes through that descriptor, so a DOMException can drop its cause before the shared
// path frees the strings and the block. The throwing functions differ in whether they consume or
// borrow their string arguments, so check each before calling it.
extern "C"
{

    // Indexed by kind: own id, last id of the class's range, release function. Error spans 0 to 4,
    // so a RangeError with id 2 also counts as an Error, while TypeError spans only 1.
    kvr_error_vt kvr_error_vts[5] = {
        {0, 4, kvr_error_reld}, {1, 1, kvr_error_reld}, {2, 2, kvr_error_reld},
        {3, 3, kvr_error_reld}, {4, 4, kvr_domex_reld},
    };

    // Default names by kind. Kind 4 gets "Error" from kvr_error_new; kvr_throw_domex_str sets the
    // name it was given instead.
    const char* const kvr_error_names[5] = {"Error", "TypeError", "RangeError", "SyntaxError", "Error"};

    const kvr_domex_code_row kvr_domex_codes[25] = {
        {"IndexSizeError", 1},
        {"DOMStringSizeError", 2},
        {"HierarchyRequestError", 3},
        {"WrongDocumentError", 4},
        {"InvalidCharacterError", 5},
        {"NoDataAllowedError", 6},
        {"NoModificationAllowedError", 7},
        {"NotFoundError", 8},
        {"NotSupportedError", 9},
        {"InUseAttributeError", 10},
        {"InvalidStateError", 11},
        {"SyntaxError", 12},
        {"InvalidModificationError", 13},
        {"NamespaceError", 14},
        {"InvalidAccessError", 15},
        {"ValidationError", 16},
        {"TypeMismatchError", 17},
        {"SecurityError", 18},
        {"NetworkError", 19},
        {"AbortError", 20},
        {"URLMismatchError", 21},
        {"QuotaExceededError", 22},
        {"TimeoutError", 23},
        {"InvalidNodeTypeError", 24},
        {"DataCloneError", 25},
    };

    // Goes from 0 to 1 once and never back; allocation, retain and release all branch on it.
    uint8_t kvr_error_traced;
    // Run when a DOMException with a cause dies; null means no hook is called.
    kvr_domex_cause_drop_fn kvr_domex_cause_drop;

} // extern "C"

namespace
{

// Untraced Errors now alive (made by the runtime or announced through
// kvr_error_init): switching to traced Errors while one lives would free it
// the wrong way.
uint64_t g_untraced_alive;

kvr_str* cstr (const char* s)
{
    return kvr_str_new (s, std::strlen (s));
}

// Gives back a reference the caller owns and turns null into an empty string.
kvr_str* retained_or_empty (kvr_str* s)
{
    if (s == nullptr)
        return kvr_str_new ("", 0);
    return static_cast<kvr_str*> (kvr_str_retain_v (s));
}

void check_kind (uint32_t kind)
{
    // The kind indexes the descriptor and name tables, so it must be checked before either is
    // read.
    if (kind > KVR_DOM_EXCEPTION)
        kvr_trap_internal ("error kind out of range");
}

// A zero-filled Error-shaped block with count 1 and the kind's descriptor.
void* alloc_error (uint32_t kind, size_t size)
{
    void* obj;
    if (kvr_error_traced != 0)
    {
        // The collector frees through this callback and not through the descriptor, so a
        // DOMException needs its own here too.
        obj = kvr_cyc_alloc (size, kvr_error_trace,
                             kind == KVR_DOM_EXCEPTION ? kvr_domex_gcfree : kvr_error_gcfree);
    }
    else
    {
        obj = std::calloc (1, size);
        if (obj == nullptr)
            kvr_trap_oom ();
    }
    auto* e = static_cast<kvr_error*> (obj);
    // This one reference belongs to the caller.
    e->rc = 1;
    e->vt = &kvr_error_vts[kind];
    if (kvr_error_traced == 0)
        g_untraced_alive += 1;
    kvr_obj_alloc_note (e);
    return e;
}

void throw_error_obj (kvr_error* e)
{
    // The caller's reference moves into the cell, so the caller must not release the Error
    // afterwards.
    kvr_throw_obj (e, kvr_error_retain_v, kvr_error_release_v, kvr_error_trace_arg ());
}

bool str_is (const kvr_str* s, const char* text)
{
    const size_t n = std::strlen (text);
    // Lengths are compared first, which keeps memcmp inside both texts.
    return s != nullptr && s->len == n && std::memcmp (s->bytes, text, n) == 0;
}

inline bool empty (const kvr_str* s)
{
    return s == nullptr || s->len == 0;
}

double legacy_code (const char* name, size_t len)
{
    // Exact match, length and case included: "AbortError" gives 20, "aborterror" gives 0.
    for (const kvr_domex_code_row& row : kvr_domex_codes)
        if (std::strlen (row.name) == len && std::memcmp (row.name, name, len) == 0)
            return row.code;
    return 0;
}

// The code is often null, so this relies on kvr_str_release accepting null. The fields are not
// cleared, so call it just once, right before the block is freed.
void release_strings (kvr_error* e)
{
    kvr_str_release (e->name);
    kvr_str_release (e->message);
    kvr_str_release (e->code);
}

void call_cause_drop (kvr_domex* d)
{
    // Copied first: the hook may be replaced while it runs.
    const kvr_domex_cause_drop_fn hook = kvr_domex_cause_drop;
    if (d->cause != nullptr && hook != nullptr)
        hook (d);
}

} // namespace

extern "C"
{

    // The message is borrowed: the Error takes its own reference and the caller keeps its one. A
    // DOMException gets the larger block, because its release reads the cause field.
    kvr_error* kvr_error_new (uint32_t kind, kvr_str* message)
    {
        check_kind (kind);
        auto* e = static_cast<kvr_error*> (
            alloc_error (kind, kind == KVR_DOM_EXCEPTION ? sizeof (kvr_domex) : sizeof (kvr_error)));
        e->name = cstr (kvr_error_names[kind]);
        e->message = retained_or_empty (message);
        e->code = nullptr;
        return e;
    }

    // For a block allocated elsewhere. Only the name and message are set; the count, descriptor
    // and code are the caller's job. The block is counted here because kvr_error_reld counts it
    // off when it dies.
    void kvr_error_init (void* object, uint32_t kind, kvr_str* message)
    {
        check_kind (kind);
        auto* e = static_cast<kvr_error*> (object);
        if (kvr_error_traced == 0)
            g_untraced_alive += 1;
        e->name = cstr (kvr_error_names[kind]);
        e->message = retained_or_empty (message);
    }

    // Consumes the message. With a count of 1 it goes to 2 in kvr_error_new and back to 1 here,
    // leaving the Error as owner. Control returns normally with the exception pending.
    void kvr_throw_error (uint32_t kind, kvr_str* message)
    {
        kvr_error* e = kvr_error_new (kind, message);
        kvr_str_release (message);
        throw_error_obj (e);
    }

    void kvr_throw_error_msg (uint32_t kind, const char* bytes, size_t length)
    {
        // With length 0 the bytes pointer may be null.
        kvr_throw_error (kind, kvr_str_new (length != 0 ? bytes : "", length));
    }

    void kvr_throw_error_msg_code (uint32_t kind, const char* bytes, size_t length, const char* code)
    {
        kvr_str* message = kvr_str_new (length != 0 ? bytes : "", length);
        kvr_error* e = kvr_error_new (kind, message);
        kvr_str_release (message);
        kvr_error_set_code (e, code);
        throw_error_obj (e);
    }

    // Unlike kvr_throw_error, this borrows both strings and leaves the caller's references alone.
    void kvr_throw_node_coded (kvr_str* code, kvr_str* message, double kind)
    {
        const int64_t k = kvr_f64_trunc_i64 (kind);
        // The range is tested on the 64-bit value, since a plain cast would wrap 4294967297 to 1
        // and pass as a TypeError. UINT32_MAX makes check_kind trap.
        check_kind (k < 0 || k > KVR_DOM_EXCEPTION ? UINT32_MAX : static_cast<uint32_t> (k));
        kvr_error* e = kvr_error_new (static_cast<uint32_t> (k), message);
        if (!empty (code))
            e->code = static_cast<kvr_str*> (kvr_str_retain_v (code));
        throw_error_obj (e);
    }

    // Consumes both strings: they are stored without a retain. A name outside the three tested
    // gets the plain Error descriptor but keeps its text, so "ReferenceError" prints as such and
    // matches only the Error range.
    void kvr_throw_error_named (kvr_str* name, kvr_str* message)
    {
        uint32_t kind = KVR_ERROR;
        if (str_is (name, "TypeError"))
            kind = KVR_TYPE_ERROR;
        else if (str_is (name, "RangeError"))
            kind = KVR_RANGE_ERROR;
        else if (str_is (name, "SyntaxError"))
            kind = KVR_SYNTAX_ERROR;
        auto* e = static_cast<kvr_error*> (alloc_error (kind, sizeof (kvr_error)));
        e->name = name;
        e->message = message != nullptr ? message : kvr_str_new ("", 0);
        e->code = nullptr;
        throw_error_obj (e);
    }

    // Borrows the name; for "x" the message is "x is not defined". Both new strings pass to
    // kvr_throw_error_named, which consumes them, while the pieces are released here.
    void kvr_undef_global_read (kvr_str* name)
    {
        static const char kTail[] = " is not defined";
        // Built on a string of our own: the borrowed name is never appended to.
        kvr_str* head = kvr_str_new ("", 0);
        kvr_str* with_name = kvr_str_concat (head, name);
        kvr_str_release (head);
        kvr_str* tail = kvr_str_new (kTail, sizeof kTail - 1);
        kvr_str* message = kvr_str_concat (with_name, tail);
        kvr_str_release (with_name);
        kvr_str_release (tail);
        kvr_throw_error_named (cstr ("ReferenceError"), message);
    }

    bool kvr_error_is (void* object)
    {
        if (object == nullptr)
            return false;
        const kvr_error_vt* vt = static_cast<kvr_error*> (object)->vt;
        // Reads the descriptor, so the object must carry a descriptor pointer where kvr_error
        // does. Ids outside 0 to 4 give false.
        return vt != nullptr && kvr_error_vts[0].id <= vt->id && vt->id <= kvr_error_vts[0].last;
    }

    // Returns a reference the caller must release. An empty name gives just the message, an empty
    // message without a code just the name, and otherwise the form is "TypeError: bad" or
    // "TypeError [ERR_X]: bad".
    kvr_str* kvr_error_to_string (kvr_error* e)
    {
        const kvr_str* n = e->name;
        const kvr_str* m = e->message;
        const kvr_str* c = e->code;
        if (empty (n))
            return retained_or_empty (e->message);
        // A code shows up in the text only if it starts with "ERR_"; other codes are left out.
        const bool coded = c != nullptr && c->len >= 4 && std::memcmp (c->bytes, "ERR_", 4) == 0;
        if (!coded && empty (m))
            return static_cast<kvr_str*> (kvr_str_retain_v (e->name));
        const uint64_t ml = m != nullptr ? m->len : 0;
        // For "TypeError", "ERR_X" and "bad" this is 9 + 2 + 5 + 3 + 3 = 22 bytes. These sums must
        // match the copies below; the closing NUL goes at index total, outside the counted length.
        const uint64_t total = coded ? n->len + 2 + c->len + 3 + ml : n->len + 2 + ml;
        if (total < n->len || total < ml)
            kvr_trap_oom ();
        kvr_str* out = kvr_str_alloc_raw (total, total);
        char* p = out->bytes;
        std::memcpy (p, n->bytes, n->len);
        p += n->len;
        if (coded)
        {
            std::memcpy (p, " [", 2);
            p += 2;
            std::memcpy (p, c->bytes, c->len);
            p += c->len;
            std::memcpy (p, "]: ", 3);
            p += 3;
        }
        else
        {
            std::memcpy (p, ": ", 2);
            p += 2;
        }
        // The message may be null here, and then its length was taken as 0.
        if (ml != 0)
        {
            std::memcpy (p, m->bytes, ml);
            p += ml;
        }
        *p = '\0';
        return out;
    }

    // Copies the text. The new code is in place before the old one is released, so the Error never
    // points at a dead string. Null clears the code.
    void kvr_error_set_code (kvr_error* e, const char* code)
    {
        kvr_str* old = e->code;
        e->code = code != nullptr ? cstr (code) : nullptr;
        kvr_str_release (old);
    }

    kvr_str* kvr_error_code (kvr_error* e)
    {
        return e->code != nullptr ? static_cast<kvr_str*> (kvr_str_retain_v (e->code)) : nullptr;
    }

    kvr_error* kvr_error_retain (kvr_error* e)
    {
        // Immortal Errors are never counted, here or in kvr_error_release.
        if (e != nullptr && e->rc != KVR_RC_IMMORTAL)
        {
            e->rc += 1;
            // Black marks the object as in use for the cycle collector, since it has just gained a
            // reference.
            if (kvr_error_traced != 0)
                kvr_cyc_hdr (e)->colour = KVR_CYC_BLACK;
        }
        return e;
    }

    void* kvr_error_retain_v (void* e)
    {
        return kvr_error_retain (static_cast<kvr_error*> (e));
    }

    void kvr_error_release (kvr_error* e)
    {
        if (e == nullptr || e->rc == KVR_RC_IMMORTAL)
            return;
        // The count is lowered by the descriptor's function, not here, because a DOMException must
        // act before the last decrement.
        e->vt->release (e);
    }

    void kvr_error_release_v (void* e)
    {
        kvr_error_release (static_cast<kvr_error*> (e));
    }

    void kvr_error_reld (void* obj)
    {
        auto* e = static_cast<kvr_error*> (obj);
        e->rc -= 1;
        const bool traced = kvr_error_traced != 0;
        if (e->rc > 0)
        {
            // A count that falls but stays above zero may leave a dead cycle behind, so the
            // collector is told.
            if (traced)
                kvr_cyc_on_release (e);
            return;
        }
        // The collector hears of the death while the object is still whole.
        if (traced)
            kvr_cyc_on_dead (e);
        release_strings (e);
        kvr_obj_free_note ();
        if (traced)
        {
            kvr_cyc_free (e);
        }
        else
        {
            // The test keeps the unsigned counter from wrapping below zero.
            g_untraced_alive -= g_untraced_alive != 0 ? 1 : 0;
            std::free (e);
        }
    }

    // Reports no children: name, message and code are strings and are not visited.
    void kvr_error_trace (void*, kvr_visit_fn, void*) {}

    kvr_trace_fn kvr_error_trace_arg (void)
    {
        // Null tells the holder of a thrown Error that it is not a collector object.
        return kvr_error_traced != 0 ? kvr_error_trace : nullptr;
    }

    // Called by the collector, so the count is ignored and kvr_cyc_on_dead is not run.
    void kvr_error_gcfree (void* obj)
    {
        auto* e = static_cast<kvr_error*> (obj);
        release_strings (e);
        kvr_obj_free_note ();
        kvr_cyc_free (e);
    }

    void kvr_error_set_traced (void)
    {
        if (kvr_error_traced != 0)
            return;
        // An Error made by calloc has no collector header, yet retain and release would start to
        // use one once the flag is set.
        if (g_untraced_alive != 0)
            kvr_trap_internal ("error tracing switched on while an untraced Error is alive");
        kvr_error_traced = 1;
    }

    // Name and message are still null on return; the caller must fill them in.
    kvr_domex* kvr_domex_alloc (void)
    {
        return static_cast<kvr_domex*> (alloc_error (KVR_DOM_EXCEPTION, sizeof (kvr_domex)));
    }

    void kvr_throw_domex (const char* name, const char* message)
    {
        kvr_throw_domex_str (name, cstr (message != nullptr ? message : ""));
    }

    // Copies the name but consumes the message. The legacy code is looked up once and stored:
    // "AbortError" gets 20, an unlisted name 0.
    void kvr_throw_domex_str (const char* name, kvr_str* message)
    {
        const char* n = name != nullptr ? name : "";
        kvr_domex* d = kvr_domex_alloc ();
        d->name = cstr (n);
        d->message = message != nullptr ? message : kvr_str_new ("", 0);
        d->legacy_code = legacy_code (n, std::strlen (n));
        // Relies on kvr_domex starting with the same fields as kvr_error.
        throw_error_obj (reinterpret_cast<kvr_error*> (d));
    }

    double kvr_domex_code_of (kvr_str* name)
    {
        if (name == nullptr)
            return 0;
        return legacy_code (name->bytes, static_cast<size_t> (name->len));
    }

    double kvr_domex_code (kvr_domex* d)
    {
        return d->legacy_code;
    }

    bool kvr_domex_has_cause (kvr_domex* d)
    {
        return d->has_cause != 0;
    }

    void kvr_domex_install_cause_drop (kvr_domex_cause_drop_fn fn)
    {
        kvr_domex_cause_drop = fn;
    }

    void kvr_domex_reld (void* obj)
    {
        auto* d = static_cast<kvr_domex*> (obj);
        // A count of 1 before the decrement means this is the last reference. The cause has to go
        // now, as kvr_error_reld frees the block.
        if (d->rc == 1)
            call_cause_drop (d);
        kvr_error_reld (d);
    }

    void kvr_domex_gcfree (void* obj)
    {
        // Garbage found by the collector is dying whatever its count says.
        call_cause_drop (static_cast<kvr_domex*> (obj));
        kvr_error_gcfree (obj);
    }

} // extern "C"
