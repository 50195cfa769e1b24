// indexOf, lastIndexOf, includes, startsWith and endsWith. Searches compare
// bytes: a search text that is valid UTF-8 can only match at character
// starts, so only the match positions go through the UTF-16 index cache.
#include <cstring>

#include "kvr_str_ops.h"
#include "string_ops_internal.h"

extern "C"
{

    double kvr_str_index_of (kvr_str* s, kvr_str* search, double position)
    {
        const uint64_t pos = kvr_clamped_index (position, kvr_len16 (s));
        if (search->len == 0)
            return static_cast<double> (pos);
        kvr_sidx_entry* e = kvr_sidx (s);
        bool inside = false;
        uint64_t from = kvr_u16_to_byte_c (s, e, pos, &inside);
        if (inside)
            from += 4; // the second unit of a pair: the search starts after it
        const uint64_t at =
            kvr_find_bytes (kvr_ops_bytes (s), s->len, from, kvr_ops_bytes (search), search->len);
        if (at == s->len)
            return -1.0;
        return static_cast<double> (kvr_byte_to_u16_c (s, kvr_sidx (s), at));
    }

    double kvr_str_last_index_of (kvr_str* s, kvr_str* search)
    {
        const uint64_t n = s->len;
        const uint64_t m = search->len;
        if (m > n)
            return -1.0;
        const unsigned char* p = kvr_ops_bytes (s);
        const unsigned char* q = kvr_ops_bytes (search);
        for (uint64_t at = n - m + 1; at-- > 0;)
            if ((m == 0 || p[at] == q[0]) && std::memcmp (p + at, q, m) == 0)
                return static_cast<double> (kvr_byte_to_u16_c (s, kvr_sidx (s), at));
        return -1.0;
    }

    bool kvr_str_includes (kvr_str* s, kvr_str* search)
    {
        if (search->len == 0)
            return true;
        return kvr_find_bytes (kvr_ops_bytes (s), s->len, 0, kvr_ops_bytes (search), search->len) != s->len;
    }

    bool kvr_str_starts_with (kvr_str* s, kvr_str* search)
    {
        return search->len <= s->len && std::memcmp (s->bytes, search->bytes, search->len) == 0;
    }

    bool kvr_str_ends_with (kvr_str* s, kvr_str* search)
    {
        return search->len <= s->len &&
               std::memcmp (s->bytes + (s->len - search->len), search->bytes, search->len) == 0;
    }

} // extern "C"
