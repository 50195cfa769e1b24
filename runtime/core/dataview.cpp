// DataView: a byte view over the whole storage behind a typed array (its
// root), with reads and writes of 1- to 8-byte numbers in either byte order.
#include <cmath>
#include <cstring>

#include "array_internal.h"
#include "kvr_bytes.h"
#include "kvr_error.h"
#include "typed_array_internal.h"

namespace
{

constexpr uint64_t kMaxOffset = UINT64_C (9007199254740991);

// Sizes of the typed accesses; every type above 6 is 8 bytes wide.
uint64_t access_size (uint32_t type)
{
    static const uint8_t sizes[7] = {1, 1, 2, 2, 4, 4, 4};
    return type < 7 ? sizes[type] : 8;
}

// NaN is 0, otherwise truncated (kept as a double for the range tests).
double trunc_arg (double x)
{
    return std::isnan (x) ? 0.0 : std::trunc (x);
}

// The byte position of an access of `size` bytes at `offset`, or false
// after throwing the bounds error.
bool access_at (const kvr_bytes* view, double offset, uint64_t size, uint64_t* at)
{
    const double t = trunc_arg (offset);
    if (t < 0.0 || t > static_cast<double> (kMaxOffset) || size > view->len ||
        static_cast<uint64_t> (kvr_f64_trunc_i64 (t)) > view->len - size)
    {
        kvr_throw_error_msg (KVR_RANGE_ERROR, "Offset is outside the bounds of the DataView", 44);
        return false;
    }
    *at = static_cast<uint64_t> (kvr_f64_trunc_i64 (t));
    return true;
}

template <typename T, typename U> T bit_cast_as (U u)
{
    static_assert (sizeof (T) == sizeof (U));
    T t;
    std::memcpy (&t, &u, sizeof t);
    return t;
}

// The bits a write of `value` stores, or false when the type stores none.
bool bits_for (uint32_t type, double value, uint64_t* bits)
{
    if (type <= KVR_DV_I32)
    {
        *bits = kvr_to_uint32 (value);
    }
    else if (type == KVR_DV_F32)
    {
        *bits = bit_cast_as<uint32_t> (static_cast<float> (value));
    }
    else if (type == KVR_DV_F64)
    {
        *bits = bit_cast_as<uint64_t> (value);
    }
    else if (type == KVR_DV_U64 || type == KVR_DV_I64)
    {
        // The 64-bit pattern that the matching read gives back.
        *bits = kvr_detail::wrap_u64 (value);
    }
    else
    {
        return false;
    }
    return true;
}

double from_bits (uint32_t type, uint64_t raw)
{
    switch (type)
    {
    case KVR_DV_U8:
    case KVR_DV_U16:
    case KVR_DV_U32:
        return static_cast<double> (raw);
    case KVR_DV_I8:
        return static_cast<int8_t> (raw);
    case KVR_DV_I16:
        return static_cast<int16_t> (raw);
    case KVR_DV_I32:
        return static_cast<int32_t> (raw);
    case KVR_DV_F32:
        return bit_cast_as<float> (static_cast<uint32_t> (raw));
    case KVR_DV_F64:
        return bit_cast_as<double> (raw);
    case KVR_DV_U64:
        return static_cast<double> (raw);
    case KVR_DV_I64:
        return static_cast<double> (static_cast<int64_t> (raw));
    default:
        return 0.0;
    }
}

} // namespace

extern "C"
{

    kvr_bytes* kvr_dataview_new (kvr_bytes* buffer, bool has_length, double offset, double length)
    {
        kvr_bytes* root = buffer->root != nullptr ? buffer->root : buffer;
        const uint64_t byte_len = root->len * kvr_bytes_elem_size (root->kind);
        const double off = trunc_arg (offset);
        if (!(off >= 0.0 && off <= static_cast<double> (kMaxOffset)) ||
            static_cast<uint64_t> (kvr_f64_trunc_i64 (off)) > byte_len)
        {
            kvr_detail::throw_range ("Start offset ", off, " is outside the bounds of the buffer");
            return nullptr;
        }
        const auto start = static_cast<uint64_t> (kvr_f64_trunc_i64 (off));
        uint64_t count = byte_len - start;
        if (has_length)
        {
            const double len = trunc_arg (length);
            if (!(len >= 0.0 && len <= static_cast<double> (kMaxOffset)) ||
                static_cast<uint64_t> (kvr_f64_trunc_i64 (len)) > byte_len - start)
            {
                kvr_detail::throw_range ("Invalid DataView length ", len, "");
                return nullptr;
            }
            count = static_cast<uint64_t> (kvr_f64_trunc_i64 (len));
        }
        return kvr_detail::bytes_view (root, KVR_BYTES_U8, static_cast<uint8_t*> (root->data) + start, count);
    }

    double kvr_dataview_get (kvr_bytes* view, uint32_t type, int little_endian, double offset)
    {
        const uint64_t size = access_size (type);
        uint64_t at = 0;
        if (!access_at (view, offset, size, &at))
            return 0.0;
        const uint8_t* p = static_cast<const uint8_t*> (view->data) + at;
        uint64_t raw = 0;
        for (uint64_t i = 0; i < size; ++i)
        {
            const uint64_t b = little_endian != 0 ? p[size - 1 - i] : p[i];
            raw = (raw << 8) | b;
        }
        return from_bits (type, raw);
    }

    void kvr_dataview_set (kvr_bytes* view, uint32_t type, int little_endian, double offset, double value)
    {
        const uint64_t size = access_size (type);
        uint64_t at = 0;
        if (!access_at (view, offset, size, &at))
            return;
        uint64_t bits = 0;
        if (!bits_for (type, value, &bits))
            return;
        uint8_t* p = static_cast<uint8_t*> (view->data) + at;
        for (uint64_t i = 0; i < size; ++i)
        {
            const auto b = static_cast<uint8_t> (bits >> (8 * i)); // least significant first
            p[little_endian != 0 ? i : size - 1 - i] = b;
        }
    }

} // extern "C"
