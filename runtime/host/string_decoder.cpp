// The streaming string decoder: each chunk is decoded together with the
// bytes carried from the last one, and the bytes of a character the chunk
// leaves incomplete are carried on in the state number (count in bits 0-7,
// then up to three bytes), which compiled code keeps between calls.
#include <cstring>

#include "../core/typed_array_internal.h"
#include "encoding_id.h"
#include "kvr_encoding.h"

namespace
{

using kvr_host::data_of;
using kvr_host::Enc;

struct Carried
{
    uint8_t bytes[3];
    uint64_t count;
};

Carried carried_of (uint32_t state)
{
    Carried c{};
    const uint32_t n = state & 0xFFu;
    c.count = n > 3 ? 3 : n;
    for (int i = 0; i < 3; ++i)
        c.bytes[i] = static_cast<uint8_t> (state >> (8 * (i + 1)));
    return c;
}

// The state that carries bytes[0, n) (n <= 3).
uint32_t state_of (const uint8_t* bytes, uint64_t n)
{
    auto state = static_cast<uint32_t> (n);
    for (uint64_t i = 0; i < n; ++i)
        state |= static_cast<uint32_t> (bytes[i]) << (8 * (i + 1));
    return state;
}

kvr_bytes* joined (const uint8_t* a, uint64_t na, const uint8_t* b, uint64_t nb)
{
    kvr_bytes* out = kvr_detail::bytes_owner (KVR_BYTES_U8, na + nb);
    if (na != 0)
        std::memcpy (out->data, a, na);
    if (nb != 0)
        std::memcpy (data_of (out) + na, b, nb);
    return out;
}

// The carried bytes and the chunk are decoded as one run of units, less a
// tail that cannot be decoded yet: an odd last byte, and a high surrogate
// that is the last whole unit (its partner may come with the next chunk).
// So a chunk boundary, wherever it falls, never changes the text.
kvr_str* utf16_step (uint32_t state, kvr_bytes* chunk, uint32_t* next_state)
{
    kvr_bytes* all = kvr_strdec_combined (state, chunk);
    const uint8_t* p = data_of (all);
    const uint64_t n = all->len;
    const uint64_t odd = n % 2;
    const uint64_t whole = n - odd;
    const bool high_last = whole >= 2 && p[whole - 1] >= 0xD8 && p[whole - 1] <= 0xDB;
    const uint64_t keep = odd + (high_last ? 2 : 0);
    *next_state = state_of (p + n - keep, keep);
    kvr_str* text = kvr_bytes_decode_utf16le (p, n - keep);
    kvr_bytes_release (all);
    return text;
}

} // namespace

extern "C"
{

    kvr_bytes* kvr_strdec_combined (uint32_t state, kvr_bytes* chunk)
    {
        const Carried c = carried_of (state);
        return joined (c.bytes, c.count, data_of (chunk), chunk->len);
    }

    kvr_str* kvr_strdec_b64 (const uint8_t* bytes, uint64_t length, bool url, uint32_t* next_state)
    {
        const uint64_t whole = length - length % 3;
        kvr_str* text = kvr_bytes_encode_b64 (bytes, whole, url);
        *next_state = state_of (bytes + whole, length - whole);
        return text;
    }

    uint64_t kvr_strdec_tail (const uint8_t* bytes, uint64_t length)
    {
        if (length == 0)
            return 0;
        const auto continuation = [] (uint8_t b) { return b >= 0x80 && b <= 0xBF; };
        uint64_t lead = length - 1;
        for (int back = 0; continuation (bytes[lead]); ++back)
        {
            if (back == 2 || lead == 0)
                return 0; // three continuation bytes, or no lead at all
            --lead;
        }
        const uint64_t k = length - lead;
        const uint8_t b = bytes[lead];
        if ((b >= 0xC0 && b <= 0xDF && k < 2) || (b >= 0xE0 && b <= 0xEF && k < 3) ||
            (b >= 0xF0 && b <= 0xF7 && k < 4))
            return k;
        return 0;
    }

    kvr_str* kvr_strdec_step (kvr_str* encoding, kvr_bytes* chunk, uint32_t state, uint32_t* next_state)
    {
        const Enc enc = kvr_host::enc_of (encoding);
        switch (enc)
        {
        case Enc::Hex:
        case Enc::Ascii:
        case Enc::Latin1:
            *next_state = 0;
            return kvr_bytes_to_str (chunk, encoding);
        case Enc::Base64:
        case Enc::Base64Url:
        {
            kvr_bytes* all = kvr_strdec_combined (state, chunk);
            kvr_str* text = kvr_strdec_b64 (data_of (all), all->len, enc == Enc::Base64Url, next_state);
            kvr_bytes_release (all);
            return text;
        }
        case Enc::Utf16le:
            return utf16_step (state, chunk, next_state);
        case Enc::Utf8:
            break;
        }
        kvr_bytes* all = kvr_strdec_combined (state, chunk);
        const uint64_t tail = kvr_strdec_tail (data_of (all), all->len);
        const uint64_t body = all->len - tail;
        *next_state = state_of (data_of (all) + body, tail);
        kvr_str* text = kvr_bytes_decode_utf8 (data_of (all), body);
        kvr_bytes_release (all);
        return text;
    }

    kvr_str* kvr_strdec_write (kvr_str* encoding, kvr_bytes* chunk, double state)
    {
        uint32_t next = 0;
        return kvr_strdec_step (encoding, chunk, kvr_to_uint32 (state), &next);
    }

    double kvr_strdec_next (kvr_str* encoding, kvr_bytes* chunk, double state)
    {
        uint32_t next = 0;
        kvr_str_release (kvr_strdec_step (encoding, chunk, kvr_to_uint32 (state), &next));
        return next;
    }

    kvr_str* kvr_strdec_end (kvr_str* encoding, double state)
    {
        const Carried c = carried_of (kvr_to_uint32 (state));
        switch (kvr_host::enc_of (encoding))
        {
        case Enc::Hex:
        case Enc::Ascii:
        case Enc::Latin1:
            return KVR_STR_STATIC (kvr_lit_empty);
        case Enc::Base64:
            return kvr_bytes_encode_b64 (c.bytes, c.count, false);
        case Enc::Base64Url:
            return kvr_bytes_encode_b64 (c.bytes, c.count, true);
        case Enc::Utf16le:
            return kvr_bytes_decode_utf16le (c.bytes, c.count);
        case Enc::Utf8:
            break;
        }
        return kvr_bytes_decode_utf8 (c.bytes, c.count);
    }

} // extern "C"
