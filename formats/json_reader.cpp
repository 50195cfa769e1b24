/*
 * Walks JSON text with a single forward cursor, decoding or discarding values without building a
 * tree. Dedicated readers drive readObject and readArray and pass what they do not want to
 * skipValue, which recurses through skipObject and readArray with a growing level. Each step skips
 * leading white space itself and reports failure by returning false.
 */
#include "json_reader.h"

#include "number_text.h"

namespace tevlo
{

void skipWhitespace (Reader& r)
{
    while (r.cur < r.end)
    {
        const char c = *r.cur;
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return;
        ++r.cur;
    }
}

int peekByte (Reader& r)
{
    skipWhitespace (r);
    // The unsigned cast keeps byte 0xFF at 255, distinct from the -1 that marks the end.
    return r.cur < r.end ? static_cast<unsigned char> (*r.cur) : -1;
}

bool consumeByte (Reader& r, char c)
{
    skipWhitespace (r);
    if (r.cur < r.end && *r.cur == c)
    {
        ++r.cur;
        return true;
    }
    return false;
}

// A null `target` checks and skips the string. If the closing quote is missing the result is
// false, but bytes decoded so far stay in `target`.
bool parseString (Reader& r, std::string* target)
{
    if (!consumeByte (r, '"'))
        return false;
    while (r.cur < r.end)
    {
        const char c = *r.cur++;
        if (c == '"')
            return true;
        if (c != '\\')
        {
            if (target)
                target->push_back (c);
            continue;
        }
        if (r.cur >= r.end)
            return false;
        char decoded = *r.cur++;
        switch (decoded)
        {
        case 'b':
            decoded = '\b';
            break;
        case 'f':
            decoded = '\f';
            break;
        case 'n':
            decoded = '\n';
            break;
        case 'r':
            decoded = '\r';
            break;
        case 't':
            decoded = '\t';
            break;
        case 'u':
            // No code point is decoded: the readers' documents carry names
            // and paths, for which a marker is enough.
            decoded = '?';
            for (int i = 0; i < 4 && r.cur < r.end; ++i)
                ++r.cur;
            break;
        default:
            break;
        }
        if (target)
            target->push_back (decoded);
    }
    return false;
}

bool parseNumber (Reader& r, double* result)
{
    skipWhitespace (r);
    double v = 0.0;
    const std::size_t used = parseDoublePrefix (r.cur, r.end, v);
    if (used == 0)
        return false;
    // The cursor moves past the number only after a conversion, which is what tryParseNumber
    // relies on.
    r.cur += used;
    if (result)
        *result = v;
    return true;
}

bool tryParseNumber (Reader& r, double& result)
{
    return parseNumber (r, &result);
}

bool parseLiteral (Reader& r, std::string_view literal)
{
    skipWhitespace (r);
    // Comparing the remaining length first keeps the view below from reaching past `end`. A
    // mismatch consumes only white space, so skipValue can try several literals in turn.
    if (static_cast<std::size_t> (r.end - r.cur) < literal.size ())
        return false;
    if (std::string_view (r.cur, literal.size ()) != literal)
        return false;
    r.cur += literal.size ();
    return true;
}

bool skipObject (Reader& r, int level)
{
    return readObject (
        r, [level] (std::string_view, Reader& rr) { return skipValue (rr, level + 1); });
}

bool skipValue (Reader& r, int level)
{
    skipWhitespace (r);
    // The level check bounds the recursion: a value at level 32 is still read, one at 33 fails the
    // document.
    if (level > kJsonMaxDepth || r.cur >= r.end)
        return false;
    switch (*r.cur)
    {
    case '"':
        return parseString (r, nullptr);
    case '{':
        return skipObject (r, level);
    case '[':
        return readArray (r, [level] (Reader& rr) { return skipValue (rr, level + 1); });
    default:
        break;
    }
    if (parseLiteral (r, "true") || parseLiteral (r, "null") || parseLiteral (r, "false"))
        return true;
    return parseNumber (r, nullptr);
}

bool finishDocument (Reader& r)
{
    skipWhitespace (r);
    return r.cur == r.end;
}

} // namespace tevlo
