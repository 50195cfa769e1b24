// Random UUIDs and random strings from the system's cryptographic random
// source (arc4random_buf, which never fails and never blocks once the system
// pool is seeded).
#include <cstdlib>
#include <cstring>

#include "../core/trap_categories.h"
#include "digest_id.h"
#include "kvr_crypto.h"
#include "kvr_encoding.h"
#include "kvr_error.h"
#include "range_errors.h"

namespace
{

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr double kMaxSize = 2147483647.0;

} // namespace

extern "C"
{

    kvr_str* kvr_crypto_random_uuid (void)
    {
        uint8_t b[16];
        arc4random_buf (b, sizeof b);
        // These two bytes carry the fixed bits of a version 4 UUID: the high half of byte 6
        // becomes 4 (0xAB turns into 0x4B), and the top two bits of byte 8 become 10 (0xFF turns
        // into 0xBF).
        b[6] = static_cast<uint8_t> ((b[6] & 0x0Fu) | 0x40u);
        b[8] = static_cast<uint8_t> ((b[8] & 0x3Fu) | 0x80u);
        char text[36];
        char* at = text;
        for (unsigned i = 0; i < 16; ++i)
        {
            // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
            // dashes fill the 36 characters, with no terminator.
            if (i == 4 || i == 6 || i == 8 || i == 10)
                *at++ = '-';
            kvr_host::write_hex (at, b + i, 1, kHexDigits);
            at += 2;
        }
        return kvr_str_new (text, sizeof text);
    }

    kvr_str* kvr_crypto_random_string (kvr_str* encoding, double size)
    {
        // Written as a negated range so that NaN is refused as well.
        if (!(size >= 0.0 && size <= kMaxSize))
        {
            char received[KVR_F64_STR_BUF];
            const size_t n = kvr_f64_to_str (size, received);
            kvr_host::throw_coded (
                KVR_RANGE_ERROR, "ERR_OUT_OF_RANGE",
                "The value of \"size\" is out of range. It must be >= 0 && <= 2147483647. Received %.*s",
                static_cast<int> (n), received);
            return nullptr;
        }
        // A fraction is cut off, so 0.5 asks for nothing and 4.9 for 4 bytes. The size counts
        // random bytes, not characters: 4 bytes give 8 hex digits.
        const auto count = static_cast<uint64_t> (kvr_f64_trunc_i64 (size));
        // Returns before malloc, whose null for a size of 0 would look like exhausted memory.
        if (count == 0)
            return KVR_STR_STATIC (kvr_lit_empty);
        auto* bytes = static_cast<uint8_t*> (std::malloc (count));
        if (bytes == nullptr)
            kvr_trap_oom ();
        arc4random_buf (bytes, count);
        kvr_str* text;
        // Only the exact text "hex" selects hex; any other encoding name gets base64.
        if (encoding->len == 3 && std::memcmp (encoding->bytes, "hex", 3) == 0)
        {
            text = kvr_str_alloc_raw (2 * count, 2 * count);
            kvr_host::write_hex (text->bytes, bytes, count, kHexDigits);
            text->bytes[2 * count] = '\0';
        }
        else
        {
            text = kvr_bytes_encode_b64 (bytes, count, false);
        }
        std::free (bytes);
        return text;
    }

} // extern "C"
