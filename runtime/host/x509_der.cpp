// Finding a certificate's DER in PEM text or DER input, and reading one DER
// tag and length without looking past the bytes that are there.
#include <cstdlib>
#include <cstring>

#include "../core/base64_digit.h"
#include "../core/trap_categories.h"
#include "kvr_error.h"
#include "kvr_x509.h"

namespace
{

constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr char kEnd[] = "-----END CERTIFICATE-----";
constexpr uint64_t kBeginLength = sizeof kBegin - 1;
constexpr uint64_t kEndLength = sizeof kEnd - 1;

// The offset of the first occurrence of needle in bytes[from, length), or
// length when there is none.
uint64_t find (const uint8_t* bytes, uint64_t length, uint64_t from, const char* needle, uint64_t n)
{
    if (length < n)
        return length;
    for (uint64_t at = from; at <= length - n; ++at)
        if (bytes[at] == static_cast<uint8_t> (needle[0]) && std::memcmp (bytes + at, needle, n) == 0)
            return at;
    return length;
}

// Decodes the standard alphabet, skipping every other byte; a final group of
// two or three characters gives one or two bytes, a lone one nothing.
uint64_t decode_b64 (const uint8_t* text, uint64_t length, uint8_t* out)
{
    uint64_t n = 0;
    uint32_t group = 0;
    unsigned held = 0;
    for (uint64_t i = 0; i < length; ++i)
    {
        const int v = kvr::base64_digit_value (text[i], kvr::Base64Alphabet::standard);
        if (v < 0)
            continue;
        group = (group << 6) | static_cast<uint32_t> (v);
        if (++held == 4)
        {
            out[n++] = static_cast<uint8_t> (group >> 16);
            out[n++] = static_cast<uint8_t> (group >> 8);
            out[n++] = static_cast<uint8_t> (group);
            group = 0;
            held = 0;
        }
    }
    if (held == 2)
    {
        out[n++] = static_cast<uint8_t> (group >> 4);
    }
    else if (held == 3)
    {
        out[n++] = static_cast<uint8_t> (group >> 10);
        out[n++] = static_cast<uint8_t> (group >> 2);
    }
    return n;
}

} // namespace

extern "C"
{

    bool kvr_x509_der (const uint8_t* bytes, uint64_t length, kvr_x509_der_bytes* out)
    {
        const uint64_t begin = find (bytes, length, 0, kBegin, kBeginLength);
        if (begin < length)
        {
            const uint64_t body = begin + kBeginLength;
            const uint64_t end = find (bytes, length, body, kEnd, kEndLength);
            const uint64_t text_length = end - body;
            // Room for whole groups and a final partial one; never 0 bytes.
            auto* block = static_cast<uint8_t*> (std::malloc (text_length / 4 * 3 + 3));
            if (block == nullptr)
                kvr_trap_oom ();
            out->length = decode_b64 (bytes + body, text_length, block);
            out->der = block;
            out->block = block;
            return true;
        }
        if (length != 0 && bytes[0] == 0x30)
        {
            out->der = bytes;
            out->length = length;
            out->block = nullptr;
            return true;
        }
        static constexpr char kNoStart[] = "error:0480006C:PEM routines::no start line";
        kvr_throw_error_msg_code (KVR_ERROR, kNoStart, sizeof kNoStart - 1, "ERR_OSSL_PEM_NO_START_LINE");
        return false;
    }

    bool kvr_der_tl (const uint8_t* bytes, uint64_t limit, kvr_der_element* out)
    {
        if (limit < 2)
            return false;
        uint64_t header = 2;
        uint64_t length = bytes[1];
        if (length >= 0x80)
        {
            const uint64_t count = length & 0x7Fu;
            if (count < 1 || count > 8 || count > limit - 2)
                return false;
            length = 0;
            for (uint64_t i = 0; i < count; ++i)
                length = (length << 8) | bytes[2 + i];
            header += count;
        }
        if (length > limit - header)
            return false;
        out->tag = bytes[0];
        out->header = header;
        out->length = length;
        return true;
    }

} // extern "C"
