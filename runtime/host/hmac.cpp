// HMAC (RFC 2104) over the runtime's digests. The key, its pads and the inner
// message's key block are wiped before their memory is given back.
#include <cstdlib>
#include <cstring>

#include "digest_id.h"
#include "kvr_crypto.h"

extern "C"
{

    uint32_t kvr_crypto_hmac_raw (const char* name, const uint8_t* key, uint64_t key_length,
                                  const uint8_t* message, uint64_t message_length, uint8_t* out)
    {
        const uint32_t n = kvr_host::digest_length (kvr_host::digest_of (name));
        // A length of 0 is how an unusable digest name shows. The second test keeps message_length
        // plus the key block from wrapping round into a tiny allocation.
        if (n == 0 || message_length > SIZE_MAX - KVR_DIGEST_BLOCK)
            return 0;
        kvr_host::check_span (key, key_length);
        kvr_host::check_span (message, message_length);
        // Starts as zeros, so a short key is padded by what is left untouched. A key longer than
        // the block is replaced by its digest, and an empty one skips memcpy, which must not be
        // given a null pointer.
        uint8_t padded[KVR_DIGEST_BLOCK] = {};
        if (key_length > KVR_DIGEST_BLOCK)
            kvr_crypto_digest_raw (name, key, key_length, padded);
        else if (key_length != 0)
            std::memcpy (padded, key, key_length);

        const uint64_t inner_length = message_length + KVR_DIGEST_BLOCK;
        auto* inner_message = static_cast<uint8_t*> (std::malloc (inner_length));
        if (inner_message == nullptr)
        {
            explicit_bzero (padded, sizeof padded);
            return 0;
        }
        for (unsigned i = 0; i < KVR_DIGEST_BLOCK; ++i)
            inner_message[i] = padded[i] ^ 0x36u;
        if (message_length != 0)
            std::memcpy (inner_message + KVR_DIGEST_BLOCK, message, message_length);
        // The inner digest is written straight behind the space for the outer pad, so the second
        // hash runs over one contiguous buffer.
        uint8_t outer[KVR_DIGEST_BLOCK + KVR_DIGEST_MAX];
        kvr_crypto_digest_raw (name, inner_message, inner_length, outer + KVR_DIGEST_BLOCK);
        // Only the leading block holds key material; the rest is the caller's message.
        explicit_bzero (inner_message, KVR_DIGEST_BLOCK);
        std::free (inner_message);

        for (unsigned i = 0; i < KVR_DIGEST_BLOCK; ++i)
            outer[i] = padded[i] ^ 0x5Cu;
        // Hashes the block plus n bytes and not the whole buffer, whose tail is unset for shorter
        // digests. out needs room for n bytes.
        kvr_crypto_digest_raw (name, outer, KVR_DIGEST_BLOCK + n, out);
        explicit_bzero (outer, sizeof outer);
        explicit_bzero (padded, sizeof padded);
        return n;
    }

} // extern "C"
