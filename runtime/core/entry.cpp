// The library entry convention: the check at the start of every exported
// entry, the check at its end that no script exception escapes, host callback
// bracketing and slots, the out-value arena that keeps handed-out strings and
// typed arrays alive until the next entry, conversions of host values, and
// the reset registry.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kvr_abi.h"
#include "kvr_assert.h"
#include "kvr_bytes.h"
#include "kvr_error.h"
#include "kvr_str.h"
#include "kvr_value.h"
#include "text_cut.h"
#include "trap_categories.h"

// Keeps the process-wide state behind library calls and the functions that guard it.
// kvr_library_entry runs first in a call: it refuses to run inside a host callback, aborts on a
// poisoned library and can drain the arena. Values going out are parked in that arena, which takes
// over the caller's reference, so the raw pointers given to the host stay good until the next
// drain. kvr_library_check_exc runs last and turns a pending exception into a trap.
// kvr_library_reset and kvr_library_collect drop held state between calls.
extern "C"
{

    kvr_host_fn kvr_library_cb_fns[32];
    void* kvr_library_cb_ctxs[32];
    // Nonzero while host code runs between kvr_library_callback_begin and
    // kvr_library_callback_end; entries refuse to run then.
    uint64_t kvr_library_callback_depth;
    // Borrowed pointer, stored without a copy, so the name must outlive the call.
    const char* kvr_library_entry_symbol;
    // Heap array grown by park; each of the first kvr_library_arena_n entries owns one reference.
    kvr_arena_entry* kvr_library_arena;
    uint64_t kvr_library_arena_n;
    uint64_t kvr_library_arena_cap;
    kvr_reset_fn kvr_library_resets[32];
    uint64_t kvr_library_nresets;

} // extern "C"

namespace
{

// With the 9 bytes of "Uncaught " and the closing newline and NUL, the longest message takes 9 +
// 1013 + 2 = 1024 bytes of g_exit_buf.
constexpr size_t kUncaughtTextMax = 1013;

// Where the exit check builds its message; static so the check allocates
// nothing but an Error's text.
char g_exit_buf[KVR_EXIT_CHECK_MAX];

// Takes over the caller's reference without retaining; kvr_library_arena_reset gives it up later.
// The tag picks the release function used then.
void park (void* value, uint8_t tag)
{
    if (kvr_library_arena_n == kvr_library_arena_cap)
    {
        // Capacity goes 0, 16, 32, 64 and so on. The test below keeps the byte count given to
        // realloc from wrapping.
        const uint64_t ncap = kvr_library_arena_cap == 0 ? 16 : kvr_library_arena_n * 2;
        if (ncap > SIZE_MAX / sizeof (kvr_arena_entry))
            kvr_trap_oom ();
        auto* n =
            static_cast<kvr_arena_entry*> (std::realloc (kvr_library_arena, ncap * sizeof (kvr_arena_entry)));
        // The result sits in a local until it is known to be good, so the arena pointer is never
        // overwritten with null.
        if (n == nullptr)
            kvr_trap_oom ();
        kvr_library_arena = n;
        kvr_library_arena_cap = ncap;
    }
    KVR_ASSERT (kvr_library_arena_n < kvr_library_arena_cap);
    kvr_library_arena[kvr_library_arena_n].value = value;
    kvr_library_arena[kvr_library_arena_n].tag = tag;
    kvr_library_arena_n += 1;
}

void check_slot (uint32_t index)
{
    if (index >= KVR_LIBRARY_CB_SLOTS)
        kvr_trap_internal ("library callback slot out of range");
}

// The pending string, or an Error's message, when the value may be a record
// framed elsewhere.
const kvr_str* framed_candidate (const kvr_exc_cell* cell)
{
    // The returned pointer is borrowed from the cell and may be null; it dies when the cell is
    // cleared.
    if (cell->kind == KVR_EXC_STRING)
        return static_cast<const kvr_str*> (cell->value);
    if (cell->kind == KVR_EXC_OBJECT && cell->value != nullptr && kvr_error_is (cell->value))
        return static_cast<const kvr_error*> (cell->value)->message;
    return nullptr;
}

// Room is kept for the newline and NUL that close the message.
size_t append (size_t at, const char* src, size_t n)
{
    KVR_ASSERT (at + n + 2 <= KVR_EXIT_CHECK_MAX);
    std::memcpy (g_exit_buf + at, src, n);
    return at + n;
}

} // namespace

