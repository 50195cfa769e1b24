// Standard base64 (RFC 4648 alphabet, with padding), both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tevlo
{

void base64Append (std::string& out, const std::uint8_t* data, std::size_t size);

// 0..63 for an alphabet byte, -1 for any other byte (the padding "=" included).
int base64Digit (unsigned char c);

// Replaces `out` with the decoded bytes. Fails on a length that is not a
// multiple of 4, on a byte outside the alphabet, on padding anywhere but the
// last two places of the last group, and, before decoding anything, when the
// decoded length would exceed `limit`. On failure `out` is unspecified.
bool base64Decode (std::string_view text, std::vector<std::uint8_t>& out, std::size_t limit);

} // namespace tevlo
