// The one streaming JSON reader of the shell, behind every parse...Json.
//
// A Reader is a cursor over text it does not own; the text need not end in a
// NUL byte, and no operation ever looks at or past `end`. Readers build no
// tree: each document's reader walks the text once and fills its record.
// On failure `cur` is left where the failing step stopped and the caller
// abandons the document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tevlo
{

struct Reader
{
    const char* cur = nullptr;
    const char* end = nullptr;

    Reader () = default;
    Reader (const char* text, std::size_t length) : cur (text), end (text ? text + length : text) {}
};

// Values nested deeper than this fail the document.
inline constexpr int kJsonMaxDepth = 32;

// Skips space, tab, line feed and carriage return; nothing else.
void skipWhitespace (Reader& r);

// Skips white space and returns the next byte (0..255), or -1 at the end.
int peekByte (Reader& r);

// Skips white space; when the next byte is `c`, steps over it and returns true.
bool consumeByte (Reader& r, char c);

// One string. Its decoded bytes are appended to `target` when one is given.
// \b \f \n \r \t decode to their control bytes; \u gives "?" and steps over
// up to four following bytes unchecked; any other escaped byte stands for
// itself. Raw bytes, control bytes included, are taken unchanged.
bool parseString (Reader& r, std::string* target);

// One number: the longest prefix strtod accepts in the "C" locale.
bool parseNumber (Reader& r, double* result);

// Like parseNumber, but on failure the cursor stays at the value's first byte
// so that the caller can skip the value instead.
bool tryParseNumber (Reader& r, double& result);

// Skips white space and steps over `literal` when all its bytes are there.
bool parseLiteral (Reader& r, std::string_view literal);

// Any one value at nesting `level`, discarded. Fails above kJsonMaxDepth.
bool skipValue (Reader& r, int level);

// One object whose members are all skipped at `level` + 1.
bool skipObject (Reader& r, int level);

// Only white space may remain up to the end of the text.
bool finishDocument (Reader& r);

// The object grammar every dedicated reader follows. `onMember(key, r)` reads
// or skips the member's value and returns false to fail the object. Keys are
// handed over as read (byte for byte, NULs included).
template <typename OnMember> bool readObject (Reader& r, OnMember&& onMember)
{
    if (!consumeByte (r, '{'))
        return false;
    if (consumeByte (r, '}'))
        return true;
    std::string key;
    for (;;)
    {
        key.clear ();
        if (!parseString (r, &key))
            return false;
        if (!consumeByte (r, ':'))
            return false;
        skipWhitespace (r);
        if (!onMember (std::string_view (key), r))
            return false;
        if (consumeByte (r, ','))
            continue;
        return consumeByte (r, '}');
    }
}

// The array grammar: `onElement(r)` reads or skips one element.
template <typename OnElement> bool readArray (Reader& r, OnElement&& onElement)
{
    if (!consumeByte (r, '['))
        return false;
    if (consumeByte (r, ']'))
        return true;
    for (;;)
    {
        if (!onElement (r))
            return false;
        if (consumeByte (r, ','))
            continue;
        return consumeByte (r, ']');
    }
}

} // namespace tevlo
