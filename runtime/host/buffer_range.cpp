// The range checks behind the buffer operations and their error texts,
// every received value written as its "Received" number text.
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "../core/text_cut.h"
#include "kvr_buffer.h"
#include "kvr_error.h"
#include "range_errors.h"

namespace
{

constexpr char kOutOfRange[] = "ERR_OUT_OF_RANGE";

bool integral (double x)
{
    return x == std::trunc (x);
} // NaN is not; infinities are

} // namespace

namespace kvr_host
{

// Builds the message in a fixed buffer, cuts it and raises the error with its code. Control comes
// back afterwards, so callers must return a placeholder themselves.
void throw_coded (uint32_t kind, const char* code, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start (args, format);
    const int written = std::vsnprintf (text, sizeof text, format, args);
    va_end (args);
    // vsnprintf returns the length the full text would have had, or a negative number on failure.
    // A text of 600 bytes is therefore counted as the 511 that fit, and a failed one as empty.
    const uint64_t full = written < 0                                 ? 0
                          : written >= static_cast<int> (sizeof text) ? sizeof text - 1
                                                                      : static_cast<uint64_t> (written);
    // The message is limited to 159 bytes, cut by the UTF-8 helper rather than at a fixed byte.
    kvr_throw_error_msg_code (kind, text, kvr_utf8_cut (text, full, 159), code);
}

bool offset_in (const kvr_bytes* buffer, uint64_t size, double offset)
{
    // The limit is computed in double so that it can go negative: a 4-byte access to 2 bytes gives
    // -2 and no offset passes, where unsigned arithmetic would wrap. With 8 bytes, offsets 0 to 4
    // pass. Infinities count as integral but fail the range tests.
    return integral (offset) && offset >= 0.0 &&
           offset <= static_cast<double> (buffer->len) - static_cast<double> (size);
}

bool offset_checked (const kvr_bytes* buffer, uint64_t size, double offset)
{
    if (offset_in (buffer, size, offset))
        return true;
    // The null name makes the error speak of "offset" with a lower bound of 0.
    kvr_bytes_bounds_error (nullptr, offset, static_cast<double> (buffer->len) - static_cast<double> (size));
    return false;
}

} // namespace kvr_host

extern "C"
{

    // Accepts finite whole numbers from 0 to max, and a negative max removes the upper limit.
    // Otherwise it raises a range error and returns false.
    bool kvr_bytes_validate_off (const char* name, double value, double max)
    {
        // Infinity has to be excluded separately because integral accepts it. It is then reported
        // as not being an integer, like NaN and fractions.
        const bool finite_integer = std::isfinite (value) && integral (value);
        if (finite_integer && value >= 0.0 && (max < 0.0 || value <= max))
            return true;
        char received[KVR_NUM_RECEIVED_BUF];
        kvr_num_received (received, value);
        if (!finite_integer)
        {
            kvr_host::throw_coded (KVR_RANGE_ERROR, kOutOfRange,
                                   "The value of \"%s\" is out of range. It must be an integer. Received %s",
                                   name, received);
        }
        else if (max < 0.0)
        {
            kvr_host::throw_coded (KVR_RANGE_ERROR, kOutOfRange,
                                   "The value of \"%s\" is out of range. It must be >= 0. Received %s", name,
                                   received);
        }
        else
        {
            char limit[KVR_F64_STR_BUF];
            kvr_f64_to_str (max, limit);
            kvr_host::throw_coded (
                KVR_RANGE_ERROR, kOutOfRange,
                "The value of \"%s\" is out of range. It must be >= 0 && <= %s. Received %s", name, limit,
                received);
        }
        return false;
    }

    // Only chooses and raises the error; the caller has already found the value bad. Unlike the
    // check above, an infinity gets past the integer test here and is reported against the bounds.
    void kvr_bytes_bounds_error (const char* name, double value, double limit)
    {
        char received[KVR_NUM_RECEIVED_BUF];
        kvr_num_received (received, value);
        if (!integral (value))
        {
            kvr_host::throw_coded (KVR_RANGE_ERROR, kOutOfRange,
                                   "The value of \"%s\" is out of range. It must be an integer. Received %s",
                                   name != nullptr ? name : "offset", received);
            return;
        }
        // A negative limit means the access is wider than the buffer, so no offset could be valid
        // and no range is named.
        if (limit < 0.0)
        {
            kvr_host::throw_coded (KVR_RANGE_ERROR, "ERR_BUFFER_OUT_OF_BOUNDS",
                                   "Attempt to access memory outside buffer bounds");
            return;
        }
        char bound[KVR_F64_STR_BUF];
        kvr_f64_to_str (limit, bound);
        // A given name also changes the lower bound in the text from 0 to 1.
        kvr_host::throw_coded (KVR_RANGE_ERROR, kOutOfRange,
                               "The value of \"%s\" is out of range. It must be >= %d and <= %s. Received %s",
                               name != nullptr ? name : "offset", name != nullptr ? 1 : 0, bound, received);
    }

    // Checks the value before the offset, so when both are bad the value is the one reported.
    bool kvr_bytes_check_int (kvr_bytes* buffer, uint32_t size, bool is_signed, double value, double offset)
    {
        const int bits = 8 * static_cast<int> (size);
        // Two bytes give 16 bits: -32768 to 32767 signed, 0 to 65535 unsigned.
        const double lo = is_signed ? -std::ldexp (1.0, bits - 1) : 0.0;
        const double hi = is_signed ? std::ldexp (1.0, bits - 1) - 1.0 : std::ldexp (1.0, bits) - 1.0;
        if (value < lo || value > hi) // NaN passes
        {
            char received[KVR_NUM_RECEIVED_BUF];
            kvr_num_received (received, value);
            // Up to 4 bytes the limits are written out as numbers. Wider ones appear as powers of
            // two, so 6 signed bytes give -(2 ** 47) and 2 ** 47.
            if (size <= 4)
            {
                char lo_text[KVR_F64_STR_BUF];
                char hi_text[KVR_F64_STR_BUF];
                kvr_f64_to_str (lo, lo_text);
                kvr_f64_to_str (hi, hi_text);
                kvr_host::throw_coded (
                    KVR_RANGE_ERROR, kOutOfRange,
                    "The value of \"value\" is out of range. It must be >= %s and <= %s. Received %s",
                    lo_text, hi_text, received);
            }
            else if (is_signed)
            {
                kvr_host::throw_coded (
                    KVR_RANGE_ERROR, kOutOfRange,
                    "The value of \"value\" is out of range. It must be >= -(2 ** %zu) and < 2 ** %zu. "
                    "Received %s",
                    static_cast<size_t> (bits - 1), static_cast<size_t> (bits - 1), received);
            }
            else
            {
                kvr_host::throw_coded (
                    KVR_RANGE_ERROR, kOutOfRange,
                    "The value of \"value\" is out of range. It must be >= 0 and < 2 ** %zu. Received %s",
                    static_cast<size_t> (bits), received);
            }
            return false;
        }
        // Reached for NaN as well, because both comparisons above are false for it.
        return kvr_host::offset_checked (buffer, size, offset);
    }

} // extern "C"
