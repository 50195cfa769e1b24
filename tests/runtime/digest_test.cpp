// Digests against the published vectors (FIPS 180-4 examples, RFC 1321's
// suite, the million-'a' message) and inputs around every padding boundary,
// HMAC against RFC 4231 and RFC 2202, the digest texts, and the random UUIDs
// and strings: their shapes, the size range and how evenly the bytes fall.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "array_test_support.h"
#include "bytes_test_support.h"
#include "crypto_test_support.h"
#include "kvr_crypto.h"
#include "kvr_encoding.h"
#include "support/case_name.h"

namespace
{

using arrays_test::str;
using crypto_test::take;
using crypto_test::take_coded;
using tevlo::test::CaseName;
using Bytes = std::vector<uint8_t>;

// Copies the characters without a terminating zero, so bytes ("abc") has three elements. A literal
// passes through std::string first, which would cut it at an embedded zero.
Bytes bytes (const std::string& s)
{
    return Bytes (s.begin (), s.end ());
}

Bytes repeated (uint8_t b, size_t n)
{
    // The parentheses pick the count-and-value constructor; braces would ask for a list of two
    // elements instead.
    return Bytes (n, b);
}

// Bytes that differ from their neighbours, so a word read in the wrong order
// or from the wrong offset changes the digest.
Bytes pattern (size_t n)
{
    // The values run 7, 38, 69 and so on, reaching 255 at index 8 and wrapping to 30 at index 9.
    // Because 31 is odd, no value repeats within the first 256 bytes, which is longer than any
    // input built here.
    Bytes b (n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t> (i * 31 + 7);
    return b;
}

// Writes two lower-case digits per byte, high nibble first: 0xba gives 'b' from 11 and then 'a'
// from 10. The expected texts in the tables use the same form, so digests can be compared as
// strings and a mismatch prints readably.
std::string hex (const uint8_t* p, size_t n)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i)
    {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

// One input and its digest. The expected text is lower-case hex, and its length also tells the
// test how many bytes the call must report.
struct DigestCase
{
    const char* name;
    const char* digest;
    Bytes input;
    const char* expected;
};

class DigestVector : public testing::TestWithParam<DigestCase>
{
};

// Every vector runs from an exactly sized heap block, so a read past the
// input is caught under the address sanitizer.
TEST_P (DigestVector, MatchesKnownDigest)
{
    const DigestCase& c = GetParam ();
    // An empty vector may return any pointer from data (), so null is passed explicitly. The empty
    // rows thus also pin down that a null input with length zero is accepted.
    const auto* in = c.input.empty () ? nullptr : c.input.data ();
    // One byte longer than the largest digest, so out[n] is still inside the array when n equals
    // KVR_DIGEST_MAX.
    uint8_t out[KVR_DIGEST_MAX + 1];
    // The fill has to come before the call: the check of out[n] at the end only means something if
    // that byte held a known value beforehand.
    std::memset (out, 0xEE, sizeof out);
    const uint32_t n = kvr_crypto_digest_raw (c.digest, in, c.input.size (), out);
    // Two hex digits stand for one byte, so 64 characters mean 32 bytes for SHA-256. This must
    // stop the test on failure, because n then bounds the read in hex and indexes out.
    ASSERT_EQ (n, std::strlen (c.expected) / 2);
    EXPECT_EQ (hex (out, n), c.expected);
    EXPECT_EQ (out[n], 0xEE) << "wrote past the digest";
}

// All three digests work on 64-byte blocks and append one marker byte and an eight-byte length.
// Hence 55 + 1 + 8 = 64 just fills a block and 56 spills into another; likewise 119 + 9 = 128
// fills two blocks and 120 needs a third. The inputs named by bits are 56 and 112 bytes long. Each
// length in the pattern rows is run through all three digests, so a new length needs three rows.
const DigestCase kDigestCases[] = {
    {"sha256_empty", "sha256", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha256_abc", "sha256", bytes ("abc"),
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256_448_bits", "sha256", bytes ("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha256_896_bits", "sha256",
     bytes ("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
            "mnopqrst"
            "nopqrstu"),
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"sha256_million_a", "sha256", repeated ('a', 1000000),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"sha1_empty", "sha1", {}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"sha1_abc", "sha1", bytes ("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1_448_bits", "sha1", bytes ("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha1_896_bits", "sha1",
     bytes ("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
            "mnopqrst"
            "nopqrstu"),
     "a49b2446a02c645bf419f995b67091253a04a259"},
    {"sha1_million_a", "sha1", repeated ('a', 1000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"md5_empty", "md5", {}, "d41d8cd98f00b204e9800998ecf8427e"},
    {"md5_a", "md5", bytes ("a"), "0cc175b9c0f1b6a831c399e269772661"},
    {"md5_abc", "md5", bytes ("abc"), "900150983cd24fb0d6963f7d28e17f72"},
    {"md5_message_digest", "md5", bytes ("message digest"), "f96b697d7cb7938d525a2f31aaf161d0"},
    {"md5_alphabet", "md5", bytes ("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b"},
    {"md5_alphanumeric", "md5", bytes ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"md5_eighty_digits", "md5",
     bytes ("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
     "57edf4a22be3c955ac49da2e2107b67a"},
    {"md5_million_a", "md5", repeated ('a', 1000000), "7707d6ae4e027c70eea2a935c2296f21"},
    // 55 bytes pad into one final block, 56 into two; 64 and 128 leave no
    // tail, 65 and 119/120 straddle the second block's boundary.
    {"sha256_pattern_55", "sha256", pattern (55),
     "8aa994584139d128848eeebc4e815639ba5ab6e6e39574195a63ac4f14f7c43b"},
    {"sha1_pattern_55", "sha1", pattern (55), "749bbefb28edc4638b28b2b9a9e03ab9a4032b90"},
    {"md5_pattern_55", "md5", pattern (55), "c9e512626618c9980ef21a96597af94c"},
    {"sha256_pattern_56", "sha256", pattern (56),
     "ad574708f75c044c9b85de64cb568ee7711ff4f36448c6242f053ba8f6cc2b63"},
    {"sha1_pattern_56", "sha1", pattern (56), "a5b6e9c29d201c774753ff8e7fb64931656f5e63"},
    {"md5_pattern_56", "md5", pattern (56), "ecde7caa08e9f5657c863df107cac60a"},
    {"sha256_pattern_63", "sha256", pattern (63),
     "280ed3e8ff1df845b2e7dfe6ac6cee817bef20e783cc65abc41b818b4d2fe076"},
    {"sha1_pattern_63", "sha1", pattern (63), "d1a454409359fc372b4d22b3cea6488d6ba1be00"},
    {"md5_pattern_63", "md5", pattern (63), "2f0301069e1c40af7f6c8f843b1b13f2"},
    {"sha256_pattern_64", "sha256", pattern (64),
     "c6ab9724ade5b6a7a1edfffb12f3aa9181351355af8fd08c919952ad211339dd"},
    {"sha1_pattern_64", "sha1", pattern (64), "39a0d8b645ad85f1f976731ed112ac9455e28b78"},
    {"md5_pattern_64", "md5", pattern (64), "b6bf87c24b1bc334e2541387a92b981b"},
    {"sha256_pattern_65", "sha256", pattern (65),
     "788367c73c7ddf4c53f65e68cc0d943e6227ab55b0e78ba63ace822b1c6301c0"},
    {"sha1_pattern_65", "sha1", pattern (65), "d0c96e18890114a14716e9686528d2e3fdba8d9e"},
    {"md5_pattern_65", "md5", pattern (65), "f168246f08b6134d66bd2a10343fa9f1"},
    {"sha256_pattern_119", "sha256", pattern (119),
     "3d610547d68216dedf7435a4fb6260353911f6b3fd3f18805ddb8be285d726fe"},
    {"sha1_pattern_119", "sha1", pattern (119), "562ecf8a430f8e1056e3619bae33628e9a1d0a4e"},
    {"md5_pattern_119", "md5", pattern (119), "d5dc3d8264de3aa24dee105910ee27fe"},
    {"sha256_pattern_120", "sha256", pattern (120),
     "1f80156a804cb7862ad113e8200e9d74499723e7c7854d5f48776d3148e09656"},
    {"sha1_pattern_120", "sha1", pattern (120), "353f6d2bf0e91aa91b74a2e0b3f297510f7d825f"},
    {"md5_pattern_120", "md5", pattern (120), "bcc139b3848923904860d1eefd6e5923"},
    {"sha256_pattern_128", "sha256", pattern (128),
     "cc548ca2dec1f6fe4f58b2e27aa9c7521607df1130d140b55a4dad0665302356"},
    {"sha1_pattern_128", "sha1", pattern (128), "0060f2a7e34b6e4d459f560197ef93243732a400"},
    {"md5_pattern_128", "md5", pattern (128), "3e85b70ffc8df5c735ecf2a8f14f1bee"},
};

// Google Test requires parameter names to be unique within a suite and made of letters, digits and
// underscores. The row names keep to that, and new rows must too.
INSTANTIATE_TEST_SUITE_P (Vectors, DigestVector, testing::ValuesIn (kDigestCases), CaseName{});

// Names match exactly: a different case, a hyphen, a trailing space, an empty name and a null one
// all return zero. The input is a valid, non-empty one, so the zero can only come from the name.
TEST (DigestRaw, OtherNamesGiveZeroAndWriteNothing)
{
    const Bytes abc = bytes ("abc");
    for (const char* name : {"SHA256", "sha-256", "sha512", "", "md5 "})
    {
        uint8_t out[KVR_DIGEST_MAX];
        std::memset (out, 0xEE, sizeof out);
        EXPECT_EQ (kvr_crypto_digest_raw (name, abc.data (), abc.size (), out), 0u) << name;
        // A digest is written from the front of the buffer, so the first byte is enough to show
        // that nothing was stored.
        EXPECT_EQ (out[0], 0xEE) << name;
    }
    // This buffer stays unfilled because only the return value is checked for the null name.
    uint8_t out[KVR_DIGEST_MAX];
    EXPECT_EQ (kvr_crypto_digest_raw (nullptr, abc.data (), abc.size (), out), 0u);
}

TEST (DigestRaw, OneShotFunctionsAgreeWithTheNamedDigest)
{
    // 200 bytes make three full blocks and a tail of 8, so both routes go through whole blocks as
    // well as padding.
    const Bytes data = pattern (200);
    uint8_t named[KVR_DIGEST_MAX];
    uint8_t direct[KVR_DIGEST_MAX];
    kvr_crypto_digest_raw ("sha256", data.data (), data.size (), named);
    kvr_sha256_digest (data.data (), data.size (), direct);
    // Only the digest's own length is compared, 32 bytes here and 20 for SHA-1 below. What lies
    // behind it in the two buffers is not set by this test or is left over from the previous
    // digest.
    EXPECT_EQ (hex (named, 32), hex (direct, 32));
    kvr_crypto_digest_raw ("sha1", data.data (), data.size (), named);
    kvr_sha1_digest (data.data (), data.size (), direct);
    EXPECT_EQ (hex (named, 20), hex (direct, 20));
}

// One key, message and MAC. The key is held as bytes, not text, since many of the published keys
// are not printable. As the expected text may be shortened, its length says nothing about the size
// of the full MAC.
struct HmacCase
{
    const char* name;
    const char* digest;
    Bytes key;
    Bytes message;
    const char* expected; // a prefix where the published MAC is truncated
};

class HmacVector : public testing::TestWithParam<HmacCase>
{
};

TEST_P (HmacVector, MatchesPublishedMac)
{
    const HmacCase& c = GetParam ();
    uint8_t out[KVR_DIGEST_MAX + 1];
    std::memset (out, 0xEE, sizeof out);
    const uint32_t n = kvr_crypto_hmac_raw (c.digest, c.key.data (), c.key.size (), c.message.data (),
                                            c.message.size (), out);
    // The size is derived from the digest name, not from the expected text: rfc4231_5 lists 32 hex
    // characters, which would suggest 16 bytes while the call must return 32. The names are turned
    // into std::string because comparing the raw pointers would compare addresses. Any name other
    // than the two SHA ones counts as MD5.
    ASSERT_EQ (n, std::string (c.digest) == "sha256" ? 32u : std::string (c.digest) == "sha1" ? 20u : 16u);
    // For a full-length vector the cut keeps the whole text, so nothing is left out of the
    // comparison; for the truncated one only the leading 16 bytes are checked.
    EXPECT_EQ (hex (out, n).substr (0, std::strlen (c.expected)), c.expected);
    EXPECT_EQ (out[n], 0xEE) << "wrote past the MAC";
}

// Both ends are included: counting (1, 25) gives 25 bytes and counting (0, 63) gives 64. A start
// above the end gives an empty result.
Bytes counting (uint8_t from, uint8_t to)
{
    Bytes b;
    // The counter is wider than a byte on purpose. With a uint8_t, an end of 255 would wrap to 0
    // and the loop would never finish.
    for (unsigned v = from; v <= to; ++v)
        b.push_back (static_cast<uint8_t> (v));
    return b;
}

// The key lengths cover the three ways HMAC treats a key against the 64-byte block: shorter keys
// such as the 4 bytes of "Jefe" are padded with zeros, 64 bytes fit exactly, and 80 or 131 bytes
// are hashed first.
const HmacCase kHmacCases[] = {
    {"rfc4231_1", "sha256", repeated (0x0b, 20), bytes ("Hi There"),
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"rfc4231_2", "sha256", bytes ("Jefe"), bytes ("what do ya want for nothing?"),
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"rfc4231_3", "sha256", repeated (0xaa, 20), repeated (0xdd, 50),
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"rfc4231_4", "sha256", counting (1, 25), repeated (0xcd, 50),
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"rfc4231_5", "sha256", repeated (0x0c, 20), bytes ("Test With Truncation"),
     "a3b6167473100ee06e0c796c2955552b"},
    {"rfc4231_6", "sha256", repeated (0xaa, 131),
     bytes ("Test Using Larger Than Block-Size Key - Hash Key First"),
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"rfc4231_7", "sha256", repeated (0xaa, 131),
     bytes (
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
         "to be hashed before being used by the HMAC algorithm."),
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {"rfc2202_sha1_1", "sha1", repeated (0x0b, 20), bytes ("Hi There"),
     "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"rfc2202_sha1_2", "sha1", bytes ("Jefe"), bytes ("what do ya want for nothing?"),
     "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"rfc2202_sha1_3", "sha1", repeated (0xaa, 20), repeated (0xdd, 50),
     "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"rfc2202_sha1_4", "sha1", counting (1, 25), repeated (0xcd, 50),
     "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {"rfc2202_sha1_6", "sha1", repeated (0xaa, 80),
     bytes ("Test Using Larger Than Block-Size Key - Hash Key First"),
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"rfc2202_sha1_7", "sha1", repeated (0xaa, 80),
     bytes ("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    {"rfc2202_md5_1", "md5", repeated (0x0b, 16), bytes ("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
    {"rfc2202_md5_2", "md5", bytes ("Jefe"), bytes ("what do ya want for nothing?"),
     "750c783e6ab0b503eaa86e310a5db738"},
    {"rfc2202_md5_3", "md5", repeated (0xaa, 16), repeated (0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
    {"rfc2202_md5_5", "md5", repeated (0x0c, 16), bytes ("Test With Truncation"),
     "56461ef2342edc00f9bab995690efd4c"},
    {"rfc2202_md5_6", "md5", repeated (0xaa, 80),
     bytes ("Test Using Larger Than Block-Size Key - Hash Key First"), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {"rfc2202_md5_7", "md5", repeated (0xaa, 80),
     bytes ("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
     "6f630fad67cda0ee1fb1f562db3aa53e"},
    // A key of exactly one block is used as it is.
    {"sha256_block_sized_key", "sha256", counting (0, 63), bytes ("block-sized key"),
     "c778b31e07b7ed445b7518ca555e0479e655ab70c89afbd255a28579056fbd0c"},
};

INSTANTIATE_TEST_SUITE_P (Published, HmacVector, testing::ValuesIn (kHmacCases), CaseName{});

TEST (HmacRaw, KeyLongerThanABlockIsReplacedByItsDigest)
{
    // The shortest key that exceeds the block, so an off-by-one in the length comparison would
    // show up here.
    const Bytes key = counting (0, 64); // 65 bytes
    const Bytes message = bytes ("message");
    for (const char* name : {"sha256", "sha1", "md5"})
    {
        uint8_t hashed_key[KVR_DIGEST_MAX];
        // key_n is 32, 20 or 16 depending on the digest. Passing the whole hashed_key buffer
        // instead would add unset bytes to the key and change the MAC.
        const uint32_t key_n = kvr_crypto_digest_raw (name, key.data (), key.size (), hashed_key);
        uint8_t long_key[KVR_DIGEST_MAX];
        uint8_t short_key[KVR_DIGEST_MAX];
        const uint32_t n =
            kvr_crypto_hmac_raw (name, key.data (), key.size (), message.data (), message.size (), long_key);
        kvr_crypto_hmac_raw (name, hashed_key, key_n, message.data (), message.size (), short_key);
        // HMAC first reduces an overlong key to its digest, so both calls must arrive at the same
        // MAC. The check needs no published value and therefore works for each digest alike.
        EXPECT_EQ (hex (long_key, n), hex (short_key, n)) << name;
    }
}

TEST (HmacRaw, EmptyKeyAndMessageAndOtherNames)
{
    uint8_t out[KVR_DIGEST_MAX];
    // Null pointers are accepted for key and message when their lengths are zero, and the result
    // is still a full MAC.
    ASSERT_EQ (kvr_crypto_hmac_raw ("sha256", nullptr, 0, nullptr, 0, out), 32u);
    EXPECT_EQ (hex (out, 32), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    const Bytes key = bytes ("key");
    // The buffer still holds the previous MAC, which starts with 0xb6. Without a fresh fill, the
    // last check could not tell an untouched buffer from a written one.
    std::memset (out, 0xEE, sizeof out);
    EXPECT_EQ (kvr_crypto_hmac_raw ("SHA1", key.data (), key.size (), key.data (), key.size (), out), 0u);
    EXPECT_EQ (out[0], 0xEE);
}

// One pair of selector texts and the digest text of "abc" they must produce, from either a string
// or a byte buffer.
struct TextCase
{
    const char* name;
    const char* algorithm;
    const char* encoding;
    const char* expected;
};

class HashDigestText : public testing::TestWithParam<TextCase>
{
};

// Only "sha1" selects SHA-1 and only "hex" selects hex; every other text,
// "md5" and "HEX" included, means SHA-256 and base64.
TEST_P (HashDigestText, OfStringAndOfItsBytes)
{
    const TextCase& c = GetParam ();
    // The two selectors are shared by both calls, so they are released only after the second. The
    // test releases the four objects it created itself; the returned texts are handed to take and
    // not released here.
    kvr_str* algorithm = str (c.algorithm);
    kvr_str* encoding = str (c.encoding);
    kvr_str* data = str ("abc");
    EXPECT_EQ (take (kvr_crypto_hash_digest_str (algorithm, data, encoding)), c.expected);
    // The same three bytes as a buffer. Both entry points are held to one expected text, so they
    // cannot drift apart in how they read the selectors.
    kvr_bytes* buffer = kvr_test::buffer_of_text ("abc");
    EXPECT_EQ (take (kvr_crypto_hash_digest_bytes (algorithm, buffer, encoding)), c.expected);
    kvr_bytes_release (buffer);
    kvr_str_release (data);
    kvr_str_release (encoding);
    kvr_str_release (algorithm);
}

// The hex and base64 rows encode the same digest bytes: ba 78 16 becomes "ungW". 32 bytes give 44
// base64 characters and 20 bytes give 28, each ending in one "=".
const TextCase kTextCases[] = {
    {"sha256_hex", "sha256", "hex", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256_base64", "sha256", "base64", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
    {"sha1_hex", "sha1", "hex", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1_base64", "sha1", "base64", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
    {"md5_is_sha256", "md5", "hex", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"upper_case_sha1_is_sha256", "SHA1", "hex",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"upper_case_hex_is_base64", "sha1", "HEX", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
};

INSTANTIATE_TEST_SUITE_P (Encodings, HashDigestText, testing::ValuesIn (kTextCases), CaseName{});

TEST (HashDigestBytes, DigestsElementCountTimesElementSizeOfAView)
{
    // A view digests its own bytes, not its root's; an f64 array its 8 bytes
    // per element.
    const Bytes all = pattern (64);
    kvr_bytes* root = kvr_test::buffer_of (all);
    // The arguments are a start and an exclusive end, so the view covers 40 - 8 = 32 bytes. The
    // start is not zero, so digesting from the root's first byte would give a different result.
    kvr_bytes* view = kvr_bytes_subarray (root, 8, 40);
    kvr_str* algorithm = str ("sha256");
    kvr_str* encoding = str ("hex");
    uint8_t expected[KVR_DIGEST_MAX];
    kvr_sha256_digest (all.data () + 8, 32, expected);
    EXPECT_EQ (take (kvr_crypto_hash_digest_bytes (algorithm, view, encoding)), hex (expected, 32));

    // No element is written, so the expected digest relies on a new array being zero-filled. Three
    // elements of 8 bytes make 24; using the element count as the length would digest just 3
    // bytes.
    kvr_bytes* doubles = kvr_bytes_new (KVR_BYTES_F64, 3);
    const Bytes zeros (24, 0);
    kvr_sha256_digest (zeros.data (), zeros.size (), expected);
    EXPECT_EQ (take (kvr_crypto_hash_digest_bytes (algorithm, doubles, encoding)), hex (expected, 32));
    kvr_bytes_release (doubles);
    kvr_str_release (encoding);
    kvr_str_release (algorithm);
    kvr_bytes_release (view);
    kvr_bytes_release (root);
}

// Upper-case digits are refused on purpose, since the generated texts must be lower case.
bool is_lower_hex (char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Valid only for characters that is_lower_hex accepts: '7' gives 7 and 'c' gives 12. Something
// like 'g' would give 16 and index past the end of a 16-entry count, so callers check first.
int hex_value (char c)
{
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

TEST (RandomUuid, IsVersionFourWithTheVariantBitsAndEvenNibbles)
{
    // 4096 UUIDs with 30 free nibbles each give 122880 samples, or 7680 expected for each digit.
    constexpr int kCount = 4096;
    std::set<std::string> seen;
    std::set<char> variants;
    // Counts of each hex digit over the 30 nibbles that are wholly random.
    std::vector<double> counts (16, 0.0);
    for (int i = 0; i < kCount; ++i)
    {
        const std::string u = take (kvr_crypto_random_uuid ());
        // The length must be settled before the fixed positions below are indexed.
        ASSERT_EQ (u.size (), 36u);
        for (size_t at = 0; at < u.size (); ++at)
        {
            // The hyphens split the text into groups of 8, 4, 4, 4 and 12 digits. They are skipped
            // before the digit check, which would reject them.
            if (at == 8 || at == 13 || at == 18 || at == 23)
            {
                ASSERT_EQ (u[at], '-') << u;
                continue;
            }
            ASSERT_TRUE (is_lower_hex (u[at])) << u;
            // Position 14 is fixed at '4' and position 19 can only be 8, 9, a or b. Counting the
            // first alone would add 4096 to the tally of '4' against an expected 7680 and ruin the
            // evenness test.
            if (at != 14 && at != 19)
                counts[static_cast<size_t> (hex_value (u[at]))] += 1;
        }
        ASSERT_EQ (u[14], '4') << u;
        ASSERT_NE (std::string ("89ab").find (u[19]), std::string::npos) << u;
        variants.insert (u[19]);
        seen.insert (u);
    }
    // A repeated UUID would leave the set smaller than the number drawn. With 122 random bits, a
    // chance repeat among 4096 is negligible.
    EXPECT_EQ (seen.size (), static_cast<size_t> (kCount));
    // All four variant digits must turn up, which shows that the two low bits of that nibble
    // really vary.
    EXPECT_EQ (variants.size (), 4u);
    const double expected = kCount * 30.0 / 16.0;
    double chi2 = 0.0;
    // Each digit adds its squared deviation relative to the expected count: 7760 hits against 7680
    // add 6400 / 7680, about 0.83.
    for (double c : counts)
        chi2 += (c - expected) * (c - expected) / expected;
    // 15 degrees of freedom: a sound source exceeds 60 about once in 10^7 runs.
    EXPECT_LT (chi2, 60.0);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();

// One requested size with its outcome. For a refused size, received is the number as the error
// message must print it, and hex_length is not looked at.
struct SizeCase
{
    const char* name;
    double size;
    const char* received; // empty when the size is accepted
    size_t hex_length;
};

class RandomStringSize : public testing::TestWithParam<SizeCase>
{
};

TEST_P (RandomStringSize, AcceptsZeroToTwoToTheThirtyOneMinusOne)
{
    const SizeCase& c = GetParam ();
    kvr_str* encoding = str ("hex");
    kvr_str* s = kvr_crypto_random_string (encoding, c.size);
    // Released right after the call and ahead of the assertions, so a failing ASSERT that leaves
    // the test early does not leak it.
    kvr_str_release (encoding);
    // The empty text marks an accepted size. That branch returns, so the checks for a refusal
    // below run only for the other rows.
    if (*c.received == '\0')
    {
        ASSERT_NE (s, nullptr);
        // A successful call must not leave an error behind.
        EXPECT_EQ (take_coded (), "");
        // The length is in characters, two per random byte: a size of 1.9 yields one byte and so
        // 2.
        EXPECT_EQ (s->len, c.hex_length);
        kvr_str_release (s);
        return;
    }
    // A refused size produces no string, so there is nothing to release on this path.
    EXPECT_EQ (s, nullptr);
    EXPECT_EQ (take_coded (),
               std::string ("RangeError [ERR_OUT_OF_RANGE]: The value of \"size\" is out of range. It "
                            "must be >= 0 && <= 2147483647. Received ") +
                   c.received);
}

// The range is checked on the number as given, before the fraction is dropped. That is why -0.5 is
// refused although it would truncate to zero, while 1.9 is accepted as 1. Negative zero compares
// equal to zero and passes; NaN must be refused even though it compares neither below nor above a
// limit. 2147483648 is the first whole number past the upper limit.
const SizeCase kSizeCases[] = {
    {"zero", 0.0, "", 0},
    {"fraction_truncated", 1.9, "", 2},
    {"negative_zero", -0.0, "", 0},
    {"minus_one", -1.0, "-1", 0},
    {"minus_fraction", -0.5, "-0.5", 0},
    {"nan", kNaN, "NaN", 0},
    {"two_to_the_31", 2147483648.0, "2147483648", 0},
    {"infinity", std::numeric_limits<double>::infinity (), "Infinity", 0},
    {"huge", 1e21, "1e+21", 0},
};

INSTANTIATE_TEST_SUITE_P (Sizes, RandomStringSize, testing::ValuesIn (kSizeCases), CaseName{});

TEST (RandomString, Base64IsPaddedAndHexIsLowerCase)
{
    kvr_str* base64 = str ("base64");
    const std::string b = take (kvr_crypto_random_string (base64, 16));
    // 16 bytes are five groups of three and one left over, so six groups of four characters: 22
    // digits and two padding signs.
    ASSERT_EQ (b.size (), 24u);
    EXPECT_EQ (b.substr (22), "==");
    // The first character outside the alphabet must be the padding at index 22, so this one search
    // checks all the digits before it.
    EXPECT_EQ (b.find_first_not_of ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), 22u);
    kvr_str* other = str ("utf8");
    // An encoding text other than "hex" falls back to base64: 3 bytes give 4 characters, where hex
    // would give 6.
    EXPECT_EQ (take (kvr_crypto_random_string (other, 3)).size (), 4u);
    kvr_str_release (other);
    kvr_str_release (base64);
}

TEST (RandomString, BytesFallEvenlyOverAllValues)
{
    // 65536 bytes over 256 possible values give an expected count of 256 each, enough for the
    // chi-squared sum to be meaningful.
    constexpr size_t kBytes = 65536;
    kvr_str* encoding = str ("hex");
    const std::string h = take (kvr_crypto_random_string (encoding, kBytes));
    kvr_str_release (encoding);
    ASSERT_EQ (h.size (), 2 * kBytes);
    std::vector<double> counts (256, 0.0);
    for (size_t i = 0; i < kBytes; ++i)
    {
        // Both digits are checked before they are used, since a stray character could send the
        // index outside the 256 counts.
        ASSERT_TRUE (is_lower_hex (h[2 * i]) && is_lower_hex (h[2 * i + 1]));
        // The first digit of each pair is the high nibble: "c7" counts toward 12 * 16 + 7 = 199.
        counts[static_cast<size_t> (hex_value (h[2 * i]) * 16 + hex_value (h[2 * i + 1]))] += 1;
    }
    const double expected = kBytes / 256.0;
    double chi2 = 0.0;
    // With one bit stuck, half the values never occur and the other half occur about 512 times.
    // Each then adds about 256 to the sum, which comes to around 65536.
    for (double c : counts)
        chi2 += (c - expected) * (c - expected) / expected;
    // 255 degrees of freedom (mean 255, deviation about 22.6): 400 is over six
    // deviations out, while a stuck bit or a repeated byte lands far beyond.
    EXPECT_LT (chi2, 400.0);
}

} // namespace
