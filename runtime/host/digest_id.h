// The digest a name selects, and the hex writer the digest texts share.
#ifndef KVR_HOST_DIGEST_ID_H
#define KVR_HOST_DIGEST_ID_H

#include <cstdint>
#include <cstring>

#include "kvr_abi.h"

namespace kvr_host __attribute__ ((visibility ("hidden")))
{

    enum class Digest
    {
        None,
        Sha256,
        Sha1,
        Md5
    };

    // Exact and case-sensitive; a null name is no digest.
    inline Digest digest_of (const char* name)
    {
        if (name == nullptr)
            return Digest::None;
        if (std::strcmp (name, "sha256") == 0)
            return Digest::Sha256;
        if (std::strcmp (name, "sha1") == 0)
            return Digest::Sha1;
        return std::strcmp (name, "md5") == 0 ? Digest::Md5 : Digest::None;
    }

    inline uint32_t digest_length (Digest d)
    {
        return d == Digest::Sha256 ? 32 : d == Digest::Sha1 ? 20 : d == Digest::Md5 ? 16 : 0;
    }

    // A NULL pointer with a non-zero length is a fault of the caller.
    inline void check_span (const void* bytes, uint64_t length)
    {
        if (bytes == nullptr && length != 0)
            kvr_trap ("kavric: native callback passed a NULL span with nonzero length\n");
    }

    // Hex digits of bytes, two a byte, into text (2 x length bytes).
    inline void write_hex (char* text, const uint8_t* bytes, uint64_t length, const char* digits)
    {
        for (uint64_t i = 0; i < length; ++i)
        {
            text[2 * i] = digits[bytes[i] >> 4];
            text[2 * i + 1] = digits[bytes[i] & 0x0Fu];
        }
    }

} // namespace kvr_host

#endif
