/*
 * Hashes the bytes in one OpenSSL call and spells the digest high nibble first, so 0xA7 becomes
 * "a7".
 */
#include "sha256_hex.h"

#include <openssl/evp.h>

namespace tevlo
{

std::string sha256Hex (const std::uint8_t* data, std::size_t size)
{
    // Stands in for a null pointer, as an empty vector may give, so OpenSSL gets a valid address.
    static const std::uint8_t none = 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest (data != nullptr ? data : &none, size, digest, &length, EVP_sha256 (), nullptr) != 1 ||
        length != 32)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string text (64, '0');
    for (unsigned int i = 0; i < 32; ++i)
    {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    return text;
}

} // namespace tevlo
