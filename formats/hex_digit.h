// The value of one hexadecimal digit, for the shell's escape readers (JSON
// \u escapes, percent-encoded paths).
#pragma once

namespace tevlo
{

// 0..15 for 0-9, a-f and A-F; -1 for every other byte.
constexpr int hexDigitValue (char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace tevlo
