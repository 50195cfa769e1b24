/*
 * Converts between the plug-in's data and plain text: UTF-16 and UTF-8, class ids and hex, numbers
 * and result codes. The functions keep no state between calls. Text that is badly encoded is
 * repaired with U+FFFD and never reported, while ids and numbers must parse as a whole or are
 * refused. Number conversions use from_chars and to_chars, so a locale with a decimal comma does
 * not change them.
 */
#include "tools/vst3_hosting/text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tevlo::hosting
{

namespace
{

// Takes one to four bytes by range: the first byte holds the length mark and the top bits, each
// later byte six more bits. U+1F600 becomes F0 9F 98 80. Surrogates are not filtered here; toUtf8
// replaces unpaired ones before calling.
void appendCodePoint (std::string& out, char32_t cp)
{
    if (cp < 0x80)
    {
        out += static_cast<char> (cp);
    }
    else if (cp < 0x800)
    {
        out += static_cast<char> (0xC0 | (cp >> 6));
        out += static_cast<char> (0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char> (0xE0 | (cp >> 12));
        out += static_cast<char> (0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char> (0xF0 | (cp >> 18));
        out += static_cast<char> (0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char> (0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (cp & 0x3F));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

std::string toUtf8 (const Steinberg::Vst::TChar* text, std::size_t maxChars)
{
    std::string out;
    if (text == nullptr)
        return out;
    for (std::size_t i = 0; i < maxChars && text[i] != 0; ++i)
    {
        char32_t unit = static_cast<char16_t> (text[i]);
        if (unit >= 0xD800 && unit < 0xDC00)
        {
            // The bound is checked before the next unit is read, so a high surrogate in the last
            // place of a full buffer counts as unpaired.
            char32_t next = (i + 1 < maxChars) ? static_cast<char16_t> (text[i + 1]) : 0;
            if (next >= 0xDC00 && next < 0xE000)
            {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
                // = 0x1F600. The extra step of i then skips the low half, which would otherwise be
                // replaced as unpaired.
                appendCodePoint (out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
            }
            else
            {
                // Only the high surrogate is consumed, so the unit after it is still decoded in
                // its own right.
                appendCodePoint (out, kReplacement);
            }
        }
        else if (unit >= 0xDC00 && unit < 0xE000)
        {
            appendCodePoint (out, kReplacement);
        }
        else
        {
            appendCodePoint (out, unit);
        }
    }
    return out;
}

std::string fieldText (const char* field, std::size_t size)
{
    // memchr stops at size, so a field filled to its last byte yields all size characters.
    const void* end = std::memchr (field, 0, size);
    return std::string (field, end ? static_cast<const char*> (end) - field : size);
}

// Decodes one UTF-8 sequence at a time and cuts text that does not fit. With a capacity of 0
// nothing is written, not even the terminator.
void toUtf16 (std::string_view text, Steinberg::Vst::TChar* out, std::size_t capacity)
{
    if (capacity == 0)
        return;
    std::size_t n = 0;
    auto put = [&] (char32_t unit)
    {
        // The last place is kept free for the terminator, so n never exceeds capacity - 1.
        if (n + 1 < capacity)
            out[n++] = static_cast<Steinberg::Vst::TChar> (unit);
    };
    for (std::size_t i = 0; i < text.size ();)
    {
        auto byte = static_cast<unsigned char> (text[i]);
        char32_t cp = kReplacement;
        std::size_t len = 1;
        if (byte < 0x80)
            cp = byte;
        else if ((byte >> 5) == 0x6)
            len = 2;
        else if ((byte >> 4) == 0xE)
            len = 3;
        else if ((byte >> 3) == 0x1E)
            len = 4;
        if (len > 1)
        {
            bool valid = i + len <= text.size ();
            // Keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three, 0x07
            // for four.
            cp = byte & (0x7F >> len);
            for (std::size_t k = 1; valid && k < len; ++k)
            {
                auto next = static_cast<unsigned char> (text[i + k]);
                valid = (next & 0xC0) == 0x80;
                cp = (cp << 6) | (next & 0x3F);
            }
            // The smallest code point that needs each length, which exposes overlong forms. C0 80
            // decodes to 0, below 0x80, and is refused.
            static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            if (!valid || cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
            {
                cp = kReplacement;
                // Stepping on by one byte lets decoding resume at the next possible start, so a
                // broken sequence doesn't swallow a good character behind it.
                len = 1;
            }
        }
        i += len;
        if (cp >= 0x10000 && cp <= 0x10FFFF)
        {
            // Both halves and the terminator must fit, otherwise the text ends here; half a pair
            // would be invalid UTF-16.
            if (n + 2 >= capacity)
                break;
            put (0xD800 + ((cp - 0x10000) >> 10));
            put (0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        else
        {
            put (cp);
        }
    }
    out[n] = 0;
}

std::string uidToHex (const Steinberg::TUID uid)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i)
    {
        // Made unsigned first, since a negative char would index outside the digits.
        auto byte = static_cast<unsigned char> (uid[i]);
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

// Accepts digits of either case but no separators or braces. When a later pair is bad, the earlier
// bytes of out have already been written, so use out only after true.
bool uidFromHex (std::string_view hex, Steinberg::TUID out)
{
    if (hex.size () != 32)
        return false;
    for (int i = 0; i < 16; ++i)
    {
        unsigned value = 0;
        auto [end, ec] = std::from_chars (hex.data () + 2 * i, hex.data () + 2 * i + 2, value, 16);
        // Checking the end as well as the error refuses pairs such as "1G", where parsing stops
        // after one digit.
        if (ec != std::errc () || end != hex.data () + 2 * i + 2)
            return false;
        out[i] = static_cast<char> (value);
    }
    return true;
}

std::optional<double> parseNumber (std::string_view text)
{
    // from_chars does not take a leading plus sign, so it is removed first.
    if (!text.empty () && text.front () == '+')
        text.remove_prefix (1);
    double value = 0;
    auto [end, ec] = std::from_chars (text.data (), text.data () + text.size (), value);
    // from_chars also accepts "inf" and "nan", hence the test for a finite value.
    if (ec != std::errc () || end != text.data () + text.size () || !std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<long long> parseInteger (std::string_view text)
{
    long long value = 0;
    auto [end, ec] = std::from_chars (text.data (), text.data () + text.size (), value);
    // The end check refuses "12.5", and a value outside long long arrives as an error code.
    if (text.empty () || ec != std::errc () || end != text.data () + text.size ())
        return std::nullopt;
    return value;
}

std::string resultText (Steinberg::tresult result)
{
    using namespace Steinberg;
    switch (result)
    {
    // In the SDK kResultTrue has the same value, so it is printed under this name too.
    case kResultOk:
        return "kResultOk";
    case kResultFalse:
        return "kResultFalse";
    case kInvalidArgument:
        return "kInvalidArgument";
    case kNotImplemented:
        return "kNotImplemented";
    case kInternalError:
        return "kInternalError";
    case kNotInitialized:
        return "kNotInitialized";
    case kOutOfMemory:
        return "kOutOfMemory";
    case kNoInterface:
        return "kNoInterface";
    default:
        return "result " + std::to_string (result);
    }
}

std::string formatNumber (double value)
{
    char buffer[64];
    auto [end, ec] = std::to_chars (buffer, buffer + sizeof buffer, value);
    if (ec != std::errc ())
        return "?";
    return std::string (buffer, end);
}

} // namespace tevlo::hosting
