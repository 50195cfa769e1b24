/*
 * Converts per-pad sampler overrides to and from JSON, driven by one field table that supplies
 * names, members and limits to both directions. Writing emits only the fields set in a pad's mask.
 * Reading goes from parsePadOverrideMap to parsePad for each pad object, checks each number with
 * samplerPadValueAccepted, and lets keepPad decide whether the pad is stored. Bad values are
 * dropped without failing the document, whereas broken syntax fails it.
 */
#include "pad_overrides.h"

#include <cmath>

#include "json_reader.h"
#include "json_writer.h"

namespace tevlo
{

// A row's index is its bit in SamplerPadOverride::mask, so reordering rows changes what existing
// masks mean. The columns are name, member, min, max, wholeOnly and binaryOnly.
const SamplerPadField kSamplerPadFields[kSamplerPadFieldCount] = {
    {"transpose", &SamplerPadOverride::transpose, -24.0, 24.0, true, false},
    {"fineTune", &SamplerPadOverride::fineTune, -100.0, 100.0, false, false},
    {"gain", &SamplerPadOverride::gain, 0.0, 4.0, false, false},
    {"pan", &SamplerPadOverride::pan, -1.0, 1.0, false, false},
    {"start", &SamplerPadOverride::start, 0.0, 1.0, false, false},
    {"end", &SamplerPadOverride::end, 0.0, 1.0, false, false},
    {"attack", &SamplerPadOverride::attack, 0.0, 2.0, false, false},
    {"release", &SamplerPadOverride::release, 0.001, 4.0, false, false},
    {"filterHz", &SamplerPadOverride::filterHz, 20.0, 20000.0, false, false},
    {"resonance", &SamplerPadOverride::resonance, 0.1, 18.0, false, false},
    {"reverse", &SamplerPadOverride::reverse, 0.0, 1.0, false, true},
    {"muted", &SamplerPadOverride::muted, 0.0, 1.0, false, true},
    {"chokeGroup", &SamplerPadOverride::chokeGroup, 0.0, 8.0, true, false},
    {"roundRobinGroup", &SamplerPadOverride::roundRobinGroup, 0.0, 8.0, true, false},
    {"velocitySensitivity", &SamplerPadOverride::velocitySensitivity, 0.0, 1.0, false, false},
};

bool samplerPadValueAccepted (int bit, double value)
{
    // Also rejects the -1 that fieldForKey returns, so a number under an unknown name is dropped
    // here.
    if (bit < 0 || bit >= kSamplerPadFieldCount || !std::isfinite (value))
        return false;
    const SamplerPadField& f = kSamplerPadFields[bit];
    if (value < f.min || value > f.max)
        return false;
    if (f.wholeOnly && value != std::floor (value))
        return false;
    if (f.binaryOnly && value != 0.0 && value != 1.0)
        return false;
    return true;
}

// A mask of 9 has bits 0 and 3 set, so that pad is written with just transpose and pan.
void writeSamplerPadOverridesJson (std::string& out, const SamplerPadOverrides& pads)
{
    out.push_back ('{');
    bool first = true;
    for (const SamplerPadOverride& pad : pads.pads)
    {
        // The key ends at its first NUL, as every written string does.
        if (pad.key.empty () || pad.key[0] == '\0' || pad.mask == 0)
            continue;
        if (!first)
            out.push_back (',');
        first = false;
        jsonAppendQuoted (out, std::string_view (pad.key));
        out.append (":{");
        bool firstField = true;
        for (int bit = 0; bit < kSamplerPadFieldCount; ++bit)
        {
            if ((pad.mask & (1u << bit)) == 0)
                continue;
            if (!firstField)
                out.push_back (',');
            firstField = false;
            jsonAppendKey (out, kSamplerPadFields[bit].name);
            jsonAppendNumber (out, pad.*kSamplerPadFields[bit].member);
        }
        out.push_back ('}');
    }
    out.push_back ('}');
}

namespace
{

int fieldForKey (std::string_view key)
{
    for (int bit = 0; bit < kSamplerPadFieldCount; ++bit)
        if (key == kSamplerPadFields[bit].name)
            return bit;
    return -1;
}

bool parsePad (Reader& r, SamplerPadOverride& pad)
{
    return readObject (
        r,
        [&pad] (std::string_view key, Reader& rr)
        {
            double v = 0.0;
            // A failed attempt leaves the cursor on the value, so it can still be skipped whole.
            // Its level is 2: the document is 0, the pad object 1.
            if (!tryParseNumber (rr, v))
                return skipValue (rr, 2);
            const int bit = fieldForKey (key);
            if (samplerPadValueAccepted (bit, v))
            {
                // Value and bit are set together, since the writer looks only at fields whose bit
                // is set. If a name repeats, the last accepted value wins.
                pad.*kSamplerPadFields[bit].member = v;
                pad.mask |= 1u << bit;
            }
            return true;
        });
}

// Keeps keys unique and the list within its limit. Once the list is full, a known key can still be
// replaced but a new one is dropped.
void keepPad (SamplerPadOverrides& pads, SamplerPadOverride&& pad)
{
    // Tested before the search, so a repeated key with no accepted value leaves the earlier pad in
    // place.
    if (pad.mask == 0 || pad.key.size () > kMaxSamplerPadKeyBytes)
        return;
    for (SamplerPadOverride& existing : pads.pads)
    {
        if (existing.key == pad.key)
        {
            // The later pad replaces the earlier one entirely, keeping its position; their fields
            // are not merged.
            existing = std::move (pad);
            return;
        }
    }
    if (pads.pads.size () < kMaxSamplerPads)
        pads.pads.push_back (std::move (pad));
}

} // namespace

bool parsePadOverrideMap (Reader& r, SamplerPadOverrides& pads)
{
    std::size_t members = 0;
    const bool ok = readObject (r,
                                [&] (std::string_view key, Reader& rr)
                                {
                                    // Counts every member, including repeated keys and values that
                                    // are not objects.
                                    ++members;
                                    if (peekByte (rr) != '{')
                                        return skipValue (rr, 1);
                                    SamplerPadOverride pad;
                                    pad.key.assign (key);
                                    if (!parsePad (rr, pad))
                                        return false;
                                    keepPad (pads, std::move (pad));
                                    return true;
                                });
    // More than 256 members empties the whole list, including pads present before the call, yet
    // still counts as success. At exactly 256 everything kept so far stays.
    if (ok && members > kMaxSamplerPads)
        pads.pads.clear ();
    return ok;
}

bool parseSamplerPadOverridesJson (const char* text, std::size_t length, SamplerPadOverrides& pads)
{
    Reader r (text, length);
    // Parsing into a separate list and swapping only after the end check leaves `pads` untouched
    // when the text is malformed or has trailing content.
    SamplerPadOverrides fresh;
    if (!parsePadOverrideMap (r, fresh) || !finishDocument (r))
        return false;
    std::swap (pads.pads, fresh.pads);
    return true;
}

} // namespace tevlo
