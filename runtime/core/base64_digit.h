// The value of one base64 digit, shared by the text encodings and the PEM
// reader. Digits 62 and 63 differ between the standard alphabet (+ /) and the
// URL-safe one (- _); each caller says which it accepts.
#pragma once

namespace kvr
{

enum class Base64Alphabet
{
    standard,        // A-Z a-z 0-9 + /
    standard_or_url, // also - for 62 and _ for 63
};

// 0..63 for a digit of the accepted alphabet; -1 for every other byte.
inline int base64_digit_value (unsigned char c, Base64Alphabet accepted)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    const bool url = accepted == Base64Alphabet::standard_or_url;
    if (c == '+' || (url && c == '-'))
        return 62;
    if (c == '/' || (url && c == '_'))
        return 63;
    return -1;
}

} // namespace kvr
