// Character-level conversions between script values and strings: the
// character at a UTF-16 index, String.fromCharCode, a boolean's text and the
// well-formedness pair.
//
// A string never holds half of a surrogate pair, which makes isWellFormed
// always true and toWellFormed the identity; fromCharCode turns every lone
// surrogate it is given into U+FFFD.
#include <cmath>
#include <cstdlib>

#include "kvr_abi.h"
#include "kvr_uri.h"
#include "string_internal.h"
#include "string_ops_internal.h"
#include "trap_categories.h"

namespace
{

// Strings built from UTF-16 units all go through kvr_str_from_units, which pulls units by index
// from a reader callback, so number arrays and typed arrays share one loop and differ only in the
// reader. It joins surrogate pairs, encodes each code point with put_utf8 into a scratch buffer,
// then makes the string and frees the buffer.
bool high_surrogate (uint32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool low_surrogate (uint32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Writes code point c (a scalar value) as UTF-8; returns the bytes written.
unsigned put_utf8 (unsigned char* w, uint32_t c)
{
    if (c < 0x80)
    {
        w[0] = static_cast<unsigned char> (c);
        return 1;
    }
    if (c < 0x800)
    {
        w[0] = static_cast<unsigned char> (0xC0 | (c >> 6));
        w[1] = static_cast<unsigned char> (0x80 | (c & 0x3F));
        return 2;
    }
    // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
    if (c < 0x10000)
    {
        w[0] = static_cast<unsigned char> (0xE0 | (c >> 12));
        w[1] = static_cast<unsigned char> (0x80 | ((c >> 6) & 0x3F));
        w[2] = static_cast<unsigned char> (0x80 | (c & 0x3F));
        return 3;
    }
    w[0] = static_cast<unsigned char> (0xF0 | (c >> 18));
    w[1] = static_cast<unsigned char> (0x80 | ((c >> 12) & 0x3F));
    w[2] = static_cast<unsigned char> (0x80 | ((c >> 6) & 0x3F));
    w[3] = static_cast<unsigned char> (0x80 | (c & 0x3F));
    return 4;
}

} // namespace

extern "C"
{

    bool kvr_str_is_well_formed (kvr_str*)
    {
        return true;
    }

    kvr_str* kvr_str_to_well_formed (kvr_str* s)
    {
        return static_cast<kvr_str*> (kvr_str_retain_v (s));
    }

    kvr_str* kvr_bool_to_scrstr (bool b)
    {
        return b ? KVR_STR_STATIC (kvr_lit_true) : KVR_STR_STATIC (kvr_lit_false);
    }

    kvr_str* kvr_str_cp_at (kvr_str* s, double index)
    {
        uint64_t off = 0;
        bool inside = false;
        // The offset it fills in counts bytes, not UTF-16 units, and is used only on success; an
        // index it rejects gives the empty string.
        if (!kvr_char_at_index (s, index, &off, &inside))
            return KVR_STR_STATIC (kvr_lit_empty);
        const auto* p = reinterpret_cast<const unsigned char*> (s->bytes);
        if (p[off] < 0x80)
            return kvr_str_ascii1 (p[off]);
        return kvr_str_new (p + off, kvr_char_len_at (s, off));
    }

    kvr_str* kvr_str_from_units (uint64_t count, kvr_unit_reader read, void* source)
    {
        // Three bytes per unit are enough: a lone unit needs at most three, and a pair needs four
        // for its two units. The extra byte keeps the request nonzero when count is 0, and this
        // test keeps the product from wrapping.
        if (count > (SIZE_MAX - 1) / 3)
            kvr_trap_oom ();
        auto* buf = static_cast<unsigned char*> (std::malloc (static_cast<size_t> (3 * count + 1)));
        if (buf == nullptr)
            kvr_trap_oom ();
        uint64_t n = 0;
        for (uint64_t i = 0; i < count; ++i)
        {
            const uint32_t u = read (source, i);
            uint32_t c = u;
            if (high_surrogate (u) && i + 1 < count)
            {
                // Peeking reads this index twice when the next unit is not a low surrogate, so the
                // reader must give the same answer both times.
                const uint32_t next = read (source, i + 1);
                if (low_surrogate (next))
                {
                    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step over i
                    // happens only here, so an unpaired follower is still handled in its own turn.
                    c = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
                    i += 1;
                }
            }
            // A joined pair is at least 0x10000, so only lone surrogates are replaced: D83D 0041
            // becomes U+FFFD and then A.
            if (high_surrogate (c) || low_surrogate (c))
                c = 0xFFFD;
            n += put_utf8 (buf + n, c);
        }
        kvr_str* s = kvr_str_new (buf, n);
        std::free (buf);
        return s;
    }

    uint16_t kvr_fcc_arr_unit (void* numbers, uint64_t i)
    {
        // The cast keeps the low 16 bits, so a converted value of 65601 yields unit 65.
        return static_cast<uint16_t> (
            kvr_to_uint32 (kvr_arr_get_f64 (static_cast<kvr_arr*> (numbers), static_cast<double> (i))));
    }

    uint16_t kvr_fcc_bytes_unit (void* typed, uint64_t i)
    {
        return static_cast<uint16_t> (
            kvr_to_uint32 (kvr_bytes_get (static_cast<kvr_bytes*> (typed), static_cast<double> (i))));
    }

    kvr_str* kvr_str_from_char_code (kvr_arr* numbers)
    {
        return kvr_str_from_units (numbers->len, kvr_fcc_arr_unit, numbers);
    }

    kvr_str* kvr_str_from_char_code_bytes (kvr_bytes* typed)
    {
        return kvr_str_from_units (typed->len, kvr_fcc_bytes_unit, typed);
    }

} // extern "C"
