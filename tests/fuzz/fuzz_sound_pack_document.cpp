// Fuzzes the sound-pack document reader and the members read from its tree:
// no crash, no sanitizer report; every strict JSON document within the depth
// limit is accepted; and every tree written back as JSON reads back equal.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "banks/bank_manifest.h"
#include "banks/instrument_document.h"
#include "banks/sound_pack_document.h"

using namespace tevlo;

namespace
{

// Parses the input into a JsonValue tree, runs the manifest, instrument and preset readers over
// it, then writes the tree as text, parses that and requires an equal tree. When the input is
// refused, nlohmann's parser gives a second opinion, and its acceptance is a failure unless a
// known difference or the depth limit explains the refusal. write and equal are recursive and
// switch over the same tags, so a new kind of value needs a case in both. Broken rules end in
// failWith, which aborts so that the fuzzer records a crash.
void failWith (const char* what, const std::string& detail)
{
    std::fprintf (stderr, "%s: %s\n", what, detail.c_str ());
    std::abort ();
}

void writeString (std::string& out, const std::string& s)
{
    out += '"';
    // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative, pass the
    // test against 0x20 and be written as escapes.
    for (unsigned char c : s)
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char> (c);
        }
        else if (c < 0x20)
        {
            char buf[8];
            std::snprintf (buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
        else
            out += static_cast<char> (c);
    out += '"';
}

// JSON, except that non-finite numbers are written as strtod reads them.
void write (std::string& out, const JsonValue& v)
{
    switch (v.tag)
    {
    case JsonValue::TAG_NULL:
        out += "null";
        break;
    case JsonValue::TAG_BOOLEAN:
        out += v.boolean ? "true" : "false";
        break;
    case JsonValue::TAG_NUMBER:
    {
        char buf[64];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, which is what lets equal compare numbers exactly. It adds no terminator, so the
        // end comes from res.ptr.
        auto res = std::to_chars (buf, buf + sizeof buf, v.number);
        out.append (buf, res.ptr);
        break;
    }
    case JsonValue::TAG_STRING:
        writeString (out, v.string);
        break;
    case JsonValue::TAG_ARRAY:
        out += '[';
        for (std::size_t i = 0; i < v.array.size (); ++i)
        {
            if (i != 0)
                out += ',';
            write (out, v.array[i]);
        }
        out += ']';
        break;
    default:
    {
        out += '{';
        bool first = true;
        // Members go out in the container's own order, which equal relies on.
        for (const auto& [k, m] : v.object)
        {
            if (!first)
                out += ',';
            first = false;
            writeString (out, k);
            out += ':';
            write (out, m);
        }
        out += '}';
    }
    }
}

bool equal (const JsonValue& a, const JsonValue& b)
{
    if (a.tag != b.tag)
        return false;
    switch (a.tag)
    {
    case JsonValue::TAG_BOOLEAN:
        return a.boolean == b.boolean;
    case JsonValue::TAG_NUMBER:
        // Two NaNs count as the same value here although == says otherwise. The sign bits are
        // compared because 0.0 == -0.0 would hide a lost minus sign.
        return (std::isnan (a.number) && std::isnan (b.number)) ||
               (a.number == b.number && std::signbit (a.number) == std::signbit (b.number));
    case JsonValue::TAG_STRING:
        return a.string == b.string;
    case JsonValue::TAG_ARRAY:
        if (a.array.size () != b.array.size ())
            return false;
        for (std::size_t i = 0; i < a.array.size (); ++i)
            if (!equal (a.array[i], b.array[i]))
                return false;
        return true;
    case JsonValue::TAG_OBJECT:
    {
        if (a.object.size () != b.object.size ())
            return false;
        // Both objects are walked in step, so the order of members counts. The sizes are already
        // known to be equal, so ib cannot run past the last member.
        auto ib = b.object.begin ();
        for (const auto& [k, m] : a.object)
        {
            if (k != ib->first || !equal (m, ib->second))
                return false;
            ++ib;
        }
        return true;
    }
    // A null carries no value, so equal tags are enough.
    default:
        return true;
    }
}

// The deepest bracket nesting outside strings.
int bracketDepth (const std::uint8_t* data, std::size_t size)
{
    // For [{"a]":[1]}] the result is 3, as the bracket in the key is not counted. On malformed
    // text depth may drop below zero, but the result only matters when nlohmann accepts the text,
    // and then the brackets balance.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < size; ++i)
    {
        const char c = static_cast<char> (data[i]);
        if (inString)
        {
            // Steps over the escaped byte, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = std::max (deepest, ++depth);
        else if (c == ']' || c == '}')
            --depth;
    }
    return deepest;
}

// The member readers must hold up on any tree.
void readMembers (const JsonValue& root)
{
    // Each reader gets the same root, whatever its kind. A refusal is no failure; only the result
    // of an accepted document is checked.
    BankManifest manifest;
    if (readBankManifest (root, manifest) && !manifest.declaresAssetTable && !manifest.assets.empty ())
        failWith ("assets without a declaration", "");
    InstrumentDocument instrument;
    if (readInstrumentDocument (root, instrument) && !instrument.declaresZones && !instrument.zones.empty ())
        failWith ("zones without a declaration", "");
    std::vector<std::pair<std::string, double>> params;
    if (readPresetParams (root, params))
    {
        // The tree itself may hold infinities or NaN, as write and equal allow for, so
        // readPresetParams has to keep them out.
        for (const auto& [name, value] : params)
            if (!std::isfinite (value))
                failWith ("non-finite param", name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // libFuzzer hands over a heap copy of exactly `size` bytes.
    JsonValue root;
    const bool ok = parseJsonDocument (data, size, root);
    const std::string text (reinterpret_cast<const char*> (data), size);
    if (!ok)
    {
        // nlohmann's lexer takes a NUL byte for the end of the input and
        // skips a leading byte-order mark; this reader does neither.
        const bool comparable = text.find ('\0') == std::string::npos &&
                                text.rfind ("\xEF\xBB\xBF", 0) != 0 &&
                                bracketDepth (data, size) <= kSoundPackDocumentMaxDepth;
        // Only this direction is checked: a text that this reader accepts and nlohmann refuses is
        // not reported.
        if (comparable && nlohmann::json::accept (text))
            failWith ("strict JSON refused", text);
        return 0;
    }
    readMembers (root);

    std::string out;
    write (out, root);
    JsonValue back;
    if (!parseJsonDocument (reinterpret_cast<const std::uint8_t*> (out.data ()), out.size (), back))
        failWith ("written tree does not parse", out);
    if (!equal (root, back))
        failWith ("tree changed on its way back", out);
    return 0;
}
