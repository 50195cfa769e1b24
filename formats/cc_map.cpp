/*
 * Writes a map of controller bindings as JSON, reads it back, and compares two maps. Members that
 * hold their default are left out of the text, and the reader starts each binding from the same
 * defaults, so both directions agree on what an absent member means. A parameter is an index in
 * memory but a path in the text, so the text does not depend on table positions. The reader drops
 * bindings it cannot use and carries on, but a malformed list fails the read.
 */
#include "cc_map.h"

#include <cmath>
#include <cstring>

#include "double_to_int.h"
#include "json_reader.h"
#include "json_writer.h"
#include "processor/parameters.h"

namespace tevlo
{

namespace
{

// In these three tables the position is the stored enum value. Entry 0 is the default and has no
// text, so reordering a table would change the meaning of existing maps.
const char* const kCurveNames[] = {nullptr, "exp", "log", "s-curve"};
const char* const kModeNames[] = {nullptr, "relative-signed-bit", "relative-binary-offset",
                                  "relative-twos-complement", "toggle"};
const char* const kTakeoverNames[] = {nullptr, "pickup", "scaled"};

// Null for the default and for values past the table's end; the writer then omits the member.
template <std::size_t N> const char* nameFor (const char* const (&names)[N], std::uint8_t v)
{
    return v < N ? names[v] : nullptr;
}

// Starts at 1 because entry 0 is null and cannot be compared as text. An unknown name yields 0,
// the default.
template <std::size_t N> std::uint8_t valueFor (const char* const (&names)[N], std::string_view text)
{
    for (std::size_t i = 1; i < N; ++i)
        if (text == names[i])
            return static_cast<std::uint8_t> (i);
    return 0;
}

// NaN differs from itself under ==, so without the second test a map holding one would not equal
// its own copy.
bool sameDouble (double a, double b)
{
    return a == b || (std::isnan (a) && std::isnan (b));
}

// Rounds halves upwards, so 63.5 becomes 64. Clamping comes before the narrowing cast, which would
// otherwise turn 300 into 44 instead of 127.
std::uint8_t roundedClamp (double v, int lo, int hi)
{
    const std::int32_t i = toInt32 (std::floor (v + 0.5));
    return static_cast<std::uint8_t> (i < lo ? lo : (i > hi ? hi : i));
}

} // namespace

bool ccMapsEqual (const CcMap& a, const CcMap& b)
{
    if (a.count != b.count)
        return false;
    // The capacity bound keeps a count above 64 from reading past the array.
    for (std::uint32_t i = 0; i < a.count && i < kCcMapCapacity; ++i)
    {
        const CcBinding& x = a.bindings[i];
        const CcBinding& y = b.bindings[i];
        // The range ends are compared even when their flags are off, so a leftover min or max
        // makes two bindings differ.
        if (x.paramIndex != y.paramIndex || x.cc != y.cc || x.channel != y.channel || x.curve != y.curve ||
            x.valueMode != y.valueMode || x.takeover != y.takeover || x.enabled != y.enabled ||
            x.hasMin != y.hasMin || x.hasMax != y.hasMax || !sameDouble (x.min, y.min) ||
            !sameDouble (x.max, y.max))
            return false;
    }
    return true;
}

void writeCcMapJson (std::string& out, const CcMap& map)
{
    out.append ("{\"version\":1,\"bindings\":[");
    bool first = true;
    const std::uint32_t count = map.count < kCcMapCapacity ? map.count : kCcMapCapacity;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const CcBinding& b = map.bindings[i];
        // An index outside the parameter table has no path to write, so the binding is left out.
        if (b.paramIndex < 0 || b.paramIndex >= static_cast<std::int32_t> (TEVLO_PARAM_COUNT))
            continue;
        // Depends on what was written, not on i: if binding 0 is skipped, binding 1 must not start
        // with a comma.
        if (!first)
            out.push_back (',');
        first = false;
        out.append ("{\"cc\":");
        jsonAppendNumber (out, b.cc);
        out.append (",\"path\":");
        jsonAppendQuoted (out, TEVLO_PARAMS[b.paramIndex].path);
        // 0 stands for any channel and is expressed by omission, since the reader would clamp a
        // written 0 to 1.
        if (b.channel != 0)
        {
            out.append (",\"channel\":");
            jsonAppendNumber (out, b.channel);
        }
        if (b.hasMin)
        {
            out.append (",\"min\":");
            jsonAppendNumber (out, b.min);
        }
        if (b.hasMax)
        {
            out.append (",\"max\":");
            jsonAppendNumber (out, b.max);
        }
        if (const char* n = nameFor (kCurveNames, b.curve))
        {
            out.append (",\"curve\":");
            jsonAppendQuoted (out, n);
        }
        if (const char* n = nameFor (kModeNames, b.valueMode))
        {
            out.append (",\"valueMode\":");
            jsonAppendQuoted (out, n);
        }
        if (const char* n = nameFor (kTakeoverNames, b.takeover))
        {
            out.append (",\"takeover\":");
            jsonAppendQuoted (out, n);
        }
        // Written only when off, because a binding read without this member is enabled.
        if (!b.enabled)
            out.append (",\"enabled\":false");
        out.push_back ('}');
    }
    out.append ("]}");
}

void writeCcMapChangedJson (std::string& out, const CcMap& map)
{
    out.append ("{\"type\":\"tevlo.ccMapChanged\",\"map\":");
    // Goes in as a nested object, not as quoted text, which is also a form that readMember accepts
    // under "map".
    writeCcMapJson (out, map);
    out.push_back ('}');
}