extern "C"
{

    // The symbol is stored first so that it names this entry if a check below stops the call. The
    // arena is drained last: an entry refused for running inside a callback must not release
    // values parked earlier.
    void kvr_library_entry (int release_arena, const char* entry_symbol)
    {
        kvr_library_entry_symbol = entry_symbol;
        if (kvr_library_callback_depth != 0)
            kvr_library_callback_reentry (entry_symbol);
        if (kvr_library_poisoned != 0)
            std::abort ();
        if (release_arena != 0)
            kvr_library_arena_reset ();
    }

    // Returns only when nothing is pending. Otherwise the text is copied into g_exit_buf, the cell
    // is emptied and the trap is raised, in that order, because the text may live in the value the
    // cell owns.
    void kvr_library_check_exc (void)
    {
        const kvr_exc_cell* cell = kvr_cur;
        if (cell->kind == KVR_EXC_NONE)
            return;
        const kvr_str* framed = framed_candidate (cell);
        // A text that starts with the trap lead byte is passed on as it stands, without the
        // "Uncaught " head. The cast matters because plain char may be signed.
        if (framed != nullptr && framed->len != 0 && static_cast<uint8_t> (framed->bytes[0]) == KVR_TRAP_LEAD)
        {
            const size_t n =
                framed->len < KVR_EXIT_CHECK_MAX ? static_cast<size_t> (framed->len) : KVR_EXIT_CHECK_MAX;
            std::memcpy (g_exit_buf, framed->bytes, n);
            kvr_exc_reset ();
            kvr_trap_len (g_exit_buf, n);
        }

        static const char kHead[] = "Uncaught ";
        size_t at = append (0, kHead, sizeof kHead - 1);
        // Gives the same texts as the uncaught report in exception.cpp, but cut to fit the buffer.
        // A kind with no case leaves just the head.
        switch (cell->kind)
        {
        case KVR_EXC_F64:
        {
            char num[32];
            const size_t n = kvr_f64_to_str (cell->f64, num);
            at = append (at, num, n);
            break;
        }
        case KVR_EXC_BOOL:
            at = cell->b != 0 ? append (at, "true", 4) : append (at, "false", 5);
            break;
        case KVR_EXC_STRING:
        {
            const kvr_str* s = static_cast<const kvr_str*> (cell->value);
            if (s != nullptr)
                at = append (at, s->bytes, kvr_utf8_cut (s->bytes, s->len, kUncaughtTextMax));
            break;
        }
        case KVR_EXC_OBJECT:
            if (cell->value != nullptr && kvr_error_is (cell->value))
            {
                // The text is a new reference, so it is released once its bytes are in the buffer.
                kvr_str* t = kvr_error_to_string (static_cast<kvr_error*> (cell->value));
                at = append (at, t->bytes, kvr_utf8_cut (t->bytes, t->len, kUncaughtTextMax));
                kvr_str_release (t);
            }
            else
            {
                at = append (at, "[object]", 8);
            }
            break;
        case KVR_EXC_REF:
            at = append (at, "[object]", 8);
            break;
        case KVR_EXC_EMPTY:
            at = append (at, "(no exception)", 14);
            break;
        default:
            break;
        }
        // The final length counts the newline but not the NUL.
        g_exit_buf[at++] = '\n';
        g_exit_buf[at] = '\0';
        kvr_exc_reset ();
        // With its length: a NUL inside a thrown string must not cut the text.
        kvr_trap_len (g_exit_buf, at);
    }

    void kvr_library_callback_entry_guard (const char* entry_symbol)
    {
        if (kvr_library_callback_depth != 0)
            kvr_library_callback_reentry (entry_symbol);
    }

    // The depth is zeroed before the trap, so the count is already back at rest if the matching
    // kvr_library_callback_end never runs.
    void kvr_library_callback_reentry (const char* entry_symbol)
    {
        kvr_library_entry_symbol = entry_symbol;
        kvr_library_callback_depth = 0;
        kvr_trap_fmt ("kavric: library entry '%s' invoked from a host callback\n",
                      entry_symbol != nullptr ? entry_symbol : "");
    }

    void kvr_library_callback_begin (void)
    {
        kvr_library_callback_depth += 1;
    }

    void kvr_library_callback_end (void)
    {
        // The test stops an end that follows the zeroing in kvr_library_callback_reentry from
        // wrapping the unsigned count.
        if (kvr_library_callback_depth > 0)
            kvr_library_callback_depth -= 1;
    }

    // A null function empties the slot; kvr_library_cb_require then traps with its caller's
    // message.
    void kvr_library_cb_set (uint32_t index, kvr_host_fn fn, void* context)
    {
        check_slot (index);
        kvr_library_cb_fns[index] = fn;
        kvr_library_cb_ctxs[index] = context;
    }

    kvr_host_fn kvr_library_cb_require (uint32_t index, const char* message)
    {
        check_slot (index);
        kvr_host_fn fn = kvr_library_cb_fns[index];
        if (fn == nullptr)
            kvr_trap (message);
        return fn;
    }

    void* kvr_library_cb_ctx (uint32_t index)
    {
        check_slot (index);
        return kvr_library_cb_ctxs[index];
    }

    // Hands the string's own bytes to the host without a copy. The caller gives up its reference
    // to the arena, and both out pointers must be non-null.
    void kvr_library_str_out (kvr_str* s, const char** data, size_t* length)
    {
        park (s, KVR_ARENA_STR);
        *data = s->bytes;
        *length = static_cast<size_t> (s->len);
    }

    void kvr_library_bytes_out (kvr_bytes* a, void** data, size_t* count)
    {
        park (a, KVR_ARENA_BYTES);
        *data = a->data;
        *count = static_cast<size_t> (a->len);
    }

    void kvr_library_f32_out (kvr_bytes* a, float** data, size_t* count)
    {
        // Checked before parking, so a wrong kind never reaches the arena or the float cast.
        if (a->kind != KVR_BYTES_F32)
            kvr_trap_internal ("f32_out of a typed array that is not f32");
        park (a, KVR_ARENA_BYTES);
        *data = static_cast<float*> (a->data);
        *count = static_cast<size_t> (a->len);
    }

    // Ends the life of every pointer handed out so far. The array itself is kept, so later calls
    // reuse its capacity.
    void kvr_library_arena_reset (void)
    {
        // Counted down from a snapshot so that the arena is empty even if a
        // release were to park (it never does).
        const uint64_t n = kvr_library_arena_n;
        kvr_library_arena_n = 0;
        for (uint64_t i = 0; i < n; ++i)
        {
            // Copied out before the release, since a park during it could move the array.
            const kvr_arena_entry e = kvr_library_arena[i];
            // Any tag other than KVR_ARENA_STR is released as a typed array, so a new tag needs
            // its own branch here.
            if (e.tag == KVR_ARENA_STR)
                kvr_str_release (static_cast<kvr_str*> (e.value));
            else
                kvr_bytes_release (static_cast<kvr_bytes*> (e.value));
        }
    }

    kvr_str* kvr_library_str_in (const uint8_t* data, size_t length)
    {
        // An empty input may come with a null pointer, which is not passed on.
        if (length == 0)
            return kvr_str_new ("", 0);
        return kvr_str_new (data, length);
    }

    kvr_bytes* kvr_library_bytes_in (const uint8_t* data, size_t length, const char* message)
    {
        kvr_bytes* a = kvr_bytes_new (KVR_BYTES_U8, static_cast<double> (length));
        if (a == nullptr)
        {
            // The host gets the caller's message as a trap, so an exception left by the failed
            // allocation is dropped first.
            kvr_exc_clear ();
            kvr_trap (message);
        }
        // memcpy must not be given a null pointer, even for zero bytes.
        if (data != nullptr && length != 0)
            std::memcpy (a->data, data, length);
        return a;
    }

    double kvr_library_i64_in (int64_t v, const char* message)
    {
        // A double holds every integer up to 2^53 - 1 exactly. So 9007199254740991 passes and
        // 9007199254740992 traps, as 2^53 + 1 would round to the same double.
        constexpr int64_t kMax = (int64_t{1} << 53) - 1;
        if (v < -kMax || v > kMax)
            kvr_trap (message);
        return static_cast<double> (v);
    }

    double kvr_library_u64_in (uint64_t v, const char* message)
    {
        if (v >= (uint64_t{1} << 53))
            kvr_trap (message);
        return static_cast<double> (v);
    }

    // Registering a function again does nothing, even when the table is full, because the scan
    // comes before the overflow test.
    void kvr_library_register_reset (kvr_reset_fn fn)
    {
        for (uint64_t i = 0; i < kvr_library_nresets; ++i)
            if (kvr_library_resets[i] == fn)
                return;
        if (kvr_library_nresets == KVR_LIBRARY_RESETS_MAX)
            kvr_trap_internal ("library reset registry overflow");
        kvr_library_resets[kvr_library_nresets++] = fn;
    }

    // Order matters: the pending value, the parked values and the state held by the hooks are let
    // go first, so that the cycle collection at the end can find what only they kept alive. Hooks
    // run in order of registration and stay registered.
    void kvr_library_reset (void)
    {
        kvr_exc_clear ();
        kvr_library_arena_reset ();
        for (uint64_t i = 0; i < kvr_library_nresets; ++i)
            kvr_library_resets[i]();
        kvr_lib_session_cleanup ();
        kvr_collect_cycles ();
    }

    void kvr_library_collect (void)
    {
        // Parked values hold references, so they are dropped before the collector looks for
        // garbage.
        kvr_library_arena_reset ();
        kvr_collect_cycles ();
    }

    double kvr_lib_arg_count (void)
    {
        return 0;
    }

    // The count above is 0, so no index is valid and a call ends the process.
    kvr_str* kvr_lib_arg (double)
    {
        std::abort ();
    }

} // extern "C"
