// Strings to bytes and back in the named encodings, the byte length a string
// would take, and the normalisation of encoding names. Bad input text is
// never an error: it becomes U+FFFD, stops a hex conversion or is skipped by
// base64.
#include <cstring>
#include <string>

#include "../core/base64_digit.h"
#include "../core/hex_digit.h"
#include "../core/trap_categories.h"
#include "../core/typed_array_internal.h"
#include "encoding_id.h"
#include "kvr_abi.h"
#include "kvr_encoding.h"
#include "kvr_error.h"

namespace
{

using kvr_host::build_text;
using kvr_host::data_of;
using kvr_host::Enc;

// The base64 tables are indexed by a 6-bit value and differ only at 62 and 63.
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kNullSpan[] = "kavric: native callback passed a NULL span with nonzero length\n";

// The accepted spelling must be lower case, because find_name folds only the caller's name before
// comparing. Several rows may share one canonical name: "UCS-2" folds to "ucs-2" and gives
// "utf16le".
struct NameRow
{
    const char* accepted;
    const char* canonical;
};

// Searched in this order.
constexpr NameRow kNames[] = {
    {"utf8", "utf8"},           {"utf-8", "utf8"},       {"hex", "hex"},       {"base64", "base64"},
    {"base64url", "base64url"}, {"latin1", "latin1"},    {"binary", "latin1"}, {"ascii", "ascii"},
    {"utf16le", "utf16le"},     {"utf-16le", "utf16le"}, {"ucs2", "utf16le"},  {"ucs-2", "utf16le"},
};

// The row an accepted name matches with A-Z folded, or null.
const NameRow* find_name (const kvr_str* name)
{
    for (const NameRow& row : kNames)
    {
        const size_t n = std::strlen (row.accepted);
        // Equal lengths keep the byte loop below inside the name, which is measured by its len and
        // not by a terminator.
        if (n != name->len)
            continue;
        size_t i = 0;
        for (; i < n; ++i)
        {
            char c = name->bytes[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char> (c - 'A' + 'a');
            if (c != row.accepted[i])
                break;
        }
        if (i == n)
            return &row;
    }
    return nullptr;
}

// One decoder for both alphabets.
int b64_value (unsigned char c)
{
    // Text may mix "+/" with "-_", so decoding needs no flag for the alphabet, unlike encoding.
    return kvr::base64_digit_value (c, kvr::Base64Alphabet::standard_or_url);
}

// The UTF-8 bytes of a scalar value.
template <typename Emit> void emit_code_point (Emit& emit, uint32_t cp)
{
    // The range of cp picks one to four bytes: the first carries the length mark and the top bits,
    // each later one 0x80 plus six bits. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
    // Surrogates are not tested for here, so a caller that can meet them must replace them first,
    // as kvr_bytes_decode_utf16le does.
    char b[4];
    uint64_t n;
    if (cp < 0x80)
    {
        b[0] = static_cast<char> (cp);
        n = 1;
    }
    else if (cp < 0x800)
    {
        b[0] = static_cast<char> (0xC0u | (cp >> 6));
        b[1] = static_cast<char> (0x80u | (cp & 0x3Fu));
        n = 2;
    }
    else if (cp < 0x10000)
    {
        b[0] = static_cast<char> (0xE0u | (cp >> 12));
        b[1] = static_cast<char> (0x80u | ((cp >> 6) & 0x3Fu));
        b[2] = static_cast<char> (0x80u | (cp & 0x3Fu));
        n = 3;
    }
    else
    {
        b[0] = static_cast<char> (0xF0u | (cp >> 18));
        b[1] = static_cast<char> (0x80u | ((cp >> 12) & 0x3Fu));
        b[2] = static_cast<char> (0x80u | ((cp >> 6) & 0x3Fu));
        b[3] = static_cast<char> (0x80u | (cp & 0x3Fu));
        n = 4;
    }
    emit (b, n);
}

// A null pointer passes when the length is 0, since the loops then read nothing. The length limit
// also keeps index sums such as i + 3 in the base64 encoder from wrapping.
void check_span (const uint8_t* bytes, uint64_t length)
{
    if (bytes == nullptr && length != 0)
        kvr_trap (kNullSpan);
    // Every encoding here at most doubles the input (base64: 4/3, UTF-16: 3/2).
    if (length > UINT64_MAX / 4)
        kvr_trap_oom ();
}

// Hex, Ascii and Latin1 check the span here; the base64 and UTF-16 functions do it themselves.
// Utf8 leaves the switch for the call at the end, so a new encoding needs its own case or it will
// be decoded as UTF-8.
kvr_str* to_text (const uint8_t* p, uint64_t n, Enc enc)
{
    switch (enc)
    {
    case Enc::Hex:
        check_span (p, n);
        return build_text (
            [p, n] (auto emit)
            {
                for (uint64_t i = 0; i < n; ++i)
                {
                    // High half first, so 0xAF becomes "af".
                    const char pair[2] = {kHexDigits[p[i] >> 4], kHexDigits[p[i] & 0x0F]};
                    emit (pair, 2);
                }
            });
    case Enc::Ascii:
        check_span (p, n);
        return build_text (
            [p, n] (auto emit)
            {
                for (uint64_t i = 0; i < n; ++i)
                {
                    // Dropping the top bit keeps the output valid UTF-8: 0xC1 becomes 0x41, the
                    // letter A.
                    const char c = static_cast<char> (p[i] & 0x7F);
                    emit (&c, 1);
                }
            });
    case Enc::Latin1:
        check_span (p, n);
        return build_text (
            [p, n] (auto emit)
            {
                // The byte value is itself the code point, so bytes from 0x80 up take two bytes in
                // the result.
                for (uint64_t i = 0; i < n; ++i)
                    emit_code_point (emit, p[i]);
            });
    case Enc::Base64:
        return kvr_bytes_encode_b64 (p, n, false);
    case Enc::Base64Url:
        return kvr_bytes_encode_b64 (p, n, true);
    case Enc::Utf16le:
        return kvr_bytes_decode_utf16le (p, n);
    case Enc::Utf8:
        break;
    }
    return kvr_bytes_decode_utf8 (p, n);
}

// start and end truncated and clamped to 0..length; false for an empty range.
bool clamp_range (const kvr_bytes* buffer, double start, double end, uint64_t* from, uint64_t* count)
{
    // Negative positions become 0 and do not count back from the end. With a length of 10, start
    // 2.9 and end 50 give 2 and 10, hence a count of 8; start 8 and end 3 give a count of 0. An
    // offset never exceeds the length, so adding it to the data pointer stays within the buffer or
    // just past its end.
    const auto clamp = [buffer] (double x)
    {
        const int64_t t = kvr_f64_trunc_i64 (x); // NaN gives 0
        return t <= 0                                    ? uint64_t{0}
               : static_cast<uint64_t> (t) > buffer->len ? buffer->len
                                                         : static_cast<uint64_t> (t);
    };
    const uint64_t s = clamp (start);
    const uint64_t e = clamp (end);
    *from = s;
    *count = e > s ? e - s : 0;
    return *count != 0;
}

// Empty input returns before the name is looked at, so an unknown encoding raises an error only
// when there are bytes to convert. A null result means that kvr_bytes_normalize_encoding has
// already thrown.
kvr_str* to_text_checked (const uint8_t* p, uint64_t n, kvr_str* name)
{
    if (n == 0)
        return KVR_STR_STATIC (kvr_lit_empty);
    kvr_str* canonical = kvr_bytes_normalize_encoding (name);
    if (canonical == nullptr)
        return nullptr;
    kvr_str* text = to_text (p, n, kvr_host::enc_of (canonical));
    // The canonical name is needed only to pick the Enc value, and this function owns it, so it
    // must be released on this path.
    kvr_str_release (canonical);
    return text;
}

// Counts the leading valid pairs first, so that the result is allocated at its exact size. The
// count ends at the first pair with a non-hex character, and an odd last digit is dropped:
// "abcz12" gives the single byte AB, and "abc" does too.
kvr_bytes* hex_to_bytes (const kvr_str* s)
{
    const auto* p = reinterpret_cast<const unsigned char*> (s->bytes);
    uint64_t pairs = 0;
    // The bound is tested first, so both characters of a pair exist before they are read.
    while (2 * pairs + 1 < s->len && kvr::hex_digit_value (p[2 * pairs]) >= 0 &&
           kvr::hex_digit_value (p[2 * pairs + 1]) >= 0)
        ++pairs;
    kvr_bytes* out = kvr_detail::bytes_owner (KVR_BYTES_U8, pairs);
    for (uint64_t i = 0; i < pairs; ++i)
    {
        data_of (out)[i] =
            static_cast<uint8_t> (kvr::hex_digit_value (p[2 * i]) << 4 | kvr::hex_digit_value (p[2 * i + 1]));
    }
    return out;
}

// Works in two passes that must agree on which characters count: the first counts digits to size
// the result, the second writes through o with no bounds check. "TWE=" has three digits, so the
// size is 0 + 2 bytes.
kvr_bytes* b64_to_bytes (const kvr_str* s)
{
    const auto* p = reinterpret_cast<const unsigned char*> (s->bytes);
    uint64_t chars = 0;
    for (uint64_t i = 0; i < s->len; ++i)
        chars += b64_value (p[i]) >= 0 ? 1 : 0;
    const uint64_t rest = chars % 4;
    kvr_bytes* out = kvr_detail::bytes_owner (KVR_BYTES_U8, chars / 4 * 3 + (rest == 2   ? 1
                                                                             : rest == 3 ? 2
                                                                                         : 0));
    uint8_t* o = data_of (out);
    uint32_t group = 0;
    uint64_t held = 0;
    for (uint64_t i = 0; i < s->len; ++i)
    {
        const int v = b64_value (p[i]);
        // A skipped character leaves the group as it is, so line breaks may fall anywhere, even
        // inside a group of four.
        if (v < 0)
            continue;
        group = group << 6 | static_cast<uint32_t> (v);
        if (++held == 4)
        {
            *o++ = static_cast<uint8_t> (group >> 16);
            *o++ = static_cast<uint8_t> (group >> 8);
            *o++ = static_cast<uint8_t> (group);
            group = 0;
            held = 0;
        }
    }
    // Two digits hold 12 bits, of which the low 4 are dropped; three hold 18, of which the low 2
    // are dropped. For "TWE=" the values 19, 22 and 4 give 77 and 97, the bytes of "Ma". A lone
    // digit has only 6 bits and yields nothing, matching the size computed above.
    if (held == 2)
    {
        *o++ = static_cast<uint8_t> (group >> 4);
    }
    else if (held == 3)
    {
        *o++ = static_cast<uint8_t> (group >> 10);
        *o++ = static_cast<uint8_t> (group >> 2);
    }
    return out;
}

// Each UTF-16 unit as its low byte (width 1) or as two bytes, low first.
kvr_bytes* units_to_bytes (const kvr_str* s, uint64_t width)
{
    // The units are counted first because the string is stored as UTF-8, whose length does not
    // give the UTF-16 length. At width 1 the high byte is lost: U+20AC becomes AC. At width 2,
    // U+1F600 is the units D83D DE00 and becomes 3D D8 00 DE.
    uint64_t units = 0;
    kvr_host::for_each_unit (s, [&units] (uint16_t) { ++units; });
    kvr_bytes* out = kvr_detail::bytes_owner (KVR_BYTES_U8, units * width);
    uint8_t* o = data_of (out);
    kvr_host::for_each_unit (s,
                             [&o, width] (uint16_t u)
                             {
                                 *o++ = static_cast<uint8_t> (u);
                                 if (width == 2)
                                     *o++ = static_cast<uint8_t> (u >> 8);
                             });
    return out;
}

} // namespace

extern "C"
{

    kvr_str* kvr_text_decode (kvr_bytes* buffer)
    {
        const uint8_t* p = data_of (buffer);
        uint64_t n = buffer->len;
        // Skips one leading UTF-8 byte order mark, so it does not show up in the text. The length
        // test comes first to keep the three reads in range; input that is only the mark decodes
        // as empty.
        if (n > 2 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        {
            p += 3;
            n -= 3;
        }
        return kvr_bytes_decode_utf8 (p, n);
    }

    kvr_str* kvr_bytes_to_str (kvr_bytes* buffer, kvr_str* encoding)
    {
        return to_text (data_of (buffer), buffer->len, kvr_host::enc_of (encoding));
    }

    kvr_str* kvr_bytes_to_str_range (kvr_bytes* buffer, kvr_str* encoding, double start, double end)
    {
        uint64_t from = 0;
        uint64_t count = 0;
        // The result can be ignored: an empty range leaves count at 0, and to_text then converts
        // no bytes.
        clamp_range (buffer, start, end, &from, &count);
        return to_text (data_of (buffer) + from, count, kvr_host::enc_of (encoding));
    }

    kvr_str* kvr_bytes_to_str_checked (kvr_bytes* buffer, kvr_str* name)
    {
        return to_text_checked (data_of (buffer), buffer->len, name);
    }

    kvr_str* kvr_bytes_to_str_checked_range (kvr_bytes* buffer, kvr_str* name, double start, double end)
    {
        uint64_t from = 0;
        uint64_t count = 0;
        // A range that clamps to nothing counts as empty input, so the encoding name is not
        // checked for it.
        clamp_range (buffer, start, end, &from, &count);
        return to_text_checked (data_of (buffer) + from, count, name);
    }

    // Ascii shares the Latin1 path, so writing keeps all eight low bits of a unit, while reading
    // in to_text masks to seven. Both base64 names share one decoder.
    kvr_bytes* kvr_bytes_from_str (kvr_str* s, kvr_str* encoding)
    {
        switch (kvr_host::enc_of (encoding))
        {
        case Enc::Hex:
            return hex_to_bytes (s);
        case Enc::Ascii:
        case Enc::Latin1:
            return units_to_bytes (s, 1);
        case Enc::Utf16le:
            return units_to_bytes (s, 2);
        case Enc::Base64:
        case Enc::Base64Url:
            return b64_to_bytes (s);
        case Enc::Utf8:
            break;
        }
        // Strings already hold UTF-8, so their bytes need no conversion.
        return kvr_bytes_from_data (reinterpret_cast<const uint8_t*> (s->bytes), s->len);
    }

    // Works from lengths alone, without checking the characters, so for hex and base64 it can
    // exceed what kvr_bytes_from_str produces: "zz" as hex counts 1 here but converts to no bytes.
    double kvr_bytes_byte_length_str (kvr_str* s, kvr_str* encoding)
    {
        const Enc enc = kvr_host::enc_of (encoding);
        if (enc == Enc::Utf8)
            return static_cast<double> (s->len);
        const auto units = static_cast<uint64_t> (kvr_f64_trunc_i64 (kvr_str_utf16_len (s)));
        switch (enc)
        {
        case Enc::Hex:
            // Rounds down, as an odd last digit makes no byte.
            return static_cast<double> (units / 2);
        case Enc::Utf16le:
            return 2.0 * static_cast<double> (units);
        case Enc::Base64:
        case Enc::Base64Url:
        {
            // Up to two trailing "=" are taken off, then each remaining character counts for three
            // quarters of a byte, rounded down. "TWE=" leaves 3, and 9 >> 2 is 2; "TQ==" leaves 2,
            // and 6 >> 2 is 1. Looking at the last stored bytes is enough, because "=" is a single
            // byte in UTF-8.
            uint64_t count = units;
            if (count != 0 && s->len != 0)
            {
                if (s->bytes[s->len - 1] == '=')
                    --count;
                if (count >= 2 && s->len != 1 && s->bytes[s->len - 2] == '=')
                    --count;
            }
            return static_cast<double> ((count * 3) >> 2);
        }
        default:
            // Ascii and Latin1 write one byte for each UTF-16 unit, as units_to_bytes does with
            // width 1.
            return static_cast<double> (units);
        }
    }

    bool kvr_bytes_is_encoding (kvr_str* name)
    {
        // The shortest accepted name is "hex" and the longest "base64url", so other lengths skip
        // the search. These bounds must be widened if kNames gains a shorter or longer name.
        return name->len >= 3 && name->len <= 9 && find_name (name) != nullptr;
    }

    // Gives a string the caller must release, or null after throwing; a caller that gets null has
    // to return without doing more.
    kvr_str* kvr_bytes_normalize_encoding (kvr_str* name)
    {
        const NameRow* row = find_name (name);
        if (row == nullptr)
        {
            std::string message = "Unknown encoding: ";
            // Appended by length, so the message carries the name exactly as given, without case
            // folding.
            message.append (name->bytes, name->len);
            kvr_throw_error_msg_code (KVR_TYPE_ERROR, message.data (), message.size (),
                                      "ERR_UNKNOWN_ENCODING");
            return nullptr;
        }
        return kvr_str_new (row->canonical, std::strlen (row->canonical));
    }

    // An exact comparison with no folding, so "UTF8" does not match "utf8"; pass a canonical name
    // where case may vary.
    bool kvr_enc_is (kvr_str* encoding, const char* name)
    {
        const size_t n = std::strlen (name);
        return encoding->len == n && std::memcmp (encoding->bytes, name, n) == 0;
    }

    kvr_str* kvr_bytes_decode_utf16le (const uint8_t* bytes, uint64_t length)
    {
        check_span (bytes, length);
        // An odd last byte is half a unit and is ignored.
        const uint64_t units = length / 2;
        const auto unit = [bytes] (uint64_t i)
        { return static_cast<uint32_t> (bytes[2 * i] | bytes[2 * i + 1] << 8); };
        return build_text (
            [&] (auto emit)
            {
                for (uint64_t i = 0; i < units; ++i)
                {
                    uint32_t u = unit (i);
                    // A high surrogate counts as a pair only if a low one follows within the
                    // input. D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
                    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units)
                    {
                        const uint32_t low = unit (i + 1);
                        if (low >= 0xDC00 && low <= 0xDFFF)
                        {
                            emit_code_point (emit, 0x10000u + ((u - 0xD800u) << 10) + (low - 0xDC00u));
                            // Steps over the low half; the loop's own increment steps over the
                            // high one.
                            ++i;
                            continue;
                        }
                    }
                    // Reached by a low surrogate on its own or a high one without its partner.
                    // Only that unit is replaced, and the next is still read for itself.
                    if (u >= 0xD800 && u <= 0xDFFF)
                    {
                        u = 0xFFFD; // never store half of a pair
                    }
                    emit_code_point (emit, u);
                }
            });
    }

    kvr_str* kvr_bytes_encode_b64 (const uint8_t* bytes, uint64_t length, bool url)
    {
        check_span (bytes, length);
        const char* alphabet = url ? kB64Url : kB64;
        return build_text (
            [=] (auto emit)
            {
                uint64_t i = 0;
                for (; i + 3 <= length; i += 3)
                {
                    // Three bytes form 24 bits, cut into four 6-bit indexes: 4D 61 6E gives
                    // "TWFu".
                    const uint32_t g =
                        static_cast<uint32_t> (bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2]);
                    const char quad[4] = {alphabet[g >> 18], alphabet[(g >> 12) & 63],
                                          alphabet[(g >> 6) & 63], alphabet[g & 63]};
                    emit (quad, 4);
                }
                const uint64_t rest = length - i;
                if (rest == 0)
                    return;
                // One or two bytes are left, and the missing ones count as zero bits. The second
                // is read only when rest is 2, so nothing past the end is touched.
                const uint32_t g =
                    static_cast<uint32_t> (bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0));
                const char quad[4] = {alphabet[g >> 18], alphabet[(g >> 12) & 63],
                                      rest == 2 ? alphabet[(g >> 6) & 63] : '=', '='};
                // The URL form leaves out the padding by emitting only the rest + 1 characters
                // that carry data: the single byte 4D gives "TQ==" in the standard form and "TQ"
                // in the URL form.
                emit (quad, url ? rest + 1 : 4);
            });
    }

} // extern "C"
