// Writing a parsed state chunk back, and the form in which it must come back.
//
// The writer cannot say everything a chunk can hold: absent values are
// written as null, a negative variation or a zero zone program is left out,
// strings end at their first NUL, and control bytes other than \b \f \n \r \t
// are written as \u escapes, which the reader turns into "?". canonicalChunk
// applies exactly those losses, so that parse(write(c)) == canonicalChunk(c).
#pragma once

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "formats/state_chunk.h"

namespace tevlo::test
{

inline std::string writeChunk (const StateChunk& c)
{
    double params[TEVLO_PARAM_COUNT];
    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
        params[i] = c.present[i] ? c.params[i] : std::numeric_limits<double>::quiet_NaN ();
    BankStateRefOut bank;
    bank.bankId = c.bankId;
    bank.bankVersion = c.bankVersion;
    bank.sha256 = c.sha256;
    bank.source = c.source;
    bank.presetId = c.presetId;
    bank.instrumentId = c.instrumentId;
    bank.locator = c.locator;
    AuthoredStateOut authored;
    authored.data = c.authoredBytes.data ();
    authored.size = c.authoredBytes.size ();
    authored.version = c.authoredVersion;
    return writeStateJson (params, c.variation, c.hasCcMap ? &c.ccMap : nullptr,
                           c.hasAssetFault ? c.assetFault : 0, c.hasZoneProgram ? c.zoneProgram : 0,
                           c.hasBankRef ? &bank : nullptr, c.hasPads ? &c.pads : nullptr,
                           c.hasAuthored ? &authored : nullptr);
}

// What a string becomes on its way through the writer and the reader.
inline std::string canonicalText (std::string_view s)
{
    std::string out;
    for (char ch : s)
    {
        const auto c = static_cast<unsigned char> (ch);
        if (c == 0)
            break;
        const bool named = c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
        out.push_back (c < 0x20 && !named ? '?' : ch);
    }
    return out;
}

template <std::size_t N> void canonicalField (char (&field)[N])
{
    const std::string t = canonicalText (std::string_view (field, strnlen (field, N)));
    std::memset (field, 0, N);
    std::memcpy (field, t.data (), t.size ());
}

// Pads as they come back: keys canonical, pads without a key or an override
// left out, and a key that now equals an earlier one replacing it in place,
// as the reader does.
inline SamplerPadOverrides canonicalPads (const SamplerPadOverrides& in)
{
    SamplerPadOverrides pads;
    for (const SamplerPadOverride& p : in.pads)
    {
        SamplerPadOverride q = p;
        q.key = canonicalText (p.key);
        if (q.key.empty () || q.mask == 0)
            continue;
        bool replaced = false;
        for (SamplerPadOverride& e : pads.pads)
        {
            if (e.key == q.key)
            {
                e = q;
                replaced = true;
            }
        }
        if (!replaced)
            pads.pads.push_back (q);
    }
    return pads;
}

inline StateChunk canonicalChunk (const StateChunk& in)
{
    StateChunk c = in;
    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
        if (!c.present[i])
            c.params[i] = 0.0;
    if (c.variation < 0)
        c.variation = -1;
    if (!c.hasCcMap)
        c.ccMap = CcMap{};
    if (c.zoneProgram == 0)
        c.hasZoneProgram = false;

    c.hasPads = c.hasPads && !c.pads.empty ();
    c.pads = c.hasPads ? canonicalPads (c.pads) : SamplerPadOverrides{};

    canonicalField (c.bankId);
    if (!c.hasBankRef || c.bankId[0] == '\0')
    {
        StateChunk fresh;
        std::memcpy (c.bankId, fresh.bankId, sizeof c.bankId);
        std::memcpy (c.bankVersion, fresh.bankVersion, sizeof c.bankVersion);
        std::memcpy (c.sha256, fresh.sha256, sizeof c.sha256);
        std::memcpy (c.source, fresh.source, sizeof c.source);
        std::memcpy (c.presetId, fresh.presetId, sizeof c.presetId);
        std::memcpy (c.instrumentId, fresh.instrumentId, sizeof c.instrumentId);
        std::memcpy (c.locator, fresh.locator, sizeof c.locator);
        c.hasBankRef = c.hasLocator = c.hasPresetId = false;
    }
    else
    {
        canonicalField (c.bankVersion);
        canonicalField (c.sha256);
        canonicalField (c.source);
        canonicalField (c.presetId);
        canonicalField (c.instrumentId);
        canonicalField (c.locator);
        if (c.source[0] == '\0')
            std::strcpy (c.source, "embedded");
        c.hasLocator = c.locator[0] != '\0';
        c.hasPresetId = c.presetId[0] != '\0';
    }
    return c;
}

// An empty text when the chunks are equal, else what differs.
inline std::string chunkDifference (const StateChunk& a, const StateChunk& b)
{
    std::ostringstream d;
    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
        if (a.present[i] != b.present[i] || std::memcmp (&a.params[i], &b.params[i], sizeof (double)) != 0)
            d << "param " << i << " ";
    if (a.variation != b.variation)
        d << "variation ";
    if (a.hasCcMap != b.hasCcMap || !ccMapsEqual (a.ccMap, b.ccMap))
        d << "ccMap ";
    if (a.assetFault != b.assetFault || a.hasAssetFault != b.hasAssetFault)
        d << "assetFault ";
    if (a.zoneProgram != b.zoneProgram || a.hasZoneProgram != b.hasZoneProgram)
        d << "zoneProgram ";
    if (a.hasPads != b.hasPads || !(a.pads == b.pads))
        d << "pads ";
    if (a.hasAuthored != b.hasAuthored || a.authoredBytes != b.authoredBytes ||
        a.authoredVersion != b.authoredVersion)
        d << "authored ";
    if (std::strcmp (a.bankId, b.bankId) || std::strcmp (a.bankVersion, b.bankVersion) ||
        std::strcmp (a.sha256, b.sha256) || std::strcmp (a.source, b.source) ||
        std::strcmp (a.presetId, b.presetId) || std::strcmp (a.instrumentId, b.instrumentId) ||
        std::strcmp (a.locator, b.locator) || a.hasBankRef != b.hasBankRef || a.hasLocator != b.hasLocator ||
        a.hasPresetId != b.hasPresetId)
        d << "bank ";
    return d.str ();
}

} // namespace tevlo::test
