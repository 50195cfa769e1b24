/*
 * Turns a parsed JSON tree into an InstrumentDocument. The root must be an object; each object in
 * its "zones" array then goes through readZone, which reads every member on its own through a
 * small helper for its kind. Missing or mistyped members never fail the read: they become a
 * fallback, zero or an absent position, depending on the helper.
 */
#include "instrument_document.h"

#include <utility>

#include "formats/double_to_int.h"

namespace tevlo
{

namespace
{

double numberOr (const JsonValue& zone, const char* key, double fallback)
{
    const JsonValue* v = zone.find (key);
    return v != nullptr && v->tag == JsonValue::TAG_NUMBER ? v->number : fallback;
}

bool flagOr (const JsonValue& zone, const char* key, bool fallback)
{
    const JsonValue* v = zone.find (key);
    return v != nullptr && v->tag == JsonValue::TAG_BOOLEAN ? v->boolean : fallback;
}

// The fallback is only for a missing key. A present null or string gives 0, unlike numberOr and
// flagOr, which fall back on a wrong type too.
std::uint32_t countOr (const JsonValue& zone, const char* key, std::uint32_t fallback)
{
    const JsonValue* v = zone.find (key);
    return v != nullptr ? zoneCountValue (*v) : fallback;
}

// Frame positions count as present only when they are not null.
std::optional<std::uint32_t> framePosition (const JsonValue& zone, const char* key)
{
    const JsonValue* v = zone.find (key);
    if (v == nullptr || v->tag == JsonValue::TAG_NULL)
        return std::nullopt;
    return zoneCountValue (*v);
}

// The fallbacks repeat the default member values of InstrumentZone, so change both together.
// Members are not checked against each other here.
InstrumentZone readZone (const JsonValue& v)
{
    InstrumentZone z;
    z.id = v.str ("id", "");
    z.assetId = v.str ("assetId", "");
    z.startFrame = framePosition (v, "startFrame");
    z.endFrame = framePosition (v, "endFrame");
    z.loopStartFrame = framePosition (v, "loopStartFrame");
    z.loopEndFrame = framePosition (v, "loopEndFrame");
    z.loopCrossfadeFrames = countOr (v, "loopCrossfadeFrames", 0);
    z.lowKey = zoneKeyValue (v.find ("lowKey"), 0);
    z.highKey = zoneKeyValue (v.find ("highKey"), 127);
    z.rootKey = zoneKeyValue (v.find ("rootKey"), 60);
    z.keyTracking = flagOr (v, "keyTracking", true);
    z.lowVelocity = zoneKeyValue (v.find ("lowVelocity"), 0);
    z.highVelocity = zoneKeyValue (v.find ("highVelocity"), 127);
    z.gain = numberOr (v, "gain", 1.0);
    z.pan = numberOr (v, "pan", 0.0);
    z.fineTuneCents = numberOr (v, "fineTuneCents", 0.0);
    z.roundRobinGroup = countOr (v, "roundRobinGroup", 0);
    z.chokeGroup = countOr (v, "chokeGroup", 0);
    z.trigger = triggerCode (v.str ("trigger", "attack"));
    z.attackSeconds = numberOr (v, "attackSeconds", 0.001);
    z.releaseSeconds = numberOr (v, "releaseSeconds", 0.05);
    z.reverse = flagOr (v, "reverse", false);
    z.filterCutoffHz = numberOr (v, "filterCutoffHz", 0.0);
    z.filterResonance = numberOr (v, "filterResonance", 0.0);
    z.loopMode = v.str ("loopMode", "none");
    return z;
}

} // namespace

std::uint32_t zoneCountValue (const JsonValue& v)
{
    return v.tag == JsonValue::TAG_NUMBER ? toUint32 (v.number) : 0;
}

std::uint32_t zoneKeyValue (const JsonValue* v, std::uint32_t fallback)
{
    if (v == nullptr || v->tag != JsonValue::TAG_NUMBER)
        return fallback;
    const double d = v->number;
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up as 0.
    if (!(d > 0.0))
        return 0;
    if (d > 127.0)
        return 127;
    // d is above 0 and at most 127 here, so adding a half and truncating rounds it: 59.5 gives 60,
    // 0.3 gives 0, and 127 gives 127.5 and stays 127.
    return toUint32 (d + 0.5);
}

std::uint32_t triggerCode (const std::string& text)
{
    if (text == "release")
        return 1;
    if (text == "legato")
        return 2;
    return 0;
}

bool readInstrumentDocument (const JsonValue& root, InstrumentDocument& out)
{
    if (root.tag != JsonValue::TAG_OBJECT)
        return false;
    // Built aside and moved into out at the end, so zones from an earlier read are replaced, not
    // added to.
    InstrumentDocument doc;
    doc.format = root.str ("format", "");
    const JsonValue* zones = root.find ("zones");
    if (zones != nullptr && zones->tag == JsonValue::TAG_ARRAY)
    {
        // Taken before filtering: [1, 2] sets declaresZones yet leaves zones empty, which lets a
        // caller tell it from an empty array.
        doc.declaresZones = !zones->array.empty ();
        for (const JsonValue& v : zones->array)
            if (v.tag == JsonValue::TAG_OBJECT)
                doc.zones.push_back (readZone (v));
    }
    out = std::move (doc);
    return true;
}

} // namespace tevlo
