// encodeURI, encodeURIComponent and decodeURIComponent over UTF-8 bytes.
//
// Strings are well-formed UTF-8 without surrogates, so encoding never fails.
// Decoding accepts an escaped byte of 0x80 or more only as the lead of a
// complete, shortest-form, non-surrogate sequence whose continuations are
// escaped too; the output therefore keeps the string invariant.
#include <cstdint>
#include <cstring>

#include "hex_digit.h"
#include "kvr_abi.h"
#include "kvr_error.h"
#include "kvr_uri.h"
#include "trap_categories.h"

namespace
{

constexpr char kHex[] = "0123456789ABCDEF";

// Marks kept by both encoders, and the reserved marks only encodeURI keeps.
constexpr char kMarks[] = "-_.!~*'()";
constexpr char kReserved[] = ";/?:@&=+$,#";

bool in_set (unsigned char c, const char* set, size_t n)
{
    return std::memchr (set, c, n) != nullptr;
}

bool unreserved (unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           in_set (c, kMarks, sizeof kMarks - 1);
}

bool reserved (unsigned char c)
{
    return in_set (c, kReserved, sizeof kReserved - 1);
}

bool kept (unsigned char c, bool keep_reserved)
{
    return unreserved (c) || (keep_reserved && reserved (c));
}

// The byte of the escape "%XY" at p[i] (i <= n), or -1 when there is none.
int escaped_byte (const unsigned char* p, uint64_t n, uint64_t i)
{
    if (n - i < 3 || p[i] != '%')
        return -1;
    const int hi = kvr::hex_digit_value (p[i + 1]);
    const int lo = kvr::hex_digit_value (p[i + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// The continuation count of a lead byte and the range its first
// continuation must lie in; false for a byte that cannot lead.
bool lead_rule (int lead, int* count, int* lo, int* hi)
{
    *lo = 0x80;
    *hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        *count = 1;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        *count = 2;
        if (lead == 0xE0)
            *lo = 0xA0;
        else if (lead == 0xED)
            *hi = 0x9F; // no surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        *count = 3;
        if (lead == 0xF0)
            *lo = 0x90;
        else if (lead == 0xF4)
            *hi = 0x8F; // nothing beyond U+10FFFF
    }
    else
    {
        return false;
    }
    return true;
}

} // namespace

extern "C"
{

    kvr_str* kvr_encode_uri_impl (kvr_str* s, bool keep_reserved)
    {
        const auto* p = reinterpret_cast<const unsigned char*> (s->bytes);
        if (s->len > (UINT64_MAX - 64) / 3)
            kvr_trap_oom (); // the escaped size would not be representable
        uint64_t size = 0;
        for (uint64_t i = 0; i < s->len; ++i)
            size += kept (p[i], keep_reserved) ? 1 : 3;
        if (size == s->len)
            return static_cast<kvr_str*> (kvr_str_retain_v (s));
        kvr_str* out = kvr_str_alloc_raw (size, size);
        char* w = out->bytes;
        for (uint64_t i = 0; i < s->len; ++i)
        {
            const unsigned char c = p[i];
            if (kept (c, keep_reserved))
            {
                *w++ = static_cast<char> (c);
            }
            else
            {
                *w++ = '%';
                *w++ = kHex[c >> 4];
                *w++ = kHex[c & 0xF];
            }
        }
        out->len = size;
        out->bytes[size] = '\0';
        return out;
    }

    kvr_str* kvr_encode_uri (kvr_str* s)
    {
        return kvr_encode_uri_impl (s, true);
    }

    kvr_str* kvr_encode_uri_component (kvr_str* s)
    {
        return kvr_encode_uri_impl (s, false);
    }

    kvr_str* kvr_str_encode_uri_component (kvr_str* s)
    {
        return kvr_encode_uri_impl (s, false);
    }

    kvr_str* kvr_str_decode_uri_component_try (kvr_str* s)
    {
        const auto* p = reinterpret_cast<const unsigned char*> (s->bytes);
        const uint64_t n = s->len;
        kvr_str* out = kvr_str_alloc_raw (n, n);
        auto* w = reinterpret_cast<unsigned char*> (out->bytes);
        uint64_t i = 0;
        while (i < n)
        {
            if (p[i] != '%')
            {
                *w++ = p[i++];
                continue;
            }
            const int lead = escaped_byte (p, n, i);
            if (lead < 0)
            {
                kvr_str_release (out);
                return nullptr;
            }
            i += 3;
            *w++ = static_cast<unsigned char> (lead);
            if (lead < 0x80)
                continue;
            int count = 0;
            int lo = 0;
            int hi = 0;
            if (!lead_rule (lead, &count, &lo, &hi))
            {
                kvr_str_release (out);
                return nullptr;
            }
            for (int k = 0; k < count; ++k)
            {
                const int c = escaped_byte (p, n, i);
                if (c < lo || c > hi)
                {
                    kvr_str_release (out);
                    return nullptr;
                }
                i += 3;
                *w++ = static_cast<unsigned char> (c);
                lo = 0x80;
                hi = 0xBF;
            }
        }
        out->len = static_cast<uint64_t> (w - reinterpret_cast<unsigned char*> (out->bytes));
        out->bytes[out->len] = '\0';
        return out;
    }

    kvr_str* kvr_str_decode_uri_component (kvr_str* s)
    {
        kvr_str* out = kvr_str_decode_uri_component_try (s);
        if (out == nullptr)
        {
            static const char kName[] = "URIError";
            static const char kMessage[] = "URI malformed";
            kvr_throw_error_named (kvr_str_new (kName, sizeof kName - 1),
                                   kvr_str_new (kMessage, sizeof kMessage - 1));
        }
        return out;
    }

} // extern "C"
