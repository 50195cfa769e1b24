// Shared by the runtime tests that build script strings from test text and
// read them back.
#ifndef TESTS_RUNTIME_STRING_TEST_SUPPORT_H
#define TESTS_RUNTIME_STRING_TEST_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "kvr_str.h"

namespace kvr_test
{

// A new string holding a copy of the text; the caller owns its reference.
inline kvr_str* str (std::string_view text)
{
    return kvr_str_new (text.data (), text.size ());
}

// A uniquely owned string with room to grow to `capacity` bytes.
inline kvr_str* make_with_capacity (std::string_view text, uint64_t capacity)
{
    kvr_str* s = kvr_str_alloc_raw (text.size (), capacity);
    std::memcpy (s->bytes, text.data (), text.size ());
    s->bytes[text.size ()] = '\0';
    return s;
}

// The string's bytes as text; "" for null.
inline std::string text_of (const kvr_str* s)
{
    return s == nullptr ? "" : std::string (s->bytes, s->len);
}

} // namespace kvr_test

#endif
