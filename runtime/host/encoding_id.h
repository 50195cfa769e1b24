// The encoding a canonical name selects, and the small builders the
// encoding and buffer sources share.
#ifndef KVR_HOST_ENCODING_ID_H
#define KVR_HOST_ENCODING_ID_H

#include <cstdint>
#include <cstring>

#include "kvr_bytes.h"
#include "kvr_str.h"

namespace kvr_host __attribute__ ((visibility ("hidden")))
{

    enum class Enc
    {
        Utf8,
        Hex,
        Ascii,
        Latin1,
        Base64,
        Base64Url,
        Utf16le
    };

    // By byte length and exact bytes; every other name, "utf8" included, is UTF-8.
    inline Enc enc_of (const kvr_str* name)
    {
        const auto is = [name] (const char* text) { return std::memcmp (name->bytes, text, name->len) == 0; };
        switch (name->len)
        {
        case 3:
            return is ("hex") ? Enc::Hex : Enc::Utf8;
        case 5:
            return is ("ascii") ? Enc::Ascii : Enc::Utf8;
        case 6:
            return is ("base64") ? Enc::Base64 : is ("latin1") ? Enc::Latin1 : Enc::Utf8;
        case 7:
            return is ("utf16le") ? Enc::Utf16le : Enc::Utf8;
        case 9:
            return is ("base64url") ? Enc::Base64Url : Enc::Utf8;
        default:
            return Enc::Utf8;
        }
    }

    inline const uint8_t* data_of (const kvr_bytes* b)
    {
        return static_cast<const uint8_t*> (b->data);
    }

    inline uint8_t* data_of (kvr_bytes * b)
    {
        return static_cast<uint8_t*> (b->data);
    }

    // The code point at s[i] of well-formed UTF-8, advancing i past it (a
    // sequence cut by the end takes what is there).
    inline uint32_t next_code_point (const kvr_str* s, uint64_t& i)
    {
        const auto* p = reinterpret_cast<const unsigned char*> (s->bytes);
        const uint32_t lead = p[i];
        const uint64_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? lead : n == 2 ? (lead & 0x1Fu) : n == 3 ? (lead & 0x0Fu) : (lead & 0x07u);
        uint64_t j = i + 1;
        for (; j < i + n && j < s->len; ++j)
            cp = (cp << 6) | (p[j] & 0x3Fu);
        i = j;
        return cp;
    }

    // Calls unit(u) for each UTF-16 code unit of s.
    template <typename Unit> void for_each_unit (const kvr_str* s, Unit unit)
    {
        uint64_t i = 0;
        while (i < s->len)
        {
            const uint32_t cp = next_code_point (s, i);
            if (cp < 0x10000)
            {
                unit (static_cast<uint16_t> (cp));
            }
            else
            {
                unit (static_cast<uint16_t> (0xD800u + ((cp - 0x10000u) >> 10)));
                unit (static_cast<uint16_t> (0xDC00u + (cp & 0x3FFu)));
            }
        }
    }

    // Text of n bytes of well-formed UTF-8: the static for "" or one ASCII
    // character, else a new string.
    inline kvr_str* text_from (const void* bytes, uint64_t n)
    {
        if (n == 0)
            return KVR_STR_STATIC (kvr_lit_empty);
        const auto first = *static_cast<const unsigned char*> (bytes);
        if (n == 1 && first < 0x80)
            return kvr_str_ascii1 (first);
        return kvr_str_new (bytes, n);
    }

    // Builds a string in two passes over the same producer: one counts the
    // bytes it emits, the other writes them, so the block has its exact size.
    template <typename Produce> kvr_str* build_text (Produce produce)
    {
        uint64_t n = 0;
        produce ([&n] (const void*, uint64_t k) { n += k; });
        if (n <= 1)
        {
            unsigned char one = 0;
            produce (
                [&one] (const void* p, uint64_t k)
                {
                    if (k != 0)
                        std::memcpy (&one, p, 1);
                });
            return text_from (&one, n);
        }
        kvr_str* s = kvr_str_alloc_raw (n, n);
        uint64_t at = 0;
        produce (
            [s, &at] (const void* p, uint64_t k)
            {
                std::memcpy (s->bytes + at, p, k);
                at += k;
            });
        s->bytes[n] = '\0';
        return s;
    }

} // namespace kvr_host

#endif
