// UTF-8 bytes to a script string the way the WHATWG Encoding Standard's
// decoder reads them: every maximal invalid subpart becomes one U+FFFD, so
// the result is always well-formed and never holds an encoded surrogate.
#include <cstring>

#include "kvr_bytes.h"
#include "kvr_str.h"
#include "string_internal.h"
#include "trap_categories.h"

namespace
{

// Runs the decoder over the input, handing each output piece to emit.
template <typename Emit> void decode (const uint8_t* p, uint64_t n, Emit emit)
{
    static constexpr uint8_t kFffd[3] = {0xEF, 0xBF, 0xBD};
    uint64_t i = 0;
    while (i < n)
    {
        const uint8_t b = p[i];
        if (b < 0x80)
        {
            emit (p + i, 1);
            ++i;
            continue;
        }
        unsigned need;
        uint8_t lo = 0x80;
        uint8_t hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
        {
            need = 1;
        }
        else if (b >= 0xE0 && b <= 0xEF)
        {
            need = 2;
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        }
        else if (b >= 0xF0 && b <= 0xF4)
        {
            need = 3;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        }
        else
        {
            emit (kFffd, 3); // 80-C1, F5-FF cannot start a sequence
            ++i;
            continue;
        }
        uint64_t j = i + 1;
        bool broken = false;
        for (unsigned seen = 0; seen < need; ++seen, ++j)
        {
            if (j >= n)
            {
                broken = true;
                break;
            }
            const uint8_t c = p[j];
            if (c < (seen == 0 ? lo : 0x80) || c > (seen == 0 ? hi : 0xBF))
            {
                broken = true;
                break;
            }
        }
        if (broken)
        {
            // The bytes so far are one maximal subpart; the offending byte
            // (if any) is read again as a lead.
            emit (kFffd, 3);
            i = j;
            continue;
        }
        emit (p + i, j - i);
        i = j;
    }
}

} // namespace

extern "C"
{

    kvr_str* kvr_bytes_decode_utf8 (const uint8_t* bytes, uint64_t length)
    {
        if (bytes == nullptr && length != 0)
            kvr_trap ("kavric: native callback passed a NULL span with nonzero length\n");
        // Each input byte yields at most three output bytes.
        if (length > (UINT64_MAX - sizeof (kvr_str) - 1) / 3)
            kvr_trap_oom ();
        uint64_t out_len = 0;
        decode (bytes, length, [&] (const uint8_t*, uint64_t k) { out_len += k; });
        if (out_len == 0)
            return KVR_STR_STATIC (kvr_lit_empty);
        if (out_len == 1)
            return kvr_str_ascii1 (bytes[0]);
        kvr_str* s = kvr_str_alloc_raw (out_len, out_len);
        uint64_t at = 0;
        decode (bytes, length,
                [&] (const uint8_t* piece, uint64_t k)
                {
                    std::memcpy (s->bytes + at, piece, k);
                    at += k;
                });
        s->bytes[out_len] = '\0';
        return s;
    }

} // extern "C"
