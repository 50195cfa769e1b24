// repeat, padStart and padEnd: text made of whole copies of one string, filled
// by doubling copies. Sizes that cannot be represented trap as out of memory
// before anything is allocated.
#include <cmath>
#include <cstring>

#include "kvr_abi.h"
#include "kvr_str_ops.h"
#include "string_ops_internal.h"
#include "trap_categories.h"

namespace
{

constexpr double kPadLimit = 4611686018427387904.0; // 2^62 units

// count copies of unit[0, n) at dst: one copy, then the filled part copied
// onto its own end until the whole is full.
void fill_copies (char* dst, const char* unit, uint64_t n, uint64_t count)
{
    const uint64_t total = n * count;
    if (total == 0)
        return;
    std::memcpy (dst, unit, n);
    uint64_t filled = n;
    while (filled < total)
    {
        const uint64_t step = filled < total - filled ? filled : total - filled;
        std::memcpy (dst + filled, dst, step);
        filled += step;
    }
}

// The leading characters of filler whose UTF-16 units add up to `units`; a
// supplementary character of which only the first unit fits becomes U+FFFD.
struct PartialFiller
{
    uint64_t bytes;   // taken from the filler's start
    bool replacement; // followed by U+FFFD
};

PartialFiller partial_filler (const kvr_str* filler, uint64_t units)
{
    PartialFiller r{0, false};
    while (units > 0 && r.bytes < filler->len)
    {
        const uint64_t n = kvr_char_len_at (filler, r.bytes);
        const uint64_t u = n == 4 ? 2 : 1;
        if (u > units)
        {
            r.replacement = true;
            break;
        }
        units -= u;
        r.bytes += n;
    }
    return r;
}

uint64_t checked_add (uint64_t a, uint64_t b)
{
    if (a > UINT64_MAX - b)
        kvr_trap_oom ();
    return a + b;
}

uint64_t checked_mul (uint64_t a, uint64_t b)
{
    if (b != 0 && a > UINT64_MAX / b)
        kvr_trap_oom ();
    return a * b;
}

} // namespace

extern "C"
{

    kvr_str* kvr_str_repeat (kvr_str* s, double count)
    {
        const double c = kvr_index_arg (count);
        if (c < 0.0 || c == INFINITY)
            kvr_trap_range ("Invalid count value");
        if (c == 0.0 || s->len == 0)
            return KVR_STR_STATIC (kvr_lit_empty);
        // No length makes a count of 2^63 or more allocatable.
        const auto n = static_cast<uint64_t> (kvr_f64_trunc_i64 (c));
        if (c >= 9223372036854775808.0 || n > (UINT64_MAX - 25) / s->len)
            kvr_trap_oom ();
        const uint64_t total = s->len * n;
        kvr_str* r = kvr_str_alloc_raw (total, total);
        fill_copies (r->bytes, s->bytes, s->len, n);
        r->bytes[total] = '\0';
        return r;
    }

    kvr_str* kvr_pad_impl (kvr_str* s, kvr_str* filler, bool at_start, double max_length)
    {
        const uint64_t len16 = kvr_len16 (s);
        const double want = kvr_index_arg (max_length);
        if (want <= static_cast<double> (len16) || filler->len == 0)
            return static_cast<kvr_str*> (kvr_str_retain_v (s));
        if (want > kPadLimit)
            kvr_trap_oom ();
        const uint64_t fill = static_cast<uint64_t> (kvr_f64_trunc_i64 (want)) - len16;
        const uint64_t units = kvr_len16 (filler);
        if (units == 0)
        {
            return static_cast<kvr_str*> (
                kvr_str_retain_v (s)); // only continuation bytes (unchecked host bytes)
        }
        const uint64_t whole = fill / units;
        const PartialFiller part = partial_filler (filler, fill % units);

        const uint64_t pad_bytes =
            checked_add (checked_mul (whole, filler->len), part.bytes + (part.replacement ? 3 : 0));
        const uint64_t total = checked_add (pad_bytes, s->len);
        if (total > UINT64_MAX - 26)
            kvr_trap_oom ();
        kvr_str* r = kvr_str_alloc_raw (total, total);
        char* w = r->bytes;
        if (!at_start)
        {
            std::memcpy (w, s->bytes, s->len);
            w += s->len;
        }
        fill_copies (w, filler->bytes, filler->len, whole);
        w += whole * filler->len;
        std::memcpy (w, filler->bytes, part.bytes);
        w += part.bytes;
        if (part.replacement)
        {
            std::memcpy (w, kvr_replacement_utf8, 3);
            w += 3;
        }
        if (at_start)
        {
            std::memcpy (w, s->bytes, s->len);
            w += s->len;
        }
        *w = '\0';
        return r;
    }

    kvr_str* kvr_str_pad_start (kvr_str* s, kvr_str* filler, double max_length)
    {
        return kvr_pad_impl (s, filler, true, max_length);
    }

    kvr_str* kvr_str_pad_end (kvr_str* s, kvr_str* filler, double max_length)
    {
        return kvr_pad_impl (s, filler, false, max_length);
    }

} // extern "C"
