// Buffer operations on byte arrays: equality and order, search, fill, copy,
// byte swapping, string writes, concatenation and typed arrays made from
// number arrays. Every argument check runs before a byte is written.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "../core/text_cut.h"
#include "../core/trap_categories.h"
#include "../core/typed_array_internal.h"
#include "encoding_id.h"
#include "kvr_abi.h"
#include "kvr_buffer.h"
#include "kvr_encoding.h"
#include "kvr_error.h"
#include "range_errors.h"

namespace
{

using kvr_host::data_of;
using kvr_host::Enc;

// The limit for start offsets in compare and fill and for the requested length in concat_len. A
// start past the end of its buffer but within this limit raises no error; it just selects an empty
// range.
constexpr double kMaxOffset = KVR_BYTES_MAX_LEN;

// Callers validate or clamp first. A negative number would turn into a huge index in the
// conversion to unsigned.
uint64_t index_of (double x)
{
    return static_cast<uint64_t> (kvr_f64_trunc_i64 (x));
}

// An optional offset argument: validated when given, else its default.
bool optional_off (uint32_t argc, uint32_t position, const char* name, double* value, double fallback,
                   double max)
{
    // argc counts the optional arguments that were passed and position is 1-based, so argc 2 means
    // positions 1 and 2 hold real values. An omitted one is overwritten with the fallback and
    // never validated.
    if (argc < position)
    {
        *value = fallback;
        return true;
    }
    // A false result means the error has already been raised, so callers return at once with a
    // placeholder.
    return kvr_bytes_validate_off (name, *value, max);
}

// The truncation the copy arguments take before validation (NaN gives 0).
double truncated (double x)
{
    return std::isnan (x) ? 0.0 : std::trunc (x);
}

// The byte a number stands for: truncated, modulo 2^32, low 8 bits.
uint8_t byte_of (double value)
{
    // For example 257 gives 1, and -1 gives 255 because it first becomes 4294967295.
    return static_cast<uint8_t> (kvr_to_uint32 (value) & 0xFFu);
}

// Finds needle in hay and returns its byte index or -1. A negative byte_offset counts back from
// the end: with len 10, -3 starts at 7. With step 2 only even indexes, counted from hay, can
// match.
double search (const uint8_t* hay, uint64_t len, const uint8_t* needle, uint64_t nlen, bool forward,
               double byte_offset, uint64_t step)
{
    const double dlen = static_cast<double> (len);
    // NaN means the whole buffer is searched, so the start is the first byte going forward and the
    // end going backward.
    double off = std::isnan (byte_offset) ? (forward ? 0.0 : dlen) : std::trunc (byte_offset);
    if (off < 0.0)
    {
        off += dlen;
        if (off < 0.0)
        {
            // Still negative after adding the length means before the first byte. A backward
            // search has nothing left to look at, while a forward one begins at 0.
            if (!forward)
                return -1.0;
            off = 0.0;
        }
    }
    // The clamp comes before the conversion, so an infinite or huge offset never reaches index_of.
    const uint64_t at = off >= dlen ? len : index_of (off);
    // An empty needle matches at the clamped start: offset 20 in 10 bytes returns 10.
    if (nlen == 0)
        return static_cast<double> (at);
    // Must come before the subtraction len - nlen below, which would wrap for a longer needle.
    if (nlen > len)
        return -1.0;
    if (forward)
    {
        // For two-byte steps an odd start is rounded up, 3 to 4, so no match before the requested
        // offset is reported.
        for (uint64_t start = step == 2 ? (at + 1) & ~uint64_t{1} : at; start + nlen <= len; start += step)
            if (std::memcmp (hay + start, needle, nlen) == 0)
                return static_cast<double> (start);
        return -1.0;
    }
    // The last place where the whole needle still fits: 10 bytes and a needle of 4 give at most 6.
    // An odd start is then rounded down, as the search moves backward.
    uint64_t start = std::min (at, len - nlen);
    if (step == 2)
        start &= ~uint64_t{1};
    for (;;)
    {
        if (std::memcmp (hay + start, needle, nlen) == 0)
            return static_cast<double> (start);
        // Tested before the subtraction because start is unsigned and would wrap past zero instead
        // of going negative.
        if (start < step)
            return -1.0;
        start -= step;
    }
}

// Fills count bytes at p with the pattern repeated from its first byte. The
// pattern may be a view of the very bytes being filled, so then it is taken
// whole before the first byte changes.
void repeat_pattern (uint8_t* p, uint64_t count, const uint8_t* pattern, uint64_t pattern_length)
{
    // The addresses are compared as integers, since ordering pointers into unrelated objects has
    // no specified result in C++.
    const auto at = reinterpret_cast<uintptr_t> (p);
    const auto from = reinterpret_cast<uintptr_t> (pattern);
    kvr_bytes* own = nullptr;
    // Two half-open ranges overlap when each begins before the other ends. A target of 0 to 8
    // overlaps a pattern at 4 to 6, but not one at 8 to 10.
    if (from < at + count && at < from + pattern_length)
    {
        own = kvr_bytes_from_data (pattern, pattern_length);
        pattern = data_of (own);
    }
    // A pattern longer than the range is cut to count here, and the loop below then has nothing to
    // do.
    uint64_t filled = std::min (count, pattern_length);
    std::memcpy (p, pattern, filled);
    // Each pass copies the part already filled, doubling it: count 10 with a pattern of 3 grows 3,
    // 6, 10. The source is a whole number of patterns, so the repeat stays in phase, and n never
    // exceeds filled, so memcpy's ranges don't overlap. An empty pattern would loop forever, so
    // callers must not pass one.
    while (filled < count)
    {
        const uint64_t n = std::min (filled, count - filled);
        std::memcpy (p + filled, p, n);
        filled += n;
    }
    kvr_bytes_release (own);
}

// A buffer list's elements, or a trap when it holds anything else.
kvr_bytes* list_item (const kvr_arr* list, uint64_t i)
{
    auto* b = static_cast<kvr_bytes*> (list->items[i].ptr);
    // The kind is tested once per element, so an empty list of another kind passes through the
    // callers without a trap.
    if (list->kind != KVR_ARR_BYTES || b == nullptr)
        kvr_trap_internal ("buffer list holds a value that is not a buffer");
    return b;
}

// Copies the list's buffers in order into out until it is full.
void copy_list (const kvr_arr* list, kvr_bytes* out)
{
    uint64_t at = 0;
    // Elements after the point where out is full are not examined. With out of 4 bytes and two
    // buffers of 3, the first gives 3 bytes and the second 1. If the list runs out first, the rest
    // of out is left as it was created.
    for (uint64_t i = 0; i < list->len && at < out->len; ++i)
    {
        const kvr_bytes* b = list_item (list, i);
        const uint64_t n = std::min (b->len, out->len - at);
        // memcpy requires valid pointers even for zero bytes, so an empty piece makes no call.
        if (n != 0)
            std::memcpy (data_of (out) + at, b->data, n);
        at += n;
    }
}

} // namespace

