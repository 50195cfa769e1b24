// Copying a text into a fixed, NUL-terminated record field.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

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
// zero-pads the rest. A cut never splits a UTF-8 sequence: it moves back over
// at most three continuation bytes to the start of the code point.
inline void copyBoundedText (char* dst, std::size_t capacity, const char* src) noexcept
{
    if (capacity == 0)
        return;
    std::size_t n = 0;
    if (src)
    {
        const std::size_t limit = capacity - 1;
        while (n < limit && src[n] != 0)
            ++n;
        if (n == limit && src[n] != 0)
        {
            std::size_t k = n;
            for (int back = 0; back < 3 && k > 0 && (static_cast<unsigned char> (src[k]) & 0xC0) == 0x80;
                 ++back)
                --k;
            if ((static_cast<unsigned char> (src[k]) & 0xC0) != 0x80)
                n = k;
        }
        std::memcpy (dst, src, n);
    }
    std::memset (dst + n, 0, capacity - n);
}

} // namespace tevlo
