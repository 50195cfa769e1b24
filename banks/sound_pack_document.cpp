/*
 * Parses a JSON text by recursive descent into a tree of values. One cursor is shared by all the
 * reading methods: each moves it past what it accepts, and a false result ends the whole parse,
 * except from a literal, which leaves the cursor in place for the next attempt. The entry point
 * bounds the size, starts at depth 0 and accepts the tree only if nothing but white space is left.
 */
#include "sound_pack_document.h"

#include <cstring>
#include <new>
#include <utility>

#include "formats/hex_digit.h"
#include "formats/number_text.h"

namespace tevlo
{

namespace
{

// Just the four characters JSON allows; a form feed or vertical tab between values fails the
// document.
bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void skipSpace (JsonReader& r)
{
    while (r.cur < r.end && isSpace (*r.cur))
        ++r.cur;
}

// Four hexadecimal digits at p (the caller has checked they are in range).
bool readCodeUnit (const char* p, std::uint32_t& unit)
{
    unit = 0;
    for (int i = 0; i < 4; ++i)
    {
        const int h = hexDigitValue (p[i]);
        if (h < 0)
            return false;
        // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 0xE, then 0xE9.
        unit = unit << 4 | static_cast<std::uint32_t> (h);
    }
    return true;
}

void appendByte (std::string& out, std::uint32_t b)
{
    out.push_back (static_cast<char> (static_cast<unsigned char> (b)));
}

// Writes one 16-bit unit as one to three bytes: 0xE9 becomes C3 A9. Values from 0x10000 up need
// four bytes and are written by the string reader itself.
void appendUnit (std::string& out, std::uint32_t u)
{
    if (u < 0x80)
        appendByte (out, u);
    else if (u < 0x800)
    {
        appendByte (out, 0xC0 | u >> 6);
        appendByte (out, 0x80 | (u & 0x3F));
    }
    else
    {
        appendByte (out, 0xE0 | u >> 12);
        appendByte (out, 0x80 | ((u >> 6) & 0x3F));
        appendByte (out, 0x80 | (u & 0x3F));
    }
}

} // namespace

// The pointer leads into this tree, so it is good only while the tree lives and the member is not
// removed.
const JsonValue* JsonValue::find (const char* key) const
{
    if (tag != TAG_OBJECT || key == nullptr)
        return nullptr;
    auto it = object.find (key);
    return it == object.end () ? nullptr : &it->second;
}

// A member of another type counts as absent: a number under this key yields the fallback, not its
// text. A null fallback yields an empty string.
std::string JsonValue::str (const char* key, const char* fallback) const
{
    const JsonValue* v = find (key);
    if (v != nullptr && v->tag == TAG_STRING)
        return v->string;
    return fallback != nullptr ? std::string (fallback) : std::string ();
}

// The length is compared first so that memcmp cannot read past the end.
bool JsonReader::literal (const char* text)
{
    const std::size_t n = std::strlen (text);
    if (static_cast<std::size_t> (end - cur) < n || std::memcmp (cur, text, n) != 0)
        return false;
    cur += n;
    return true;
}

// Unescaped bytes are copied as they are, without checking for control characters or valid UTF-8.
// On success the cursor is just past the closing quote; on failure `out` may hold part of the
// text.
bool JsonReader::string (std::string& out)
{
    if (cur >= end || *cur != '"')
        return false;
    ++cur;
    out.clear ();
    while (cur < end)
    {
        const char c = *cur++;
        if (c == '"')
            return true;
        if (c != '\\')
        {
            out.push_back (c);
            continue;
        }
        if (cur >= end)
            return false;
        const char e = *cur++;
        switch (e)
        {
        case '"':
        case '\\':
        case '/':
            out.push_back (e);
            break;
        case 'b':
            out.push_back ('\b');
            break;
        case 'f':
            out.push_back ('\f');
            break;
        case 'n':
            out.push_back ('\n');
            break;
        case 'r':
            out.push_back ('\r');
            break;
        case 't':
            out.push_back ('\t');
            break;
        case 'u':
        {
            std::uint32_t u = 0;
            if (end - cur < 4 || !readCodeUnit (cur, u))
                return false;
            cur += 4;
            if (u >= 0xD800 && u <= 0xDBFF)
            {
                // A pair only when a whole low-surrogate escape follows;
                // otherwise the high half stands alone and the next escape
                // is read on its own.
                std::uint32_t l = 0;
                // The six-byte length test comes first because the later operands read those
                // bytes. The cursor moves only once the low half is confirmed.
                if (end - cur >= 6 && cur[0] == '\\' && cur[1] == 'u' && readCodeUnit (cur + 2, l) &&
                    l >= 0xDC00 && l <= 0xDFFF)
                {
                    cur += 6;
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600, written as F0 9F 98 80.
                    const std::uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00);
                    appendByte (out, 0xF0 | cp >> 18);
                    appendByte (out, 0x80 | ((cp >> 12) & 0x3F));
                    appendByte (out, 0x80 | ((cp >> 6) & 0x3F));
                    appendByte (out, 0x80 | (cp & 0x3F));
                    break;
                }
            }
            appendUnit (out, u);
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

// Each nested array or object adds one level of recursion, so the depth limit also bounds stack
// use: depth 32 is read and depth 33 is refused.
bool JsonReader::value (JsonValue& out, int depth)
{
    if (depth > kSoundPackDocumentMaxDepth)
        return false;
    out = JsonValue ();
    skipSpace (*this);
    if (cur >= end)
        return false;
    switch (*cur)
    {
    case '"':
        out.tag = JsonValue::TAG_STRING;
        return string (out.string);
    case '[':
    {
        out.tag = JsonValue::TAG_ARRAY;
        ++cur;
        skipSpace (*this);
        if (cur < end && *cur == ']')
        {
            ++cur;
            return true;
        }
        for (;;)
        {
            // The element is built in place. The reference stays good during the recursion because
            // a child adds only to its own containers.
            out.array.emplace_back ();
            if (!value (out.array.back (), depth + 1))
                return false;
            skipSpace (*this);
            if (cur >= end)
                return false;
            const char c = *cur++;
            if (c == ']')
                return true;
            if (c != ',')
                return false;
        }
    }
    case '{':
    {
        out.tag = JsonValue::TAG_OBJECT;
        ++cur;
        skipSpace (*this);
        if (cur < end && *cur == '}')
        {
            ++cur;
            return true;
        }
        std::string key;
        // A comma must be followed by another key, so a trailing comma before the brace fails when
        // the string reader finds no quote.
        for (;;)
        {
            skipSpace (*this);
            if (!string (key))
                return false;
            skipSpace (*this);
            if (cur >= end || *cur != ':')
                return false;
            ++cur;
            JsonValue member;
            if (!value (member, depth + 1))
                return false;
            // A repeated key keeps its place and takes the later value.
            out.object.insert_or_assign (key, std::move (member));
            skipSpace (*this);
            if (cur >= end)
                return false;
            const char c = *cur++;
            if (c == '}')
                return true;
            if (c != ',')
                return false;
        }
    }
    default:
        break;
    }
    // Literals match as prefixes: "truex" reads true and leaves the x.
    if (literal ("true"))
    {
        out.tag = JsonValue::TAG_BOOLEAN;
        out.boolean = true;
        return true;
    }
    if (literal ("false"))
    {
        out.tag = JsonValue::TAG_BOOLEAN;
        out.boolean = false;
        return true;
    }
    if (literal ("null"))
    {
        out.tag = JsonValue::TAG_NULL;
        return true;
    }
    double v = 0.0;
    // The count of bytes used is also the test: zero means that no value of any kind starts here.
    const std::size_t used = parseDoublePrefix (cur, end, v);
    if (used == 0)
        return false;
    cur += used;
    out.tag = JsonValue::TAG_NUMBER;
    out.number = v;
    return true;
}

bool parseJsonDocument (const std::uint8_t* data, std::size_t size, JsonValue& out)
{
    out = JsonValue ();
    if (data == nullptr || size == 0 || size > kSoundPackDocumentMaxBytes)
        return false;
    JsonReader r;
    r.cur = reinterpret_cast<const char*> (data);
    r.end = r.cur + size;
    // The tree may be large; running out of memory fails the document
    // instead of throwing into the loader's caller.
    try
    {
        if (!r.value (out, 0))
            return false;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // This is where text left over after the root is caught, such as the x of "truex" or a second
    // value.
    skipSpace (r);
    return r.cur == r.end;
}

} // namespace tevlo
