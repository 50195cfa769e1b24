// Fuzzes the editor-message reader: no crash, no sanitizer report, no
// non-finite number kept, and every message that parses, written back member
// by member, parses to the same record (in the form the writers can express).
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "formats/bridge_message.h"
#include "formats/json_writer.h"
#include "support/json_check.h"
#include "support/state_chunk_roundtrip.h"

using namespace tevlo;

namespace
{

// Parses the input as an editor message, writes the record back as JSON, parses that text again
// and compares the two records. Input that the reader refuses ends the run without a failure.
// writeMessage and difference walk the same kStrings table, so a text member added there is both
// written and compared. Each broken rule goes to failWith, which aborts so that the fuzzer records
// a crash.
void failWith (const char* what, const std::string& detail)
{
    std::fprintf (stderr, "%s: %s\n", what, detail.c_str ());
    std::abort ();
}

// The position of a name is its bit number in BridgeMessage::feeds: "host" is bit 0, "clock" is
// bit 10. The order therefore has to match the reader's bits, or feeds come back changed.
constexpr const char* kFeedNames[] = {"host",      "transport", "midiIn", "midiOut", "meters", "scope",
                                      "lifecycle", "counters",  "params", "presets", "clock"};

struct StringMember
{
    const char* key;
    // A pointer to member, so one table row works on whichever record it is applied to.
    std::string BridgeMessage::*field;
};

constexpr StringMember kStrings[] = {
    {"type", &BridgeMessage::type},
    {"path", &BridgeMessage::path},
    {"id", &BridgeMessage::id},
    {"source", &BridgeMessage::source},
    {"bankPath", &BridgeMessage::bankPath},
    {"url", &BridgeMessage::url},
    {"sha256", &BridgeMessage::sha256},
    {"instrument", &BridgeMessage::instrument},
};

// An opening brace alone has size 1, so the first key gets no comma and later ones do. This relies
// on out starting as exactly "{".
void member (std::string& out, const char* key)
{
    if (out.size () > 1)
        out.push_back (',');
    jsonAppendKey (out, key);
}

std::string writeMessage (const BridgeMessage& m)
{
    std::string out = "{";
    for (const StringMember& s : kStrings)
    {
        member (out, s.key);
        jsonAppendQuoted (out, m.*s.field);
    }
    // difference requires equal flags, so a member that was absent must stay absent in the text.
    if (m.hasValue)
    {
        member (out, "value");
        jsonAppendNumber (out, m.value);
    }
    // These three have no presence flag, so they are written even when the input did not name
    // them.
    member (out, "note");
    jsonAppendNumber (out, m.note);
    member (out, "velocity");
    jsonAppendNumber (out, m.velocity);
    member (out, "hz");
    jsonAppendNumber (out, m.hz);
    if (m.hasState)
    {
        member (out, "state");
        out += test::writeChunk (m.state);
    }
    if (m.hasMap)
    {
        member (out, "map");
        writeCcMapJson (out, m.map);
    }
    if (m.hasPads)
    {
        member (out, "pads");
        writeSamplerPadOverridesJson (out, m.pads);
    }
    member (out, "feeds");
    out.push_back ('[');
    bool first = true;
    // For example, feeds of 5 has bits 0 and 2 set and is written as ["host","midiIn"].
    for (std::uint32_t bit = 0; bit < std::size (kFeedNames); ++bit)
        if (m.feeds & (1u << bit))
        {
            if (!first)
                out.push_back (',');
            first = false;
            jsonAppendQuoted (out, kFeedNames[bit]);
        }
    out.push_back (']');
    // There is no flag here either: an empty kind means that the member is left out.
    if (!m.stimulusKind.empty ())
    {
        member (out, "stimulus");
        out += "{\"kind\":";
        jsonAppendQuoted (out, m.stimulusKind);
        out.push_back ('}');
    }
    out.push_back ('}');
    return out;
}

// Returns the names of the members that differ, each followed by a space, or an empty string when
// the records match. The arguments are not interchangeable: only m is put into canonical form,
// while back is taken as it was read.
std::string difference (const BridgeMessage& back, const BridgeMessage& m)
{
    std::string d;
    for (const StringMember& s : kStrings)
        if (back.*s.field != test::canonicalText (m.*s.field))
            d += std::string (s.key) + " ";
    if (back.hasValue != m.hasValue || (m.hasValue && back.value != m.value))
        d += "value ";
    if (back.note != m.note || back.velocity != m.velocity || back.hz != m.hz)
        d += "numbers ";
    if (back.hasState != m.hasState ||
        (m.hasState && !test::chunkDifference (back.state, test::canonicalChunk (m.state)).empty ()))
        d += "state ";
    if (back.hasMap != m.hasMap || (m.hasMap && !ccMapsEqual (back.map, m.map)))
        d += "map ";
    if (back.hasPads != m.hasPads || (m.hasPads && !(back.pads == test::canonicalPads (m.pads))))
        d += "pads ";
    if (back.feeds != m.feeds)
        d += "feeds ";
    if (back.stimulusKind != test::canonicalText (m.stimulusKind))
        d += "stimulus ";
    // writeMessage writes no member for diagCommand, so it matches only if the reader works it out
    // again from the rest. The check is skipped when the type itself came back in another form.
    if (back.type == m.type && back.diagCommand != m.diagCommand)
        d += "diagCommand ";
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // libFuzzer hands over a heap copy of exactly `size` bytes.
    BridgeMessage m;
    if (!parseBridgeMessage (reinterpret_cast<const char*> (data), size, m))
        return 0;
    // Tested before the round trip, because NaN never equals itself and difference would then
    // report a changed member instead of the real cause.
    if (!std::isfinite (m.value) || !std::isfinite (m.note) || !std::isfinite (m.velocity) ||
        !std::isfinite (m.hz))
        failWith ("a non-finite number was kept", std::string (reinterpret_cast<const char*> (data), size));
    // The eleven names cover bits 0 to 10. Any bit left after shifting by 11 has no name, and
    // writeMessage would drop it silently.
    if (m.feeds >> std::size (kFeedNames))
        failWith ("unknown feed bits", std::to_string (m.feeds));
    // More pads than one document may hold do not come back: nothing to compare.
    if (test::canonicalPads (m.pads).size () > kMaxSamplerPads)
        return 0;

    const std::string text = writeMessage (m);
    // A second, independent parser judges the text, so a mistake shared by this writer and this
    // reader does not go unnoticed.
    if (!nlohmann::json::accept (test::withHighBytesReplaced (text)))
        failWith ("written message is not JSON", text);
    BridgeMessage back;
    if (!parseBridgeMessage (text.data (), text.size (), back))
        failWith ("written message does not parse", text);
    const std::string diff = difference (back, m);
    if (!diff.empty ())
        failWith ("message changed on its way back", diff + "in " + text);
    return 0;
}
