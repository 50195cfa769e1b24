// split. A non-empty separator cuts at byte matches; an empty one gives one
// element per UTF-16 unit, so a supplementary character becomes two U+FFFD
// elements (neither half can be stored on its own).
#include "kvr_str_ops.h"
#include "string_ops_internal.h"

namespace
{

// Pushes a piece; true once the array has reached the limit.
bool push_piece (kvr_arr* out, kvr_str* piece, uint32_t limit)
{
    kvr_arr_push_ref (out, piece);
    return out->len >= limit;
}

void split_units (const kvr_str* s, kvr_arr* out, uint32_t limit)
{
    uint64_t at = 0;
    while (at < s->len)
    {
        const uint64_t n = kvr_char_len_at (s, at);
        if (n == 4)
        {
            if (push_piece (out, KVR_STR_STATIC (kvr_lit_fffd), limit) ||
                push_piece (out, KVR_STR_STATIC (kvr_lit_fffd), limit))
                return;
        }
        else if (push_piece (out, kvr_str_piece (s->bytes + at, n), limit))
        {
            return;
        }
        at += n;
    }
}

void split_at (const kvr_str* s, const kvr_str* separator, kvr_arr* out, uint32_t limit)
{
    const unsigned char* p = kvr_ops_bytes (s);
    const uint64_t m = separator->len;
    uint64_t at = 0;
    for (;;)
    {
        const uint64_t hit = kvr_find_bytes (p, s->len, at, kvr_ops_bytes (separator), m);
        if (hit == s->len)
            break;
        if (push_piece (out, kvr_str_piece (s->bytes + at, hit - at), limit))
            return;
        at = hit + m;
    }
    push_piece (out, kvr_str_piece (s->bytes + at, s->len - at), limit);
}

} // namespace

extern "C"
{

    kvr_arr* kvr_str_split_limit (kvr_str* s, kvr_str* separator, double limit)
    {
        const uint32_t max = kvr_to_uint32 (limit);
        kvr_arr* out = kvr_arr_new (KVR_ARR_STRING, 0);
        if (max == 0)
            return out;
        if (separator->len == 0)
            split_units (s, out, max);
        else
            split_at (s, separator, out, max);
        return out;
    }

    kvr_arr* kvr_str_split (kvr_str* s, kvr_str* separator)
    {
        return kvr_str_split_limit (s, separator, 4294967295.0);
    }

} // extern "C"
