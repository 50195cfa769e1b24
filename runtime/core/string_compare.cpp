// String equality and the two orders: byte order (which is code point order)
// and UTF-16 code unit order, the order of the script's relational operators.
// They differ only where a supplementary character meets U+E000..U+FFFF.
#include <cstring>

#include "kvr_str.h"
#include "string_internal.h"

namespace
{

struct Char
{
    uint32_t cp;
    uint64_t len;   // bytes consumed (cut at the end of the string)
    bool four_byte; // the lead announces a four-byte sequence
};

// Sequence length by lead byte: below 0x80 one, C0-DF two, E0-EF three,
// anything else four; a sequence cut by the string's end keeps the bits it has.
Char decode_at (const unsigned char* p, uint64_t left)
{
    static constexpr unsigned char kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    const unsigned char lead = p[0];
    const uint64_t seq = lead < 0x80                     ? 1
                         : (lead >= 0xC0 && lead < 0xE0) ? 2
                         : (lead >= 0xE0 && lead < 0xF0) ? 3
                                                         : 4;
    const uint64_t n = seq > left ? left : seq;
    uint32_t cp = lead & kLeadMask[seq];
    for (uint64_t i = 1; i < n; ++i)
        cp = (cp << 6) | (p[i] & 0x3Fu);
    return {cp, n, seq == 4};
}

uint32_t first_unit (uint32_t cp)
{
    return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10);
}

} // namespace

extern "C"
{

    bool kvr_str_eq (const kvr_str* a, const kvr_str* b)
    {
        if (a == b)
            return true;
        return a->len == b->len && std::memcmp (a->bytes, b->bytes, a->len) == 0;
    }

    int kvr_str_cmp (const kvr_str* a, const kvr_str* b)
    {
        const uint64_t n = a->len < b->len ? a->len : b->len;
        const int c = n == 0 ? 0 : std::memcmp (a->bytes, b->bytes, n);
        if (c != 0)
            return c < 0 ? -1 : 1;
        return a->len < b->len ? -1 : a->len > b->len ? 1 : 0;
    }

    int kvr_str_cmp_u16 (const kvr_str* a, const kvr_str* b)
    {
        const auto* pa = reinterpret_cast<const unsigned char*> (a->bytes);
        const auto* pb = reinterpret_cast<const unsigned char*> (b->bytes);
        uint64_t ia = 0;
        uint64_t ib = 0;
        while (ia < a->len)
        {
            if (ib >= b->len)
                return 1;
            const Char ca = decode_at (pa + ia, a->len - ia);
            const Char cb = decode_at (pb + ib, b->len - ib);
            const uint32_t ua = first_unit (ca.cp);
            const uint32_t ub = first_unit (cb.cp);
            if (ua != ub)
                return ua < ub ? -1 : 1;
            // Same high surrogate: the code points order the low surrogates.
            if (ca.four_byte && cb.four_byte && ca.cp != cb.cp)
                return ca.cp < cb.cp ? -1 : 1;
            ia += ca.len;
            ib += cb.len;
        }
        return ib < b->len ? -1 : 0;
    }

} // extern "C"