void writeMidiCcJson (std::string& out, const CcActivityRecord& record)
{
    out.append ("{\"type\":\"tevlo.midiCc\",\"cc\":");
    jsonAppendNumber (out, record.cc);
    out.append (",\"channel\":");
    jsonAppendNumber (out, record.channel);
    out.append (",\"value\":");
    jsonAppendNumber (out, record.value);
    out.push_back ('}');
}

namespace
{

// A string member of a binding: anything but a string fails the map.
bool readNameMember (Reader& r, std::string& text)
{
    text.clear ();
    return parseString (r, &text);
}

// Reads one element of the list and appends it when it is usable. An element that is not an object
// is skipped without failing the list.
bool parseCcBinding (Reader& r, CcMap& map)
{
    if (peekByte (r) != '{')
        return skipValue (r, 1);
    CcBinding b;
    bool ccGiven = false;
    // Needed beside paramIndex, whose default of 0 is itself a valid index and cannot signal that
    // no path was found.
    bool pathMatched = false;
    std::string text;
    const bool ok = readObject (r,
                                [&] (std::string_view key, Reader& rr)
                                {
                                    double v = 0.0;
                                    if (key == "cc" || key == "channel" || key == "min" || key == "max")
                                    {
                                        // A value that is not a number, such as "cc":"7", counts
                                        // as absent. Skipping it relies on the failed attempt
                                        // leaving the cursor at the value.
                                        if (!tryParseNumber (rr, v))
                                            return skipValue (rr, 1);
                                        if (key == "cc")
                                        {
                                            b.cc = roundedClamp (v, 0, 127);
                                            ccGiven = true;
                                        }
                                        else if (key == "channel")
                                        {
                                            // An explicit 0 becomes 1, so a binding for any
                                            // channel has to leave this member out.
                                            b.channel = roundedClamp (v, 1, 16);
                                        }
                                        else if (!std::isfinite (v))
                                        {
                                            // A non-finite range end would make every resolved value NaN.
                                        }
                                        else if (key == "min")
                                        {
                                            b.min = v;
                                            b.hasMin = true;
                                        }
                                        else
                                        {
                                            b.max = v;
                                            b.hasMax = true;
                                        }
                                        return true;
                                    }
                                    if (key == "path")
                                    {
                                        if (!readNameMember (rr, text))
                                            return false;
                                        // An unknown path is not an error: the binding goes on
                                        // being read and is dropped at the end unless another
                                        // "path" member matched.
                                        const std::int32_t index = tevlo_param_index_for_path (text);
                                        if (index >= 0)
                                        {
                                            b.paramIndex = index;
                                            pathMatched = true;
                                        }
                                        return true;
                                    }
                                    if (key == "curve" || key == "valueMode" || key == "takeover")
                                    {
                                        if (!readNameMember (rr, text))
                                            return false;
                                        // A name missing from its table selects the default rather
                                        // than failing, while a value that is not a string has
                                        // already failed above.
                                        if (key == "curve")
                                            b.curve = valueFor (kCurveNames, text);
                                        else if (key == "valueMode")
                                            b.valueMode = valueFor (kModeNames, text);
                                        else
                                            b.takeover = valueFor (kTakeoverNames, text);
                                        return true;
                                    }
                                    if (key == "enabled")
                                    {
                                        // The literals are tried in turn. Any other value is
                                        // skipped and leaves enabled as it was.
                                        if (parseLiteral (rr, "true"))
                                            b.enabled = true;
                                        else if (parseLiteral (rr, "false"))
                                            b.enabled = false;
                                        else
                                            return skipValue (rr, 1);
                                        return true;
                                    }
                                    return skipValue (rr, 1);
                                });
    if (!ok)
        return false;
    // Both a controller number and a known path are required. Once 64 bindings are stored, further
    // ones are still parsed for errors but dropped. Two bindings for the same controller are both
    // kept.
    if (ccGiven && pathMatched && map.count < kCcMapCapacity)
        map.bindings[map.count++] = b;
    return true;
}

bool parseBindingList (Reader& r, CcMap& map)
{
    return readArray (
        r, [&map] (Reader& rr) { return parseCcBinding (rr, map); });
}

} // namespace

bool parseCcMapValue (Reader& r, CcMap& map, bool& bindingsSeen)
{
    // Resetting the count is enough to empty the map, as entries at or after it are ignored. It
    // happens before the value's kind is known, so a skipped value leaves an empty map too.
    map.count = 0;
    bindingsSeen = false;
    const int first = peekByte (r);
    if (first == '[')
    {
        bindingsSeen = true;
        return parseBindingList (r, map);
    }
    if (first != '{')
        return skipValue (r, 1);
    return readObject (r,
                       [&] (std::string_view key, Reader& rr)
                       {
                           // The count is not reset here, so a second "bindings" list in the same
                           // object adds to the first. A "bindings" value that is not an array is
                           // skipped and leaves the flag alone.
                           if (key == "bindings" && peekByte (rr) == '[')
                           {
                               bindingsSeen = true;
                               return parseBindingList (rr, map);
                           }
                           return skipValue (rr, 1);
                       });
}

bool parseCcMapJson (const char* text, std::size_t length, CcMap& map)
{
    Reader r (text, length);
    const int first = peekByte (r);
    // Stricter than parseCcMapValue, which would skip a bare number or string and succeed.
    // Refusing here leaves the caller's map untouched.
    if (first != '{' && first != '[')
        return false;
    bool bindingsSeen = false;
    // The flag is dropped, so an object without a list succeeds with an empty map.
    return parseCcMapValue (r, map, bindingsSeen) && finishDocument (r);
}

} // namespace tevlo
