// SHA-256 and SHA-1 (FIPS 180-4) and MD5 (RFC 1321), and the digest texts of
// strings and typed arrays. Whole blocks are compressed straight from the
// input; only the tail and the padding pass through a work area on the stack.
#include <cstring>
#include <initializer_list>

#include "digest_id.h"
#include "kvr_crypto.h"
#include "kvr_encoding.h"

extern "C"
{

    // Round t of kvr_sha256_block adds entry t, so the order matters as much as the values.
    const uint32_t kvr_sha256_k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
    };

    // Indexed by the step number i in kvr_md5_block, from 0 to 63.
    const uint32_t kvr_md5_k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
    };

    // Left rotation for each MD5 step. Every group of 16 steps repeats its own four amounts.
    const uint8_t kvr_md5_r[64] = {
        7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
        14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
        4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
    };

} // extern "C"

namespace
{

using kvr_host::Digest;

uint32_t rotl (uint32_t x, unsigned n)
{
    // The mask keeps the second shift valid for n = 0: shifting a 32-bit value by 32 is undefined,
    // while 32 & 31 is 0 and the result is x itself.
    return (x << n) | (x >> ((32u - n) & 31u));
}

uint32_t rotr (uint32_t x, unsigned n)
{
    return (x >> n) | (x << ((32u - n) & 31u));
}

uint32_t load_be (const uint8_t* p)
{
    // Bytes 01 02 03 04 give 0x01020304 on any host, with no alignment needed. Widening to
    // unsigned before the shift avoids signed overflow for a first byte of 0x80 or more.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint32_t load_le (const uint8_t* p)
{
    // The same bytes give 0x04030201 here.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The block's first count words, read in the given byte order.
void load_words (uint32_t* words, const uint8_t* block, unsigned count, bool big_endian)
{
    for (unsigned i = 0; i < count; ++i)
        words[i] = big_endian ? load_be (block + 4 * i) : load_le (block + 4 * i);
}

// The chaining step every compression function ends with.
void add_words (uint32_t* state, std::initializer_list<uint32_t> words)
{
    // Adds each word to the next state entry, wrapping mod 2^32. The list must follow the state's
    // order and be no longer than the state.
    for (uint32_t w : words)
        *state++ += w;
}

void store_words (uint8_t* out, const uint32_t* words, unsigned count, bool big_endian)
{
    for (unsigned i = 0; i < count; ++i)
    {
        for (unsigned b = 0; b < 4; ++b)
        {
            // The first byte out takes the top 8 bits in big-endian order and the low 8 bits in
            // little-endian order; the cast drops the rest.
            const unsigned shift = big_endian ? 24 - 8 * b : 8 * b;
            out[4 * i + b] = static_cast<uint8_t> (words[i] >> shift);
        }
    }
}

using BlockFn = void (*) (uint32_t*, const uint8_t*);

// Compresses every whole block of the input, then the tail padded with 0x80,
// zeros and the bit length (mod 2^64) in one or two final blocks.
void run_blocks (uint32_t* state, BlockFn block, const uint8_t* bytes, uint64_t length, bool big_endian)
{
    // Runs before anything is read through bytes.
    kvr_host::check_span (bytes, length);
    // With 64-byte blocks, 150 bytes split into 128 compressed in place and 22 left for the work
    // area.
    const uint64_t whole = length - length % KVR_DIGEST_BLOCK;
    for (uint64_t at = 0; at < whole; at += KVR_DIGEST_BLOCK)
        block (state, bytes + at);
    // Zeroed at the start, so the padding between 0x80 and the length needs no code of its own.
    uint8_t work[2 * KVR_DIGEST_BLOCK] = {};
    const uint64_t rest = length - whole;
    // An empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (rest != 0)
        std::memcpy (work, bytes + whole, rest);
    work[rest] = 0x80;
    // The marker byte and the 8 length bytes must both fit. A rest of 55 just fits one block, with
    // 0x80 at 55 and the length at 56 to 63; a rest of 56 needs a second block.
    const uint64_t end = rest < KVR_DIGEST_BLOCK - 8 ? KVR_DIGEST_BLOCK : 2 * KVR_DIGEST_BLOCK;
    const uint64_t bits = length << 3;
    for (unsigned i = 0; i < 8; ++i)
    {
        // The length follows the digest's own byte order. For 3 input bytes the 24 lands in the
        // last byte for the SHA digests and in the first of the eight for MD5.
        const unsigned shift = big_endian ? 56 - 8 * i : 8 * i;
        work[end - 8 + i] = static_cast<uint8_t> (bits >> shift);
    }
    block (state, work);
    if (end > KVR_DIGEST_BLOCK)
        block (state, work + KVR_DIGEST_BLOCK);
}

// MD5 is little-endian throughout: message words, length field and output. It writes 16 bytes to
// out.
void md5_digest (const uint8_t* bytes, uint64_t length, uint8_t* out)
{
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    run_blocks (state, kvr_md5_block, bytes, length, false);
    store_words (out, state, 4, false);
}

} // namespace

extern "C"
{

    // Mixes one 64-byte block into the eight state words in place, so the blocks of a message must
    // be passed in order.
    void kvr_sha256_block (uint32_t* state, const uint8_t* block)
    {
        uint32_t w[64];
        load_words (w, block, 16, true);
        // Each new word depends on words up to 16 places back, so the schedule has to be filled in
        // ascending order.
        for (unsigned t = 16; t < 64; ++t)
        {
            const uint32_t s0 = rotr (w[t - 15], 7) ^ rotr (w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 = rotr (w[t - 2], 17) ^ rotr (w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (unsigned t = 0; t < 64; ++t)
        {
            // The sums wrap mod 2^32, as the algorithm requires. The term (e & f) ^ (~e & g) takes
            // the bit of f where e is 1 and that of g where e is 0.
            const uint32_t t1 = h + (rotr (e, 6) ^ rotr (e, 11) ^ rotr (e, 25)) + ((e & f) ^ (~e & g)) +
                                kvr_sha256_k[t] + w[t];
            const uint32_t t2 = (rotr (a, 2) ^ rotr (a, 13) ^ rotr (a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The shift runs from h down to a so that each variable receives its neighbour's old
            // value; t1 and t2 are computed beforehand for the same reason.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        add_words (state, {a, b, c, d, e, f, g, h});
    }

    void kvr_sha1_block (uint32_t* state, const uint8_t* block)
    {
        uint32_t w[80];
        load_words (w, block, 16, true);
        // Unlike the SHA-256 schedule this is only XOR and a rotation by one bit.
        for (unsigned t = 16; t < 80; ++t)
            w[t] = rotl (w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (unsigned t = 0; t < 80; ++t)
        {
            uint32_t f;
            uint32_t k;
            // The 80 rounds fall into four groups of 20, each with its own constant. The second
            // and fourth share the same XOR function, and the third takes the majority of the
            // three bits.
            if (t < 20)
            {
                f = (b & c) | (~b & d);
                k = 0x5a827999;
            }
            else if (t < 40)
            {
                f = b ^ c ^ d;
                k = 0x6ed9eba1;
            }
            else if (t < 60)
            {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8f1bbcdc;
            }
            else
            {
                f = b ^ c ^ d;
                k = 0xca62c1d6;
            }
            // Computed before the shift because it needs the old values of all five variables.
            const uint32_t next = rotl (a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotl (b, 30);
            b = a;
            a = next;
        }
        add_words (state, {a, b, c, d, e});
    }

    // Mixes one block into the four state words. There is no expanded schedule: each step reads
    // one of the 16 message words, chosen by g.
    void kvr_md5_block (uint32_t* state, const uint8_t* block)
    {
        uint32_t m[16];
        load_words (m, block, 16, false);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (unsigned i = 0; i < 64; ++i)
        {
            uint32_t f;
            unsigned g;
            if (i < 16)
            {
                f = (b & c) | (~b & d);
                g = i;
            }
            else if (i < 32)
            {
                f = (d & b) | (~d & c);
                // Each group of 16 steps visits every word once, in its own order, because the
                // multipliers are odd. Step 17 reads word 86 % 16 = 6, step 33 word 8 and step 49
                // word 7.
                g = (5 * i + 1) % 16;
            }
            else if (i < 48)
            {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            }
            else
            {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // Uses the old a, b, c and d, so it must come before the shift below.
            const uint32_t rotated = rotl (a + f + kvr_md5_k[i] + m[g], kvr_md5_r[i]);
            a = d;
            d = c;
            c = b;
            b = b + rotated;
        }
        add_words (state, {a, b, c, d});
    }

    // Writes 32 bytes to out, which the caller provides.
    void kvr_sha256_digest (const uint8_t* bytes, uint64_t length, uint8_t* out)
    {
        uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        run_blocks (state, kvr_sha256_block, bytes, length, true);
        store_words (out, state, 8, true);
    }

    void kvr_sha1_digest (const uint8_t* bytes, uint64_t length, uint8_t* out)
    {
        uint32_t state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
        run_blocks (state, kvr_sha1_block, bytes, length, true);
        store_words (out, state, 5, true);
    }

    // Writes the digest chosen by name and returns its length.
    uint32_t kvr_crypto_digest_raw (const char* name, const uint8_t* bytes, uint64_t length, uint8_t* out)
    {
        const Digest d = kvr_host::digest_of (name);
        switch (d)
        {
        case Digest::Sha256:
            kvr_sha256_digest (bytes, length, out);
            break;
        case Digest::Sha1:
            kvr_sha1_digest (bytes, length, out);
            break;
        case Digest::Md5:
            md5_digest (bytes, length, out);
            break;
        // An unmatched name leaves out untouched, so callers must go by the returned length before
        // reading it.
        case Digest::None:
            break;
        }
        return kvr_host::digest_length (d);
    }

    kvr_str* kvr_hash_digest_raw (kvr_str* algorithm, const uint8_t* bytes, uint64_t length,
                                  kvr_str* encoding)
    {
        uint8_t digest[KVR_DIGEST_MAX];
        // Only the exact bytes "sha1" select SHA-1; every other name, including "SHA1", gets
        // SHA-256.
        const bool sha1 = algorithm->len == 4 && std::memcmp (algorithm->bytes, "sha1", 4) == 0;
        uint32_t n = 32;
        if (sha1)
        {
            kvr_sha1_digest (bytes, length, digest);
            n = 20;
        }
        else
        {
            kvr_sha256_digest (bytes, length, digest);
        }
        // Only the exact text "hex" gives hex digits; any other encoding name gives base64.
        if (encoding->len == 3 && std::memcmp (encoding->bytes, "hex", 3) == 0)
        {
            // Two digits per byte and no terminator, since the length is passed on: 64 characters
            // for SHA-256, 40 for SHA-1.
            char text[2 * KVR_DIGEST_MAX];
            kvr_host::write_hex (text, digest, n, "0123456789abcdef");
            return kvr_str_new (text, 2 * n);
        }
        return kvr_bytes_encode_b64 (digest, n, false);
    }

    kvr_str* kvr_crypto_hash_digest_str (kvr_str* algorithm, kvr_str* data, kvr_str* encoding)
    {
        return kvr_hash_digest_raw (algorithm, reinterpret_cast<const uint8_t*> (data->bytes), data->len,
                                    encoding);
    }

    kvr_str* kvr_crypto_hash_digest_bytes (kvr_str* algorithm, kvr_bytes* data, kvr_str* encoding)
    {
        // The array length counts elements, so it is scaled to bytes: three 4-byte elements hash
        // 12 bytes.
        return kvr_hash_digest_raw (algorithm, static_cast<const uint8_t*> (data->data),
                                    data->len * kvr_bytes_elem_size (data->kind), encoding);
    }

} // extern "C"
