// Fixed-size numbers and 1- to 6-byte integers read from and written to a
// buffer in either byte order. Every check runs before a byte is written.
#include <cmath>
#include <cstring>

#include "encoding_id.h"
#include "kvr_buffer.h"
#include "range_errors.h"

namespace
{

using kvr_host::data_of;

// Moves numbers between a byte buffer and doubles by way of a 64-bit pattern. Reads check the
// offset, gather the bytes with load and then interpret the bits by type; writes check the value
// and offset, form the bits and spread them with store. The variable-length pair also checks the
// byte length first, as the other checks depend on it. A failed check returns 0.0 and leaves the
// buffer untouched, while a successful write returns the offset just after the number.
uint64_t size_of_type (uint32_t type)
{
    static constexpr uint8_t kSizes[8] = {1, 1, 2, 2, 4, 4, 4, 8};
    return type > KVR_BUF_F64 ? 4 : kSizes[type];
}

uint64_t index_of (double offset)
{
    return static_cast<uint64_t> (kvr_f64_trunc_i64 (offset));
}

// Takes the most significant byte first, whichever end it lies at. Bytes 12 34 give 0x1234 in
// big-endian order and 0x3412 in little-endian order.
uint64_t load (const uint8_t* p, uint64_t n, bool little_endian)
{
    uint64_t bits = 0;
    for (uint64_t i = 0; i < n; ++i)
        bits = bits << 8 | p[little_endian ? n - 1 - i : i];
    return bits;
}

// Only the low n bytes of bits are written, so a negative value is cut to size: -2 in two
// little-endian bytes is FE FF.
void store (uint8_t* p, uint64_t n, bool little_endian, uint64_t bits)
{
    for (uint64_t i = 0; i < n; ++i)
        p[little_endian ? i : n - 1 - i] = static_cast<uint8_t> (bits >> (8 * i));
}

// An integer 1 to 6, else the bounds error naming it.
bool byte_length_ok (double byte_length)
{
    // NaN fails the first comparison and infinity the last, so both are reported as errors.
    if (byte_length == std::trunc (byte_length) && byte_length >= 1.0 && byte_length <= 6.0)
        return true;
    kvr_bytes_bounds_error ("byteLength", byte_length, 6.0);
    return false;
}

// The value's two's-complement bits (NaN gives 0); the range check has
// already held it to 48 bits.
uint64_t int_bits (double value)
{
    return static_cast<uint64_t> (kvr_f64_trunc_i64 (value));
}

} // namespace

extern "C"
{

    double kvr_bytes_read_num (kvr_bytes* buffer, uint32_t type, bool little_endian, double offset)
    {
        const uint64_t size = size_of_type (type);
        // The offset is checked before the type, so a bad offset is reported even for an unknown
        // type, which size_of_type counts as 4 bytes.
        if (!kvr_host::offset_checked (buffer, size, offset) || type > KVR_BUF_F64)
            return 0.0;
        const uint64_t bits = load (data_of (buffer) + index_of (offset), size, little_endian);
        switch (type)
        {
        case KVR_BUF_I8:
            // The narrowing cast restores the sign: the byte FF becomes -1.
            return static_cast<int8_t> (bits);
        case KVR_BUF_I16:
            return static_cast<int16_t> (bits);
        case KVR_BUF_I32:
            return static_cast<int32_t> (bits);
        case KVR_BUF_F32:
        {
            const auto b32 = static_cast<uint32_t> (bits);
            float f;
            std::memcpy (&f, &b32, sizeof f);
            return f;
        }
        case KVR_BUF_F64:
        {
            double d;
            std::memcpy (&d, &bits, sizeof d);
            return d;
        }
        default: // u8, u16, u32
            return static_cast<double> (bits);
        }
    }

    double kvr_bytes_write_num (kvr_bytes* buffer, uint32_t type, bool little_endian, double value,
                                double offset)
    {
        const uint64_t size = size_of_type (type);
        uint64_t bits = 0;
        if (type == KVR_BUF_F32 || type == KVR_BUF_F64)
        {
            if (!kvr_host::offset_checked (buffer, size, offset))
                return 0.0;
            if (type == KVR_BUF_F32)
            {
                const auto f = static_cast<float> (value);
                uint32_t b32;
                std::memcpy (&b32, &f, sizeof b32);
                bits = b32;
            }
            else
            {
                std::memcpy (&bits, &value, sizeof bits);
            }
        }
        else
        {
            const bool is_signed = type == KVR_BUF_I8 || type == KVR_BUF_I16 || type == KVR_BUF_I32;
            // One call covers both the value's range and the offset, so the conversion below sees
            // only a value that fits.
            if (!kvr_bytes_check_int (buffer, static_cast<uint32_t> (size), is_signed, value, offset))
                return 0.0;
            bits = int_bits (value);
        }
        store (data_of (buffer) + index_of (offset), size, little_endian, bits);
        return offset + static_cast<double> (size);
    }

    double kvr_bytes_read_var (kvr_bytes* buffer, bool is_signed, bool little_endian, double offset,
                               double byte_length)
    {
        if (!byte_length_ok (byte_length))
            return 0.0;
        const uint64_t n = index_of (byte_length);
        if (!kvr_host::offset_checked (buffer, n, offset))
            return 0.0;
        const uint64_t bits = load (data_of (buffer) + index_of (offset), n, little_endian);
        const auto v = static_cast<double> (bits);
        // A set top bit means a negative number, so 2 to the power 8n is taken off. The bytes FF
        // FF FE read big-endian are 16777214, and less 16777216 that is -2. Six bytes stay below
        // 2^53, so the double is exact.
        if (is_signed && (bits >> (8 * n - 1)) != 0)
            return v - std::ldexp (1.0, static_cast<int> (8 * n));
        return v;
    }

    double kvr_bytes_write_var (kvr_bytes* buffer, bool is_signed, bool little_endian, double value,
                                double offset, double byte_length)
    {
        if (!byte_length_ok (byte_length))
            return 0.0;
        const uint64_t n = index_of (byte_length);
        if (!kvr_bytes_check_int (buffer, static_cast<uint32_t> (n), is_signed, value, offset))
            return 0.0;
        store (data_of (buffer) + index_of (offset), n, little_endian, int_bits (value));
        return offset + byte_length;
    }

} // extern "C"
