// Shared by the buffer, encoding, DataView, descriptor and crypto tests:
// buffers made from test bytes or text, and what a buffer holds.
#ifndef TESTS_RUNTIME_BYTES_TEST_SUPPORT_H
#define TESTS_RUNTIME_BYTES_TEST_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvr_bytes.h"

namespace kvr_test
{

// A new buffer holding a copy of the bytes; the caller owns its reference.
inline kvr_bytes* buffer_of (const std::vector<uint8_t>& bytes)
{
    return kvr_bytes_from_data (bytes.data (), bytes.size ());
}

inline kvr_bytes* buffer_of_text (std::string_view text)
{
    return kvr_bytes_from_data (reinterpret_cast<const uint8_t*> (text.data ()), text.size ());
}

// The bytes a buffer (or a view) holds, from its own offset on.
inline std::vector<uint8_t> bytes_of (const kvr_bytes* buffer)
{
    const auto* p = static_cast<const uint8_t*> (buffer->data);
    return std::vector<uint8_t> (p, p + buffer->len);
}

inline std::string bytes_text (const kvr_bytes* buffer)
{
    return std::string (static_cast<const char*> (buffer->data), buffer->len);
}

struct BytesRelease
{
    void operator() (kvr_bytes* b) const { kvr_bytes_release (b); }
};
using OwnedBytes = std::unique_ptr<kvr_bytes, BytesRelease>;

} // namespace kvr_test

#endif
