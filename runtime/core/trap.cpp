// Fatal traps: the trap functions, the panic sink, and the byte record a trap
// hands to it (0x01, message, 0x1F, code, 0x1F, entry symbol [, 0x1F, hint]).
// Delivery allocates nothing, so a trap raised when memory is exhausted still
// reaches the sink; the process then aborts. The runtime itself prints nothing.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvr_abi.h"
#include "kvr_assert.h"
#include "kvr_str.h"
#include "text_cut.h"
#include "trap_categories.h"

extern "C"
{

    kvr_panic_sink kvr_library_sink;
    void* kvr_library_sink_ctx;
    uint8_t kvr_library_poisoned;

    const kvr_trap_kind kvr_library_trap_kinds[8] = {
        {"Uncaught ", "KV4013"},
        {"kavric: RangeError: ", "KV4014"},
        {"kavric: TypeError: ", "KV4015"},
        {"kavric: SyntaxError: ", "KV4016"},
        {"kavric: out of memory", "KV4017"},
        {"kavric: internal error: ", "KV4018"},
        {"kavric: library callback ", "KV4025"},
        {"kavric: library entry ", "KV4026"},
    };
    const uint64_t kvr_library_trap_kinds_len = 8;

} // extern "C"

namespace
{

constexpr const char kDefaultCode[] = "KV4019";

// Static so that delivery never allocates.
uint8_t g_record[KVR_TRAP_RECORD_MAX];
char g_fmt[KVR_TRAP_FMT_MAX];

const char* code_for (const char* message, size_t length)
{
    if (length == 0)
        return kDefaultCode;
    for (uint64_t i = 0; i < kvr_library_trap_kinds_len; ++i)
    {
        const kvr_trap_kind& k = kvr_library_trap_kinds[i];
        const size_t n = std::strlen (k.prefix);
        if (length >= n && std::memcmp (message, k.prefix, n) == 0)
            return k.code;
    }
    return kDefaultCode;
}

size_t put (uint8_t* dst, size_t at, const char* src, size_t n)
{
    std::memcpy (dst + at, src, n);
    return at + n;
}

// Set once delivery has begun: a check that fails from there on cannot trap.
bool g_delivering;

const kvr_trap_overlay* overlay_for (const char* code)
{
    for (uint64_t i = 0; i < kvr_library_trap_overlays_len; ++i)
    {
        const kvr_trap_overlay& o = kvr_library_trap_overlays[i];
        if (o.code != nullptr && std::strcmp (o.code, code) == 0)
            return &o;
    }
    return nullptr;
}

// Frames a plain message into g_record: lead byte, message (framing bytes
// turned into spaces), code, entry symbol and, when an overlay gives one and
// it fits, a hint. Gives the record's length, never more than the record.
size_t frame_record (const char* message, size_t length)
{
    const char* code = code_for (message, length);
    const char* hint = nullptr;
    if (const kvr_trap_overlay* o = overlay_for (code))
    {
        if (o->message != nullptr)
        {
            message = o->message;
            length = std::strlen (o->message);
        }
        hint = o->hint;
    }
    const char* symbol = kvr_library_entry_symbol != nullptr ? kvr_library_entry_symbol : "";
    const size_t code_len = std::strlen (code);
    size_t symbol_len = std::strlen (symbol);
    // Lead byte, code and two separators always fit; an entry symbol that
    // would not leave room for them is cut.
    const size_t symbol_room = KVR_TRAP_RECORD_MAX - 1 - code_len - 2;
    if (symbol_len > symbol_room)
        symbol_len = symbol_room;
    size_t overhead = code_len + symbol_len + 2;
    size_t hint_len = 0;
    if (hint != nullptr)
    {
        hint_len = std::strlen (hint);
        if (overhead + hint_len + 1 <= KVR_TRAP_RECORD_MAX - 1)
            overhead += hint_len + 1;
        else
            hint = nullptr;
    }
    const size_t room = KVR_TRAP_RECORD_MAX - 1 - overhead;
    const size_t kept = kvr_utf8_cut (message, length, room);
    KVR_ASSERT (kept <= room);

    size_t at = 0;
    g_record[at++] = KVR_TRAP_LEAD;
    for (size_t i = 0; i < kept; ++i)
    {
        uint8_t b = static_cast<uint8_t> (message[i]);
        g_record[at++] = (b == KVR_TRAP_LEAD || b == KVR_TRAP_SEP) ? 0x20 : b;
    }
    g_record[at++] = KVR_TRAP_SEP;
    at = put (g_record, at, code, code_len);
    g_record[at++] = KVR_TRAP_SEP;
    at = put (g_record, at, symbol, symbol_len);
    if (hint != nullptr)
    {
        g_record[at++] = KVR_TRAP_SEP;
        at = put (g_record, at, hint, hint_len);
    }
    KVR_ASSERT (at <= KVR_TRAP_RECORD_MAX);
    return at;
}

// Rows of kvr_library_trap_kinds whose prefixes the category traps write.
constexpr size_t kRangeRow = 1;
constexpr size_t kOutOfMemoryRow = 4;
constexpr size_t kInternalRow = 5;

// A category's message in g_fmt: its row's prefix, the formatted text (none
// for out of memory) and a newline, cut like kvr_trap_fmt's text at 511
// bytes. Gives the length.
size_t category_message (size_t row, const char* format, va_list* ap)
{
    const char* prefix = kvr_library_trap_kinds[row].prefix;
    size_t at = std::strlen (prefix);
    KVR_ASSERT (at < sizeof g_fmt - 1);
    std::memcpy (g_fmt, prefix, at);
    if (format != nullptr)
    {
        const int n = std::vsnprintf (g_fmt + at, sizeof g_fmt - at, format, *ap);
        if (n > 0)
        {
            at +=
                static_cast<size_t> (n) < sizeof g_fmt - at ? static_cast<size_t> (n) : sizeof g_fmt - at - 1;
        }
    }
    if (at < sizeof g_fmt - 1)
        g_fmt[at++] = '\n';
    g_fmt[at] = '\0';
    return at;
}

} // namespace

