/*
 * Appends JSON strings, keys and numbers to text owned by the caller. Keys and both string
 * overloads end in the string_view version, so one set of escaping rules covers them, while
 * numbers are formatted in a local buffer without regard to the locale.
 */
#include "json_writer.h"

#include <cmath>
#include <cstring>

#include "number_text.h"

namespace tevlo
{

void jsonAppendQuoted (std::string& out, std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    out.push_back ('"');
    for (char ch : s)
    {
        // As a signed char, a byte of 0x80 or above could be negative, pass the control-byte test
        // and index `hex` out of range.
        const auto c = static_cast<unsigned char> (ch);
        if (c == 0)
            break;
        switch (c)
        {
        case '"':
            out.append ("\\\"");
            break;
        case '\\':
            out.append ("\\\\");
            break;
        case '\b':
            out.append ("\\b");
            break;
        case '\f':
            out.append ("\\f");
            break;
        case '\n':
            out.append ("\\n");
            break;
        case '\r':
            out.append ("\\r");
            break;
        case '\t':
            out.append ("\\t");
            break;
        default:
            if (c < 0x20)
            {
                const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append (esc, sizeof esc);
            }
            else
            {
                out.push_back (static_cast<char> (c));
            }
        }
    }
    out.push_back ('"');
}

void jsonAppendQuoted (std::string& out, const char* s)
{
    // A string_view must not be built from a null pointer, so null becomes an empty view.
    jsonAppendQuoted (out, s ? std::string_view (s, std::strlen (s)) : std::string_view ());
}

void jsonAppendNumber (std::string& out, double v)
{
    if (!std::isfinite (v))
    {
        // JSON has no notation for NaN or infinity.
        out.append ("null");
        return;
    }
    char buf[kNumberTextCapacity];
    out.append (buf, formatShortest (v, buf));
}

void jsonAppendNumber17 (std::string& out, double v)
{
    if (!std::isfinite (v))
    {
        out.append ("null");
        return;
    }
    char buf[kNumberTextCapacity];
    // For 0.1 this writes 0.10000000000000001, where jsonAppendNumber writes 0.1.
    out.append (buf, formatSignificant (v, 17, buf));
}

void jsonAppendKey (std::string& out, const char* key)
{
    jsonAppendQuoted (out, key);
    out.push_back (':');
}

} // namespace tevlo
