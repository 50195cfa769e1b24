// Index and range rules shared by arrays, typed arrays and DataView. Every
// double that becomes an integer here passes through kvr_f64_trunc_i64, so
// NaN, infinities and huge values never reach a cast.
#ifndef KVR_CORE_ARRAY_INTERNAL_H
#define KVR_CORE_ARRAY_INTERNAL_H

#include <cmath>
#include <cstdint>

#include "kvr_str.h"
#include "trap_categories.h"

namespace kvr_detail
{

// An element index: integral with 0 <= index < limit. Stores it on success.
inline bool index_in (double index, uint64_t limit, uint64_t* out)
{
    if (!(index >= 0.0) || index != std::trunc (index))
        return false;                                                 // negative, NaN or fractional
    const auto i = static_cast<uint64_t> (kvr_f64_trunc_i64 (index)); // infinity clamps high
    if (i >= limit)
        return false;
    *out = i;
    return true;
}

// The fault of an element access outside 0 <= index < length: a range trap
// naming what was indexed ("array", "typed array"), the index as number text
// and the length.
[[noreturn]] inline void index_trap (const char* what, double index, uint64_t length)
{
    char text[32];
    kvr_f64_to_str (index, text);
    kvr_trap_range ("%s index %s out of bounds (length %zu)", what, text, static_cast<size_t> (length));
}

// The element index of a read, or the trap.
inline uint64_t element_index (const char* what, double index, uint64_t length)
{
    uint64_t i = 0;
    if (!index_in (index, length, &i))
        index_trap (what, index, length);
    return i;
}

// A start or end argument: NaN is 0, truncated, a negative value counts back
// from the end, then clamped to 0..length.
inline uint64_t range_pos (double x, uint64_t length)
{
    const int64_t len =
        length > static_cast<uint64_t> (INT64_MAX) ? INT64_MAX : static_cast<int64_t> (length);
    int64_t t = kvr_f64_trunc_i64 (x);
    if (t < 0)
        t = t < -len ? 0 : t + len;
    return t > len ? static_cast<uint64_t> (len) : static_cast<uint64_t> (t);
}

// The number of elements between two clamped positions, 0 unless positive.
inline uint64_t range_count (uint64_t start, uint64_t end)
{
    return end > start ? end - start : 0;
}

// A double reduced modulo 2^64 after truncation (NaN and infinities give 0):
// the 64-bit two's-complement pattern of an integer value. fmod is exact, and
// the fold into the int64 range is exact for the multiples of 2^11 that doubles
// of that size are.
inline uint64_t wrap_u64 (double x)
{
    if (!std::isfinite (x))
        return 0;
    constexpr double two64 = 18446744073709551616.0;
    constexpr double two63 = 9223372036854775808.0;
    double t = std::fmod (std::trunc (x), two64);
    if (t >= two63)
        t -= two64;
    else if (t < -two63)
        t += two64;
    return static_cast<uint64_t> (kvr_f64_trunc_i64 (t));
}

} // namespace kvr_detail

#endif
