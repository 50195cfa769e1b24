/*
 * Converts bytes to base64 text and back, three bytes to four characters at a time. The encoder
 * appends to the caller's string, while the decoder replaces the caller's vector. The decoder
 * works out the exact decoded length from the padding before it reads a group, and that length
 * later decides how many bytes the last group yields.
 */
#include "base64.h"

namespace tevlo
{

namespace
{
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

void base64Append (std::string& out, const std::uint8_t* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve (out.size () + (size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3)
    {
        const std::uint32_t bits =
            (std::uint32_t (data[i]) << 16) | (std::uint32_t (data[i + 1]) << 8) | data[i + 2];
        out.push_back (kAlphabet[(bits >> 18) & 63]);
        out.push_back (kAlphabet[(bits >> 12) & 63]);
        out.push_back (kAlphabet[(bits >> 6) & 63]);
        out.push_back (kAlphabet[bits & 63]);
    }
    const std::size_t rest = size - i;
    if (rest == 0)
        return;
    // One or two bytes are left. The absent low bits stay zero, so the single byte 0x4D becomes
    // "TQ==".
    std::uint32_t bits = std::uint32_t (data[i]) << 16;
    if (rest == 2)
        bits |= std::uint32_t (data[i + 1]) << 8;
    out.push_back (kAlphabet[(bits >> 18) & 63]);
    out.push_back (kAlphabet[(bits >> 12) & 63]);
    out.push_back (rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=');
    out.push_back ('=');
}

int base64Digit (unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool base64Decode (std::string_view text, std::vector<std::uint8_t>& out, std::size_t limit)
{
    const std::size_t n = text.size ();
    if (n % 4 != 0)
        return false;
    out.clear ();
    if (n == 0)
        return true;
    std::size_t decodedLength = n / 4 * 3;
    if (text[n - 1] == '=')
        --decodedLength;
    // n is at least 4 here, so both look-backs stay inside the text. "TQ==" gives 3 - 1 - 1 = 1
    // byte.
    if (text[n - 2] == '=')
        --decodedLength;
    if (decodedLength > limit)
        return false;
    out.reserve (decodedLength);
    for (std::size_t g = 0; g < n; g += 4)
    {
        const bool last = g + 4 == n;
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 4; ++k)
        {
            const auto c = static_cast<unsigned char> (text[g + k]);
            int d = base64Digit (c);
            if (d < 0)
            {
                if (!(c == '=' && last && k >= 2))
                    return false;
                // Padding counts as six zero bits, which keeps the group 24 bits wide for the
                // shifts below.
                d = 0;
            }
            bits = (bits << 6) | static_cast<std::uint32_t> (d);
        }
        // The size test cuts the last group short: for "TQ==" the byte at shift 16 is stored and
        // the two filler bytes are not.
        for (int shift = 16; shift >= 0 && out.size () < decodedLength; shift -= 8)
            out.push_back (static_cast<std::uint8_t> ((bits >> shift) & 0xFF));
    }
    return out.size () == decodedLength;
}

} // namespace tevlo
