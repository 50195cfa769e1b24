// Private helpers shared by the string operation sources.
#ifndef KVR_CORE_STRING_OPS_INTERNAL_H
#define KVR_CORE_STRING_OPS_INTERNAL_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kvr_str.h"
#include "string_internal.h"

// U+FFFD, which stands in for half of a surrogate pair.
inline constexpr char kvr_replacement_utf8[3] = {'\xEF', '\xBF', '\xBD'};

inline const unsigned char* kvr_ops_bytes (const kvr_str* s)
{
    return reinterpret_cast<const unsigned char*> (s->bytes);
}

// A cut piece of text: the empty static, the static of a single ASCII byte,
// or a new string.
inline kvr_str* kvr_str_piece (const char* p, uint64_t n)
{
    if (n == 0)
        return KVR_STR_STATIC (kvr_lit_empty);
    if (n == 1 && static_cast<unsigned char> (p[0]) < 0x80)
        return kvr_str_ascii1 (static_cast<unsigned char> (p[0]));
    return kvr_str_new (p, n);
}

// A script index: NaN counts as 0, then truncation toward zero.
inline double kvr_index_arg (double x)
{
    return std::isnan (x) ? 0.0 : std::trunc (x);
}

// A script index clamped to 0..len16.
inline uint64_t kvr_clamped_index (double x, uint64_t len16)
{
    const double t = kvr_index_arg (x);
    if (t <= 0.0)
        return 0;
    if (t >= static_cast<double> (len16))
        return len16;
    return static_cast<uint64_t> (kvr_f64_trunc_i64 (t));
}

// The string's UTF-16 length, completing its cache entry.
inline uint64_t kvr_len16 (kvr_str* s)
{
    return static_cast<uint64_t> (kvr_f64_trunc_i64 (kvr_str_utf16_len (s)));
}

// Byte length of the character at off, never past the end (unchecked host
// bytes may end inside a sequence).
inline uint64_t kvr_char_len_at (const kvr_str* s, uint64_t off)
{
    const uint64_t n = kvr_utf8_seq_len (static_cast<unsigned char> (s->bytes[off]));
    return n < s->len - off ? n : s->len - off;
}

// The character that a script index (NaN counts as 0, truncated) names: its
// byte offset, and whether the index is its second UTF-16 unit. False when
// the index lies outside the string.
inline bool kvr_char_at_index (kvr_str* s, double index, uint64_t* off, bool* inside)
{
    const double x = kvr_index_arg (index);
    *inside = false;
    if (x < 0.0 || x >= static_cast<double> (s->len))
        return false;
    const auto i = static_cast<uint64_t> (kvr_f64_trunc_i64 (x));
    kvr_sidx_entry* e = kvr_sidx (s);
    if (e->u16_len >= 0 && static_cast<uint64_t> (e->u16_len) == s->len)
    {
        *off = i; // known to be ASCII
        return true;
    }
    *off = kvr_u16_to_byte_c (s, e, i, inside);
    return *off < s->len;
}

// Byte offset of the first occurrence of needle[0, m) in hay[from, n), or n
// when there is none. m > 0. The first byte is found with memchr, then the
// whole needle compared.
inline uint64_t kvr_find_bytes (const unsigned char* hay, uint64_t n, uint64_t from,
                                const unsigned char* needle, uint64_t m)
{
    if (from > n || n - from < m)
        return n;
    const uint64_t last = n - m; // the last possible start
    uint64_t at = from;
    while (at <= last)
    {
        const void* hit = std::memchr (hay + at, needle[0], last - at + 1);
        if (hit == nullptr)
            return n;
        at = static_cast<uint64_t> (static_cast<const unsigned char*> (hit) - hay);
        if (std::memcmp (hay + at, needle, m) == 0)
            return at;
        ++at;
    }
    return n;
}

#endif
