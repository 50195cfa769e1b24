// SHA-256 as the lower-case hexadecimal text that manifests pin assets by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tevlo
{

// 64 lower-case hexadecimal digits; empty only when the digest cannot be
// computed at all.
std::string sha256Hex (const std::uint8_t* data, std::size_t size);

} // namespace tevlo
