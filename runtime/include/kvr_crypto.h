/*
 * Message digests (SHA-256, SHA-1, MD5) over raw bytes, HMAC over any of
 * them, digest text for strings and typed arrays, random UUIDs and random
 * strings. The digests are the runtime's own implementations of FIPS 180-4
 * and RFC 1321; HMAC follows RFC 2104. Every digest keeps its state on the
 * caller's stack, so all of this may run on any thread.
 *
 * Digest names are C strings compared exactly: "sha256" (32 bytes), "sha1"
 * (20), "md5" (16). Output buffers hold KVR_DIGEST_MAX bytes. Results are new
 * references or statics; arguments are borrowed. A NULL pointer with a
 * non-zero length traps. Valid C11 and C++20.
 */
#ifndef KVR_CRYPTO_H
#define KVR_CRYPTO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvr_bytes.h"
#include "kvr_str.h"

#ifdef __cplusplus
extern "C"
{
#endif

/* The room every digest output buffer must have. */
#define KVR_DIGEST_MAX 32u
/* The block size of all three digests and of HMAC. */
#define KVR_DIGEST_BLOCK 64u

    /* FIPS 180-4's round constants K, RFC 1321's sine constants and its
     * per-step shift amounts. */
    extern const uint32_t kvr_sha256_k[64];
    extern const uint32_t kvr_md5_k[64];
    extern const uint8_t kvr_md5_r[64];

    /* A version 4 UUID in lower case (36 characters, groups 8-4-4-4-12). */
    kvr_str* kvr_crypto_random_uuid (void);
    /* size random bytes as lower-case hex (encoding exactly "hex") or padded
     * base64 (any other encoding). A size outside 0..2147483647 (NaN too)
     * throws a RangeError (ERR_OUT_OF_RANGE) and gives null; the size is
     * truncated. */
    kvr_str* kvr_crypto_random_string (kvr_str* encoding, double size);

    /* The digest length written to out (32, 20 or 16), or 0 for any other
     * name, with nothing written. */
    uint32_t kvr_crypto_digest_raw (const char* name, const uint8_t* bytes, uint64_t length, uint8_t* out);
    /* The MAC length written to out, or 0 for any other name or when the
     * inner message cannot be allocated. */
    uint32_t kvr_crypto_hmac_raw (const char* name, const uint8_t* key, uint64_t key_length,
                                  const uint8_t* message, uint64_t message_length, uint8_t* out);

    /* Digest text: SHA-1 when the algorithm is exactly "sha1", SHA-256 for
     * every other algorithm; lower-case hex when the encoding is exactly
     * "hex", else padded base64. The string form digests the UTF-8 bytes, the
     * typed-array form element count x element size bytes of any kind. */
    kvr_str* kvr_crypto_hash_digest_str (kvr_str* algorithm, kvr_str* data, kvr_str* encoding);
    kvr_str* kvr_crypto_hash_digest_bytes (kvr_str* algorithm, kvr_bytes* data, kvr_str* encoding);
    kvr_str* kvr_hash_digest_raw (kvr_str* algorithm, const uint8_t* bytes, uint64_t length,
                                  kvr_str* encoding);

    /* One-shot digests into out (32 and 20 bytes). */
    void kvr_sha256_digest (const uint8_t* bytes, uint64_t length, uint8_t* out);
    void kvr_sha1_digest (const uint8_t* bytes, uint64_t length, uint8_t* out);
    /* The compression functions over one 64-byte block: 8, 5 and 4 state
     * words. */
    void kvr_sha256_block (uint32_t* state, const uint8_t* block);
    void kvr_sha1_block (uint32_t* state, const uint8_t* block);
    void kvr_md5_block (uint32_t* state, const uint8_t* block);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KVR_CRYPTO_H */