extern "C"
{

    void kvr_library_set_sink (kvr_panic_sink sink, void* context)
    {
        kvr_library_sink = sink;
        kvr_library_sink_ctx = context;
    }

    void kvr_library_trap_deliver (const char* message, size_t length, uint64_t site)
    {
        g_delivering = true;
        kvr_library_poisoned = 1;
        if (message == nullptr)
            length = 0;
        const uint8_t* record = g_record;
        size_t record_len;
        if (length != 0 && static_cast<uint8_t> (message[0]) == KVR_TRAP_LEAD)
        {
            // Already a record: handed on unchanged, but never longer than a record.
            record = reinterpret_cast<const uint8_t*> (message);
            record_len = length < KVR_TRAP_RECORD_MAX ? length : KVR_TRAP_RECORD_MAX;
        }
        else
        {
            record_len = frame_record (message, length);
        }
        KVR_ASSERT (record_len <= KVR_TRAP_RECORD_MAX);
        // Copied first: the sink may not be replaced while it runs.
        const kvr_panic_sink sink = kvr_library_sink;
        if (sink != nullptr)
            sink (kvr_library_sink_ctx, record, record_len, site);
        std::abort ();
    }

    __attribute__ ((noinline)) void kvr_trap (const char* message)
    {
        const uint64_t site = reinterpret_cast<uint64_t> (__builtin_return_address (0));
        kvr_library_trap_deliver (message, message != nullptr ? std::strlen (message) : 0, site);
    }

    __attribute__ ((noinline)) void kvr_trap_len (const char* message, size_t length)
    {
        const uint64_t site = reinterpret_cast<uint64_t> (__builtin_return_address (0));
        kvr_library_trap_deliver (message, length, site);
    }

    __attribute__ ((noinline)) void kvr_trap_fmt (const char* format, ...)
    {
        const uint64_t site = reinterpret_cast<uint64_t> (__builtin_return_address (0));
        va_list ap;
        va_start (ap, format);
        const int n = std::vsnprintf (g_fmt, sizeof g_fmt, format, ap);
        va_end (ap);
        size_t length = 0;
        if (n > 0)
            length = static_cast<size_t> (n) < sizeof g_fmt ? static_cast<size_t> (n) : sizeof g_fmt - 1;
        kvr_library_trap_deliver (g_fmt, length, site);
    }

    __attribute__ ((noinline)) void kvr_trap_internal (const char* format, ...)
    {
        const uint64_t site = reinterpret_cast<uint64_t> (__builtin_return_address (0));
        va_list ap;
        va_start (ap, format);
        const size_t length = category_message (kInternalRow, format, &ap);
        va_end (ap);
        kvr_library_trap_deliver (g_fmt, length, site);
    }

    __attribute__ ((noinline)) void kvr_trap_range (const char* format, ...)
    {
        const uint64_t site = reinterpret_cast<uint64_t> (__builtin_return_address (0));
        va_list ap;
        va_start (ap, format);
        const size_t length = category_message (kRangeRow, format, &ap);
        va_end (ap);
        kvr_library_trap_deliver (g_fmt, length, site);
    }

    __attribute__ ((noinline)) void kvr_trap_oom (void)
    {
        const uint64_t site = reinterpret_cast<uint64_t> (__builtin_return_address (0));
        kvr_library_trap_deliver (g_fmt, category_message (kOutOfMemoryRow, nullptr, nullptr), site);
    }

    // The out-of-memory trap under the name compiled programs call it by.
    void kvr_arr_oom (void)
    {
        kvr_trap_oom ();
    }

    void kvr_assert_failed (const char* condition, const char* file, int line)
    {
        if (g_delivering)
            std::abort ();
        kvr_trap_internal ("assertion failed: %s (%s:%d)", condition, file, line);
    }

} // extern "C"
