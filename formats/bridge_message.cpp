/*
 * Reads one JSON message from the editor page into a flat record, one member at a time as the
 * object reader meets each key. Plain strings and numbers are matched first. Structured members
 * are then handed to their own parsers, but only when the first byte of the value fits, and what
 * remains is skipped. The diagnostic command is worked out last, from the finished type.
 */
#include "bridge_message.h"

#include <cmath>

#include "json_reader.h"

namespace tevlo
{

namespace
{

struct FeedName
{
    std::string_view name;
    std::uint32_t bit;
};

constexpr FeedName kFeedNames[] = {
    {"host", kDiagFeedHost},           {"transport", kDiagFeedTransport}, {"midiIn", kDiagFeedMidiIn},
    {"midiOut", kDiagFeedMidiOut},     {"meters", kDiagFeedMeters},       {"scope", kDiagFeedScope},
    {"lifecycle", kDiagFeedLifecycle}, {"counters", kDiagFeedCounters},   {"params", kDiagFeedParams},
    {"presets", kDiagFeedPresets},     {"clock", kDiagFeedClock},
};

// A later string member replaces an earlier one.
bool readStringMember (Reader& r, std::string& field)
{
    // parseString appends, so without this a repeated key would join both texts.
    field.clear ();
    return parseString (r, &field);
}

// A number that is not finite cannot be a value the page meant: the member
// counts as absent. Returns false only for a value that is not a number.
bool readNumberMember (Reader& r, double& field, bool* present = nullptr)
{
    double v = 0.0;
    if (!parseNumber (r, &v))
        return false;
    if (std::isfinite (v))
    {
        // For a non-finite number neither the field nor the flag is touched, so a finite value
        // read earlier under the same key stays in force.
        field = v;
        if (present)
            *present = true;
    }
    return true;
}

// Null means the key names no string member, which sends readMember on to the other kinds.
std::string* stringField (std::string_view key, BridgeMessage& m)
{
    if (key == "type")
        return &m.type;
    if (key == "path")
        return &m.path;
    if (key == "id")
        return &m.id;
    if (key == "source")
        return &m.source;
    if (key == "bankPath")
        return &m.bankPath;
    if (key == "url")
        return &m.url;
    if (key == "sha256")
        return &m.sha256;
    if (key == "instrument")
        return &m.instrument;
    return nullptr;
}

bool readMember (std::string_view key, Reader& r, BridgeMessage& m)
{
    if (std::string* field = stringField (key, m))
        return readStringMember (r, *field);
    // Of the numbers, only this one records its presence. A note, velocity or hz of 0.0 may
    // equally mean that the member was absent.
    if (key == "value")
        return readNumberMember (r, m.value, &m.hasValue);
    if (key == "note")
        return readNumberMember (r, m.note);
    if (key == "velocity")
        return readNumberMember (r, m.velocity);
    if (key == "hz")
        return readNumberMember (r, m.hz);

    // The first byte picks the parser. A value of another kind falls through to skipValue, so
    // "state":null leaves hasState false and does not fail the message.
    const int first = peekByte (r);
    if (key == "state" && first == '{')
    {
        // Setting the flag before the parse is harmless, because a failed parse fails the message
        // and the record is discarded.
        m.hasState = true;
        return parseObject (r, &m.state, 0, false);
    }
    if (key == "map" && (first == '{' || first == '['))
    {
        bool bindingsSeen = false;
        if (!parseCcMapValue (r, m.map, bindingsSeen))
            return false;
        // Assigned rather than ORed: a later "map" without a list has also reset the count, so the
        // flag must drop with it.
        m.hasMap = bindingsSeen;
        return true;
    }
    if (key == "pads" && first == '{')
    {
        m.hasPads = true;
        return parsePadOverrideMap (r, m.pads);
    }
    if (key == "feeds" && first == '[')
        return parseDiagnosticFeedArray (r, m.feeds);
    if (key == "stimulus" && first == '{')
        return parseDiagnosticStimulus (r, m.stimulusKind, m.stimulus);
    return skipValue (r, 1);
}

std::uint8_t diagCommandForType (const std::string& type)
{
    if (type == "tevlo.diag.subscribe")
        return kDiagCommandSubscribe;
    if (type == "tevlo.diag.unsubscribe")
        return kDiagCommandUnsubscribe;
    if (type == "tevlo.diag.stimulus")
        return kDiagCommandStimulus;
    return kDiagCommandNone;
}

} // namespace

std::uint32_t diagnosticFeedBit (std::string_view name)
{
    for (const FeedName& f : kFeedNames)
        if (f.name == name)
            return f.bit;
    return 0;
}

bool parseDiagnosticFeedArray (Reader& r, std::uint32_t& mask)
{
    std::string name;
    return readArray (r,
                      [&] (Reader& rr)
                      {
                          name.clear ();
                          if (!parseString (rr, &name))
                              return false;
                          // An unknown name contributes 0 and is thereby ignored:
                          // ["host","clock","x"] gives 1 | 1024 | 0 = 1025. The mask is not
                          // cleared first, so bits already set stay.
                          mask |= diagnosticFeedBit (name);
                          return true;
                      });
}

bool parseDiagnosticStimulus (Reader& r, std::string& kind, DiagnosticStimulusFact& /*stimulus*/)
{
    // The stimulus handlers do nothing in this build: only the kind is read.
    return readObject (r,
                       [&] (std::string_view key, Reader& rr)
                       {
                           if (key == "kind")
                               return parseString (rr, &kind);
                           return skipValue (rr, 1);
                       });
}

bool parseBridgeMessage (const char* text, std::size_t length, BridgeMessage& message)
{
    Reader r (text, length);
    if (peekByte (r) != '{')
        return false;
    // finishDocument makes text after the closing brace a failure, even when the object itself was
    // well formed.
    if (!readObject (r, [&] (std::string_view key, Reader& rr) { return readMember (key, rr, message); }) ||
        !finishDocument (r))
        return false;
    // Must follow the whole read: "type" may be the last member, and a repeated one replaces the
    // first.
    message.diagCommand = diagCommandForType (message.type);
    return true;
}

} // namespace tevlo
