// slice, substring and charAt. A cut that falls on the second unit of a
// supplementary character cannot keep half of it: that half becomes U+FFFD.
#include <cstring>

#include "kvr_str_ops.h"
#include "string_ops_internal.h"

namespace
{

// A slice bound: relative (negative counts from the end), clamped to 0..len16.
uint64_t relative_index (double x, uint64_t len16)
{
    double t = kvr_index_arg (x);
    if (t < 0.0)
        t += static_cast<double> (len16);
    return kvr_clamped_index (t, len16);
}

// [U+FFFD] + s[from, to) + [U+FFFD].
kvr_str* framed_piece (const kvr_str* s, uint64_t from, uint64_t to, bool lead, bool tail)
{
    if (!lead && !tail)
        return kvr_str_piece (s->bytes + from, to - from);
    const uint64_t n = (to - from) + (lead ? 3 : 0) + (tail ? 3 : 0);
    kvr_str* r = kvr_str_alloc_raw (n, n);
    char* w = r->bytes;
    if (lead)
    {
        std::memcpy (w, kvr_replacement_utf8, 3);
        w += 3;
    }
    std::memcpy (w, s->bytes + from, to - from);
    w += to - from;
    if (tail)
    {
        std::memcpy (w, kvr_replacement_utf8, 3);
        w += 3;
    }
    *w = '\0';
    return r;
}

} // namespace

extern "C"
{

    kvr_str* kvr_str_slice (kvr_str* s, double a, double b)
    {
        const uint64_t len16 = kvr_len16 (s);
        const uint64_t start = relative_index (a, len16);
        const uint64_t end = relative_index (b, len16);
        if (start >= end)
            return KVR_STR_STATIC (kvr_lit_empty);
        kvr_sidx_entry* e = kvr_sidx (s);
        bool start_inside = false;
        bool end_inside = false;
        uint64_t from = kvr_u16_to_byte_c (s, e, start, &start_inside);
        uint64_t to = kvr_u16_to_byte_c (s, e, end, &end_inside);
        if (start_inside)
            from += 4;
        // A four-byte lead cut short by the end (unchecked host bytes) must not
        // turn the range inside out.
        if (from > s->len)
            from = s->len;
        if (to < from)
            to = from;
        return framed_piece (s, from, to, start_inside, end_inside);
    }

    kvr_str* kvr_str_substring (kvr_str* s, double a, double b)
    {
        const uint64_t len16 = kvr_len16 (s);
        const uint64_t x = kvr_clamped_index (a, len16);
        const uint64_t y = kvr_clamped_index (b, len16);
        return kvr_str_slice (s, static_cast<double> (x < y ? x : y), static_cast<double> (x < y ? y : x));
    }

    kvr_str* kvr_str_char_at (kvr_str* s, double index)
    {
        uint64_t off = 0;
        bool inside = false;
        if (!kvr_char_at_index (s, index, &off, &inside))
            return KVR_STR_STATIC (kvr_lit_empty);
        const uint64_t n = kvr_char_len_at (s, off);
        if (n == 4)
            return kvr_str_new (kvr_replacement_utf8, 3); // either half of a pair
        return kvr_str_piece (s->bytes + off, n);
    }

} // extern "C"
