// The shell's UTF-8 rules: whether a text is well-formed, and where a cut to a
// byte limit may fall. Header-only, so that every shell folder can use the one
// rule without a link dependency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tevlo
{

// Callers say whether a NUL byte is text: a path or a name handed to the C
// library ends at one, a JSON text for the page does not.
enum class Utf8Nul
{
    allowed,
    refused,
};

// The length of the well-formed sequence that starts at `p` (1 for any ASCII
// byte, NUL included; 2 to 4 for a shortest-form code point up to U+10FFFF
// that is not a surrogate), or 0 for a stray, truncated or overlong one.
inline std::size_t utf8SequenceLength (const unsigned char* p, const unsigned char* end) noexcept
{
    if (p >= end)
        return 0;
    const unsigned lead = *p;
    if (lead < 0x80)
        return 1;
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    std::uint32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        extra = 1, cp = lead & 0x1Fu, smallest = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        extra = 2, cp = lead & 0x0Fu, smallest = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        extra = 3, cp = lead & 0x07u, smallest = 0x10000;
    else
        return 0;
    if (static_cast<std::size_t> (end - p) <= extra)
        return 0;
    for (std::size_t k = 1; k <= extra; ++k)
    {
        if ((p[k] & 0xC0u) != 0x80u)
            return 0;
        cp = (cp << 6) | (p[k] & 0x3Fu);
    }
    if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return extra + 1;
}

// Well-formed UTF-8 throughout, with NUL bytes as the caller chooses.
inline bool isUtf8 (std::string_view text, Utf8Nul nul) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (text.data ());
    const auto* end = p + text.size ();
    while (p < end)
    {
        if (*p == 0 && nul == Utf8Nul::refused)
            return false;
        const std::size_t n = utf8SequenceLength (p, end);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

// How many bytes of `text` to keep within `limit`: all of a shorter text, else
// the limit moved back over at most three continuation bytes to the start of
// the code point it would split. Where no start is found the text is not
// UTF-8 there, and the cut falls at the limit itself.
inline std::size_t utf8CutLength (std::string_view text, std::size_t limit) noexcept
{
    if (text.size () <= limit)
        return text.size ();
    const auto continues = [&] (std::size_t at)
    { return (static_cast<unsigned char> (text[at]) & 0xC0u) == 0x80u; };
    std::size_t n = limit;
    for (int back = 0; back < 3 && n > 0 && continues (n); ++back)
        --n;
    return continues (n) ? limit : n;
}

} // namespace tevlo
