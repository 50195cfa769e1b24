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
#include "text_cut.h"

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
    {
        return kDefaultCode;
    }
    for (uint64_t i = 0; i < kvr_library_trap_kinds_len; ++i)
    {
        const kvr_trap_kind& k = kvr_library_trap_kinds[i];
        const size_t n = std::strlen (k.prefix);
        if (length >= n && std::memcmp (message, k.prefix, n) == 0)
        {
            return k.code;
        }
    }
    return kDefaultCode;
}

size_t put (uint8_t* dst, size_t at, const char* src, size_t n)
{
    std::memcpy (dst + at, src, n);
    return at + n;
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
        kvr_library_poisoned = 1;
        if (message == nullptr)
        {
            length = 0;
        }
        const uint8_t* record;
        size_t record_len;
        if (length != 0 && static_cast<uint8_t> (message[0]) == KVR_TRAP_LEAD)
        {
            // Already a record: handed on unchanged, but never longer than a record.
            record = reinterpret_cast<const uint8_t*> (message);
            record_len = length < KVR_TRAP_RECORD_MAX ? length : KVR_TRAP_RECORD_MAX;
        }
        else
        {
            const char* code = code_for (message, length);
            const char* hint = nullptr;
            for (uint64_t i = 0; i < kvr_library_trap_overlays_len; ++i)
            {
                const kvr_trap_overlay& o = kvr_library_trap_overlays[i];
                if (o.code != nullptr && std::strcmp (o.code, code) == 0)
                {
                    if (o.message != nullptr)
                    {
                        message = o.message;
                        length = std::strlen (o.message);
                    }
                    hint = o.hint;
                    break;
                }
            }
            const char* symbol = kvr_library_entry_symbol != nullptr ? kvr_library_entry_symbol : "";
            const size_t code_len = std::strlen (code);
            size_t symbol_len = std::strlen (symbol);
            // Lead byte, code and two separators always fit; an entry symbol that
            // would not leave room for them is cut.
            const size_t symbol_room = KVR_TRAP_RECORD_MAX - 1 - code_len - 2;
            if (symbol_len > symbol_room)
            {
                symbol_len = symbol_room;
            }
            size_t overhead = code_len + symbol_len + 2;
            size_t hint_len = 0;
            if (hint != nullptr)
            {
                hint_len = std::strlen (hint);
                if (overhead + hint_len + 1 <= KVR_TRAP_RECORD_MAX - 1)
                {
                    overhead += hint_len + 1;
                }
                else
                {
                    hint = nullptr;
                }
            }
            const size_t room = KVR_TRAP_RECORD_MAX - 1 - overhead;
            const size_t kept = kvr_utf8_cut (message, length, room);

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
            record = g_record;
            record_len = at;
        }
        // Copied first: the sink may not be replaced while it runs.
        const kvr_panic_sink sink = kvr_library_sink;
        if (sink != nullptr)
        {
            sink (kvr_library_sink_ctx, record, record_len, site);
        }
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
        {
            length = static_cast<size_t> (n) < sizeof g_fmt ? static_cast<size_t> (n) : sizeof g_fmt - 1;
        }
        kvr_library_trap_deliver (g_fmt, length, site);
    }

} // extern "C"
