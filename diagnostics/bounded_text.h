// Copying a text into a fixed, NUL-terminated record field.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "formats/utf8_text.h"

namespace tevlo
{

// Length of `s` inside a field of `capacity` bytes: up to its first NUL, never
// past the field (a record image from outside may lack the terminator).
inline std::size_t boundedTextLength (const char* s, std::size_t capacity) noexcept
{
    const void* nul = std::memchr (s, 0, capacity);
    return nul ? static_cast<std::size_t> (static_cast<const char*> (nul) - s) : capacity;
}

// The text of a fixed field, never past its end.
template <std::size_t N> std::string_view boundedText (const char (&field)[N]) noexcept
{
    return std::string_view (field, boundedTextLength (field, N));
}

// Copies at most capacity - 1 bytes of `src` (null: empty) into `dst` and
// zero-pads the rest. A cut never splits a UTF-8 sequence.
inline void copyBoundedText (char* dst, std::size_t capacity, const char* src) noexcept
{
    if (capacity == 0)
        return;
    std::size_t n = 0;
    if (src)
    {
        // One byte past the limit tells the cut whether the limit splits a code point.
        const std::size_t limit = capacity - 1;
        n = utf8CutLength (std::string_view (src, ::strnlen (src, limit + 1)), limit);
        std::memcpy (dst, src, n);
    }
    std::memset (dst + n, 0, capacity - n);
}

} // namespace tevlo