extern "C"
{

    kvr_bytes* kvr_bytes_from_arr (uint32_t kind, kvr_arr* numbers)
    {
        if (numbers->kind != KVR_ARR_F64)
            kvr_trap_internal ("typed array source is not a number array");
        // The length here is a number of elements, not bytes. Element i is stored at byte i *
        // size, so with 4-byte elements the fourth begins at byte 12.
        kvr_bytes* out = kvr_detail::bytes_owner (kind, numbers->len);
        const uint64_t size = kvr_bytes_elem_size (kind);
        for (uint64_t i = 0; i < numbers->len; ++i)
            kvr_detail::store_elem (kind, data_of (out) + i * size, numbers->items[i].f64);
        return out;
    }

    bool kvr_bytes_equals (kvr_bytes* a, kvr_bytes* b)
    {
        // Comparing lengths first keeps memcmp inside both buffers. Two empty buffers are equal
        // without their data pointers being used.
        return a->len == b->len && (a->len == 0 || std::memcmp (a->data, b->data, a->len) == 0);
    }

    // The result gives the order of source relative to target: -1 when source sorts first, 1 when
    // it sorts last, 0 when the ranges match.
    double kvr_bytes_compare (kvr_bytes* source, kvr_bytes* target, uint32_t argc, double target_start,
                              double target_end, double source_start, double source_end)
    {
        const auto tlen = static_cast<double> (target->len);
        const auto slen = static_cast<double> (source->len);
        // The checks short-circuit, so only the first bad argument is reported. Each end is
        // limited to its own buffer's length, which is why only the starts are clamped further
        // down.
        if (!optional_off (argc, 1, "targetStart", &target_start, 0.0, kMaxOffset) ||
            !optional_off (argc, 2, "targetEnd", &target_end, tlen, tlen) ||
            !optional_off (argc, 3, "sourceStart", &source_start, 0.0, kMaxOffset) ||
            !optional_off (argc, 4, "sourceEnd", &source_end, slen, slen))
            return 0.0;
        // Empty or reversed ranges are settled here: an empty range sorts before a non-empty one,
        // and two empty ones are equal.
        if (target_end <= target_start)
            return source_end <= source_start ? 0.0 : 1.0;
        if (source_end <= source_start)
            return -1.0;
        const uint64_t ts = index_of (std::min (target_start, tlen));
        const uint64_t ss = index_of (std::min (source_start, slen));
        const uint64_t te = index_of (target_end);
        const uint64_t se = index_of (source_end);
        const uint64_t tn = te > ts ? te - ts : 0;
        const uint64_t sn = se > ss ? se - ss : 0;
        const uint64_t n = std::min (tn, sn);
        const int c = n == 0 ? 0 : std::memcmp (data_of (source) + ss, data_of (target) + ts, n);
        if (c != 0)
            return c < 0 ? -1.0 : 1.0;
        // The shared prefix matched, so the shorter range sorts first: source 1 2 against target 1
        // 2 3 gives -1.
        return sn < tn ? -1.0 : sn > tn ? 1.0 : 0.0;
    }

    double kvr_bytes_index_of (kvr_bytes* haystack, kvr_bytes* needle, bool forward, double byte_offset,
                               double step)
    {
        // Only a step of exactly 2 asks for two-byte alignment; every other value searches byte by
        // byte.
        return search (data_of (haystack), haystack->len, data_of (needle), needle->len, forward, byte_offset,
                       step == 2.0 ? 2 : 1);
    }

    double kvr_bytes_index_of_num (kvr_bytes* haystack, bool forward, double value, double byte_offset)
    {
        const uint8_t b = byte_of (value);
        return search (data_of (haystack), haystack->len, &b, 1, forward, byte_offset, 1);
    }

    // Returns the same buffer with one more reference, or null after an error. Here argc counts
    // offset as 1 and end as 2; the pattern does not count.
    kvr_bytes* kvr_bytes_fill_core (kvr_bytes* buffer, const uint8_t* pattern, uint64_t pattern_length,
                                    bool from_string, uint32_t argc, double offset, double end)
    {
        // An empty pattern is an error when it came from a buffer, but one that came from a string
        // fills with zeros below.
        if (pattern_length == 0 && !from_string)
        {
            kvr_host::throw_coded (KVR_TYPE_ERROR, "ERR_INVALID_ARG_VALUE",
                                   "The argument 'value' is invalid. Received <Buffer >");
            return nullptr;
        }
        const auto len = static_cast<double> (buffer->len);
        if (!optional_off (argc, 1, "offset", &offset, 0.0, kMaxOffset) ||
            !optional_off (argc, 2, "end", &end, len, len))
            return nullptr;
        // An empty or reversed range writes nothing and still returns the buffer.
        if (end > offset)
        {
            uint8_t* p = data_of (buffer);
            const uint64_t from = index_of (std::min (offset, len));
            const uint64_t to = index_of (end);
            // Lengths 0 and 1 go to memset, which also keeps a zero-length pattern out of
            // repeat_pattern.
            if (pattern_length <= 1)
                std::memset (p + from, pattern_length == 0 ? 0 : pattern[0], to - from);
            else
                repeat_pattern (p + from, to - from, pattern, pattern_length);
        }
        return static_cast<kvr_bytes*> (kvr_bytes_retain_v (buffer));
    }

    kvr_bytes* kvr_bytes_fill (kvr_bytes* buffer, kvr_bytes* value, uint32_t argc, double offset, double end)
    {
        return kvr_bytes_fill_core (buffer, data_of (value), value->len, false, argc, offset, end);
    }

    kvr_bytes* kvr_bytes_fill_num (kvr_bytes* buffer, double value, uint32_t argc, double offset, double end)
    {
        const uint8_t b = byte_of (value);
        return kvr_bytes_fill_core (buffer, &b, 1, false, argc, offset, end);
    }

    kvr_bytes* kvr_bytes_fill_str (kvr_bytes* buffer, kvr_str* value, kvr_str* encoding, uint32_t argc,
                                   double offset, double end)
    {
        kvr_bytes* pattern = kvr_bytes_from_str (value, encoding);
        kvr_bytes* result =
            kvr_bytes_fill_core (buffer, data_of (pattern), pattern->len, true, argc, offset, end);
        // The encoded pattern is a temporary owned here, so it is released on the error path too.
        // The result refers to buffer, not to it.
        kvr_bytes_release (pattern);
        return result;
    }

    double kvr_bytes_copy_into (kvr_bytes* source, kvr_bytes* target, uint32_t argc, double target_start,
                                double source_start, double source_end)
    {
        const auto slen = static_cast<double> (source->len);
        // Truncating before validation lets fractions through: 2.9 becomes 2 and -0.5 becomes
        // zero. An infinity stays infinite and is rejected.
        const double ts = argc >= 1 ? truncated (target_start) : 0.0;
        const double ss = argc >= 2 ? truncated (source_start) : 0.0;
        double se = argc >= 3 ? truncated (source_end) : slen;
        // A maximum of -1 means no upper limit. Only sourceStart must lie within its buffer; a
        // target start past the end copies nothing, and a large source end is clamped.
        if (!kvr_bytes_validate_off ("targetStart", ts, -1.0) ||
            !kvr_bytes_validate_off ("sourceStart", ss, slen) ||
            !kvr_bytes_validate_off ("sourceEnd", se, -1.0))
            return 0.0;
        // Besides ending early, this keeps target->len - t from wrapping below.
        if (ts >= static_cast<double> (target->len))
            return 0.0;
        se = std::min (se, slen);
        if (ss >= se)
            return 0.0;
        const uint64_t t = index_of (ts);
        const uint64_t s = index_of (ss);
        // The smaller of target room and source range: 8 target bytes from 5 leave 3, so a source
        // range of 8 copies 3.
        const uint64_t n = std::min (target->len - t, index_of (se) - s);
        // Source and target may be the same buffer with overlapping ranges, which memcpy does not
        // allow.
        std::memmove (data_of (target) + t, data_of (source) + s, n);
        return static_cast<double> (n);
    }

    kvr_bytes* kvr_bytes_swap (kvr_bytes* buffer, uint32_t width)
    {
        // A bad width traps, while a bad buffer length raises an error the program can see, with
        // the size given in bits: width 4 reports 32.
        if (width != 2 && width != 4 && width != 8)
            kvr_trap_internal ("byte swap width must be 2, 4 or 8");
        if (buffer->len % width != 0)
        {
            kvr_host::throw_coded (KVR_RANGE_ERROR, "ERR_INVALID_BUFFER_SIZE",
                                   "Buffer size must be a multiple of %zu-bits",
                                   static_cast<size_t> (width) * 8);
            return nullptr;
        }
        uint8_t* p = data_of (buffer);
        // Each group is reversed in place, so with width 2 the bytes 1 2 3 4 become 2 1 4 3. The
        // length check above guarantees a full last group.
        for (uint64_t i = 0; i < buffer->len; i += width)
            std::reverse (p + i, p + i + width);
        return static_cast<kvr_bytes*> (kvr_bytes_retain_v (buffer));
    }

    double kvr_bytes_write_str (kvr_bytes* buffer, kvr_str* s, kvr_str* encoding, bool length_given,
                                double offset, double length)
    {
        const auto len = static_cast<double> (buffer->len);
        // An offset equal to the length is accepted and leaves no room, so nothing is written.
        if (!kvr_bytes_validate_off ("offset", offset, len))
            return 0.0;
        uint64_t room = buffer->len - index_of (offset);
        if (length_given)
        {
            // The length is checked against the whole buffer, then cut to the room left: 10 bytes,
            // offset 8 and length 5 leave 2.
            if (!kvr_bytes_validate_off ("length", length, len))
                return 0.0;
            room = std::min (room, index_of (length));
        }
        const Enc enc = kvr_host::enc_of (encoding);
        // The string is encoded in full into a temporary first; only then is it known whether it
        // has to be cut.
        kvr_bytes* bytes = kvr_bytes_from_str (s, encoding);
        uint64_t n = bytes->len;
        if (n > room)
        {
            if (enc == Enc::Utf16le)
            {
                // Rounds down to whole 16-bit units, so a room of 5 writes 4 bytes.
                n = room & ~uint64_t{1};
            }
            else if (enc == Enc::Utf8)
            {
                // A character that would not fit whole is left out.
                n = kvr_utf8_cut (static_cast<const char*> (bytes->data), bytes->len, room);
            }
            else
            {
                n = room;
            }
        }
        if (n != 0)
            std::memcpy (data_of (buffer) + index_of (offset), bytes->data, n);
        kvr_bytes_release (bytes);
        return static_cast<double> (n);
    }

    kvr_bytes* kvr_bytes_concat (kvr_arr* list)
    {
        uint64_t total = 0;
        for (uint64_t i = 0; i < list->len; ++i)
        {
            // The first pass also checks every element, so a bad one traps before the output is
            // created.
            const uint64_t n = list_item (list, i)->len;
            // Written as a subtraction because total + n could itself wrap, and a wrapped total
            // would make the output too small for the list.
            if (n > UINT64_MAX - total)
                kvr_trap_oom ();
            total += n;
        }
        kvr_bytes* out = kvr_detail::bytes_owner (KVR_BYTES_U8, total);
        copy_list (list, out);
        return out;
    }

    kvr_bytes* kvr_bytes_concat_len (kvr_arr* list, double total_length)
    {
        // An empty list returns before total_length is validated, so even a bad length raises no
        // error then.
        if (list->len == 0)
            return kvr_detail::bytes_owner (KVR_BYTES_U8, 0);
        if (!kvr_bytes_validate_off ("length", total_length, kMaxOffset))
            return nullptr;
        // The requested length alone sets the size; copy_list cuts a longer list to fit.
        kvr_bytes* out = kvr_detail::bytes_owner (KVR_BYTES_U8, index_of (total_length));
        copy_list (list, out);
        return out;
    }

} // extern "C"
