// The white space that the trims strip and the text-to-number conversions
// skip, recognised on UTF-8 bytes. U+0085 and U+180E are not in the set.
#ifndef KVR_CORE_WHITE_SPACE_H
#define KVR_CORE_WHITE_SPACE_H

#include <cstdint>

inline bool kvr_is_white_space (uint32_t c)
{
    if (c < 0x80)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Byte length of the white-space character starting at p (n bytes left), or
// 0. Every multi-byte member of the set is two (C2 A0) or three bytes long.
inline uint64_t kvr_white_space_at (const unsigned char* p, uint64_t n)
{
    if (n == 0)
        return 0;
    const unsigned char b = p[0];
    if (b < 0x80)
        return kvr_is_white_space (b) ? 1 : 0;
    if (b == 0xC2)
        return n >= 2 && p[1] == 0xA0 ? 2 : 0;
    if (b < 0xE0 || b >= 0xF0 || n < 3)
        return 0;
    const uint32_t c = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    return kvr_is_white_space (c) ? 3 : 0;
}

// Byte length of the white-space character that ends at p + end, or 0.
inline uint64_t kvr_white_space_before (const unsigned char* p, uint64_t end)
{
    if (end == 0)
        return 0;
    const unsigned char last = p[end - 1];
    if (last < 0x80)
        return kvr_is_white_space (last) ? 1 : 0;
    if (end >= 2 && p[end - 2] == 0xC2 && last == 0xA0)
        return 2;
    return end >= 3 && kvr_white_space_at (p + end - 3, 3) == 3 ? 3 : 0;
}

// The [begin, end) byte range of text[0, n) without its leading white space
// (start) and its trailing white space (end).
struct kvr_trimmed
{
    uint64_t begin;
    uint64_t end;
};

inline kvr_trimmed kvr_trim_range (const unsigned char* p, uint64_t n, bool start, bool end)
{
    kvr_trimmed r{0, n};
    if (start)
        for (uint64_t w; (w = kvr_white_space_at (p + r.begin, r.end - r.begin)) != 0;)
            r.begin += w;
    if (end)
        for (uint64_t w; r.end > r.begin && (w = kvr_white_space_before (p + r.begin, r.end - r.begin)) != 0;)
            r.end -= w;
    return r;
}

#endif
