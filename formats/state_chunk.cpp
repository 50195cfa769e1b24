/*
 * Turns the plugin's state into one JSON object and reads such an object back into a StateChunk.
 * Writing is one pass that appends members to a string and leaves out those the caller does not
 * supply. Reading goes from parseStateJson through parseObject to parseTopMember, which picks a
 * member parser by key. The sampler, authored state and bank parsers collect into locals and touch
 * the chunk only once their object has been read, while parameters go straight in. The name tables
 * serve both the JSON code and the public lookups at the end.
 */
#include "state_chunk.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "base64.h"
#include "double_to_int.h"
#include "json_reader.h"
#include "json_writer.h"

namespace tevlo
{

namespace
{

// Written next to the zone program's name. The reader has no case for its key, so on loading it is
// skipped like an unknown member.
constexpr const char* kZoneAbi = "tevlo-dual-stack-sampler/zone-layer/v1";

// A name's position is its program number, so reordering the list would make saved names load as
// other programs: "choke-and-sustain" is 6 only because it stands seventh.
const char* const kZoneProgramNames[kSamplerZoneProgramCount] = {
    "legacy-single-zone", "one-shot-drum",    "looped-pad-release", "velocity-round-robin",
    "key-zones-pitch",    "stereo-multi-mic", "choke-and-sustain",  "voice-limit-steal",
};

struct AssetFaultName
{
    SamplerAssetDiagnostic code;
    const char* name;
};

// Used in both directions, code to name when writing and name to code when reading. Code 0 has no
// row, since it means that there is no fault.
const AssetFaultName kAssetFaultNames[] = {
    {SAMPLER_ASSET_MISSING_IN_MEMORY, "missing-in-memory-asset"},
    {SAMPLER_ASSET_CORRUPT_IN_MEMORY, "corrupt-in-memory-asset"},
    {SAMPLER_ASSET_MOVED_IN_MEMORY, "moved-in-memory-asset"},
    {SAMPLER_ASSET_CHANGED_IN_MEMORY, "changed-in-memory-asset"},
    {SAMPLER_ASSET_UNSUPPORTED_STEREO, "unsupported-stereo-source"},
};

const char* const kBankSourceNames[] = {"embedded", "module-relative", "user-folder", "hosted"};

// Exact, case-sensitive match. An empty name matches none of the entries, so a missing source
// counts as unknown.
bool isBankSourceName (std::string_view name)
{
    for (const char* known : kBankSourceNames)
        if (name == known)
            return true;
    return false;
}

// Gives -1 for an unknown name, because 0 is itself a valid program.
int zoneProgramIndex (std::string_view name)
{
    for (SamplerZoneProgram i = 0; i < kSamplerZoneProgramCount; ++i)
        if (name == kZoneProgramNames[i])
            return static_cast<int> (i);
    return -1;
}

bool nonEmpty (const char* s)
{
    return s != nullptr && s[0] != '\0';
}

// Copies at most N - 1 bytes and zeroes the rest, so the field is always terminated and keeps
// nothing of a longer earlier text. "embedded" in a 24-byte field copies 8 bytes and clears 16.
// The callers here check the length first, so the cut does not come into play for them.
template <std::size_t N> void storeField (char (&field)[N], std::string_view text)
{
    const std::size_t n = text.size () < N - 1 ? text.size () : N - 1;
    std::memcpy (field, text.data (), n);
    std::memset (field + n, 0, N - n);
}

template <std::size_t N> void clearField (char (&field)[N])
{
    std::memset (field, 0, N);
}

// A text that fits is stored (and flagged) unless empty; one that does not
// fit empties the field (and clears the flag).
template <std::size_t N> void storeOptional (char (&field)[N], const std::string& text, bool* flag)
{
    // The terminator needs a byte of its own: a 64-byte field takes 63 bytes of text, and a text
    // of 64 already empties it.
    if (text.size () >= N)
    {
        clearField (field);
        if (flag)
            *flag = false;
    }
    else if (!text.empty ())
    {
        storeField (field, text);
        if (flag)
            *flag = true;
    }
}

} // namespace

// ---------------------------------------------------------------- writing

std::string writeStateJson (const double params[TEVLO_PARAM_COUNT], std::int32_t variation,
                            const CcMap* ccMap, SamplerAssetDiagnostic assetFault,
                            SamplerZoneProgram zoneProgram, const BankStateRefOut* bank,
                            const SamplerPadOverrides* pads, const AuthoredStateOut* authored)
{
    // "params" comes first and is always written, so every later member can begin with its own
    // comma without asking what went before.
    std::string out;
    out.reserve (1063);
    out.append ("{\"params\":{");
    // Every parameter in the table is written, so null params still give a complete map, filled
    // with the defaults.
    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
    {
        if (i != 0)
            out.push_back (',');
        jsonAppendKey (out, TEVLO_PARAMS[i].path);
        jsonAppendNumber (out, params ? params[i] : TEVLO_PARAMS[i].defaultPlain);
    }
    out.push_back ('}');
    // A negative variation means that none is set. The chunk's own default is -1, so leaving the
    // member out reads back the same.
    if (variation >= 0)
    {
        out.append (",\"variation\":");
        jsonAppendNumber (out, variation);
    }
    if (ccMap)
    {
        out.append (",\"ccMap\":");
        writeCcMapJson (out, *ccMap);
    }
    // A nonzero code outside the table is written as "none", which the reader matches to no fault.
    if (assetFault != 0)
    {
        out.append (",\"samplerAssetFault\":");
        jsonAppendQuoted (out, samplerAssetFaultName (assetFault));
    }
    // Program 0 is left out, and a reader that finds no such member keeps 0 with hasZoneProgram
    // false. Numbers above 7 are written under the first name.
    if (zoneProgram != 0)
    {
        out.append (",\"samplerZoneAbi\":");
        jsonAppendQuoted (out, kZoneAbi);
        out.append (",\"samplerZoneVersion\":1,\"samplerZoneProgram\":");
        jsonAppendQuoted (out, samplerZoneProgramName (zoneProgram));
    }
    // The "v" of 1 is required: parseSamplerMember drops the pads when it is absent or different.
    if (pads && !pads->empty ())
    {
        out.append (",\"sampler\":{\"v\":1,\"pads\":");
        writeSamplerPadOverridesJson (out, *pads);
        out.push_back ('}');
    }
    // The id decides whether there is a reference at all, as it does in parseBankMember, so the
    // other fields are not written without it.
    if (bank && nonEmpty (bank->bankId))
    {
        out.append (",\"bank\":{\"version\":1,\"id\":");
        jsonAppendQuoted (out, bank->bankId);
        if (nonEmpty (bank->bankVersion))
        {
            out.append (",\"bankVersion\":");
            jsonAppendQuoted (out, bank->bankVersion);
        }
        if (nonEmpty (bank->sha256))
        {
            out.append (",\"sha256\":");
            jsonAppendQuoted (out, bank->sha256);
        }
        if (nonEmpty (bank->locator))
        {
            out.append (",\"locator\":");
            jsonAppendQuoted (out, bank->locator);
        }
        out.append (",\"source\":");
        // Unlike the other fields beside the id, the source is written even when the caller gives
        // none.
        jsonAppendQuoted (out, nonEmpty (bank->source) ? bank->source : "embedded");
        if (nonEmpty (bank->instrumentId))
        {
            out.append (",\"instrument\":");
            jsonAppendQuoted (out, bank->instrumentId);
        }
        if (nonEmpty (bank->presetId))
        {
            out.append (",\"presetId\":");
            jsonAppendQuoted (out, bank->presetId);
        }
        out.push_back ('}');
    }
    if (authored && authored->data && authored->size != 0)
    {
        out.append (",\"authoredState\":{\"v\":");
        jsonAppendNumber (out, authored->version);
        out.append (",\"bytes\":\"");
        base64Append (out, authored->data, static_cast<std::size_t> (authored->size));
        out.append ("\"}");
    }
    out.push_back ('}');
    return out;
}

// ---------------------------------------------------------------- reading

namespace
{

// A string member of an accumulating reader: a string is appended, any
// other kind of value is skipped at level 1.
bool appendStringMember (Reader& r, std::string& text, bool& seen)
{
    // Looks at the value before reading it, so a number or an object in place of a text is passed
    // over and leaves `seen` as it was.
    if (peekByte (r) != '"')
        return skipValue (r, 1);
    seen = true;
    return parseString (r, &text);
}

// Stores values in the chunk while reading, so a document that fails later keeps those already
// taken. A repeated path takes its last finite value. No range is applied here.
bool parseParamMap (Reader& r, StateChunk& chunk, int level)
{
    return readObject (
        r,
        [&chunk, level] (std::string_view key, Reader& rr)
        {
            double v = 0.0;
            const int first = peekByte (rr);
            if (first == 't')
            {
                if (!parseLiteral (rr, "true"))
                    return false;
                // Switch parameters may be saved as JSON booleans; they become 1 and 0 like any
                // other plain value.
                v = 1.0;
            }
            else if (first == 'f')
            {
                if (!parseLiteral (rr, "false"))
                    return false;
                v = 0.0;
            }
            else if (!tryParseNumber (rr, v))
            {
                // A string, null, array or object sets nothing, and the parameter stays marked as
                // not present.
                return skipValue (rr, level + 1);
            }
            // A non-finite value is what the writer leaves for a value it could
            // not write; it must never reach the engine.
            if (!std::isfinite (v))
                return true;
            // An unknown path gives a negative index and is dropped without failing the document.
            const std::int32_t index = tevlo_param_index_for_path (key);
            if (index >= 0)
            {
                chunk.params[index] = v;
                // Tells a parameter saved as 0 from one that the document did not name.
                chunk.present[index] = true;
            }
            return true;
        });
}

// Reads into a local first, because "v" may come after "pads" and the pads count only once the
// version is known.
bool parseSamplerMember (Reader& r, StateChunk& chunk)
{
    bool versionSeen = false;
    double version = 0.0;
    bool padsRead = false;
    SamplerPadOverrides pads;
    const bool ok = readObject (r,
                                [&] (std::string_view key, Reader& rr)
                                {
                                    if (key == "v")
                                    {
                                        versionSeen = true;
                                        return parseNumber (rr, &version);
                                    }
                                    if (key == "pads")
                                    {
                                        if (peekByte (rr) != '{')
                                            return skipValue (rr, 1);
                                        // A second "pads" member replaces the first instead of
                                        // being merged into it.
                                        pads.pads.clear ();
                                        padsRead = true;
                                        return parsePadOverrideMap (rr, pads);
                                    }
                                    return skipValue (rr, 1);
                                });
    if (!ok)
        return false;
    // Any version but exactly 1, or none, drops the pads yet still returns true, so the rest of
    // the document is read. An empty pad map with the right version does set hasPads.
    if (padsRead && versionSeen && version == 1.0)
    {
        chunk.pads = std::move (pads);
        chunk.hasPads = true;
    }
    return true;
}

// Collects version and text in either order and decodes after the object ends. A missing "v"
// leaves the version at 0.
bool parseAuthoredMember (Reader& r, StateChunk& chunk)
{
    std::int32_t version = 0;
    std::string bytes;
    bool bytesSeen = false;
    const bool ok = readObject (r,
                                [&] (std::string_view key, Reader& rr)
                                {
                                    if (key == "v")
                                    {
                                        double v = 0.0;
                                        if (!parseNumber (rr, &v))
                                            return false;
                                        version = toInt32 (v);
                                        return true;
                                    }
                                    if (key == "bytes")
                                        return appendStringMember (rr, bytes, bytesSeen);
                                    return skipValue (rr, 1);
                                });
    if (!ok)
        return false;
    if (bytesSeen && !bytes.empty ())
    {
        std::vector<std::uint8_t> decoded;
        // Decodes into a local with the size limit, so text that is refused leaves the chunk's
        // authored state untouched and does not fail the document.
        if (base64Decode (bytes, decoded, kAuthoredStateLimit))
        {
            chunk.authoredBytes = std::move (decoded);
            chunk.authoredVersion = version;
            chunk.hasAuthored = true;
        }
    }
    return true;
}

// Gathers all seven texts before storing any, because the id decides whether the others count and
// may come last.
bool parseBankMember (Reader& r, StateChunk& chunk)
{
    enum
    {
        ID,
        BANK_VERSION,
        SHA256,
        SOURCE,
        PRESET_ID,
        INSTRUMENT,
        LOCATOR,
        FIELD_COUNT
    };
    // Listed in the order of the enum above, since the loop uses the position found here to index
    // text and seen.
    static const char* const keys[FIELD_COUNT] = {"id",       "bankVersion", "sha256", "source",
                                                  "presetId", "instrument",  "locator"};
    std::string text[FIELD_COUNT];
    bool seen[FIELD_COUNT] = {};
    const bool ok = readObject (r,
                                [&] (std::string_view key, Reader& rr)
                                {
                                    for (int f = 0; f < FIELD_COUNT; ++f)
                                        if (key == keys[f])
                                            return appendStringMember (rr, text[f], seen[f]);
                                    return skipValue (rr, 1);
                                });
    if (!ok)
        return false;

    const std::string& id = text[ID];
    // Without an id there is no reference: the chunk stays as it was and the document goes on.
    if (id.empty ())
        return true;
    // An id of 127 bytes is the longest that fits with its terminator. A longer one drops the
    // whole reference, because a shortened id could name another bank.
    if (id.size () >= sizeof chunk.bankId)
    {
        clearField (chunk.bankId);
        return true;
    }
    storeField (chunk.bankId, id);
    // A text too long for its field is emptied, not cut, so that no shortened version or hash
    // passes for the real one.
    if (text[BANK_VERSION].size () < sizeof chunk.bankVersion)
        storeField (chunk.bankVersion, text[BANK_VERSION]);
    else
        clearField (chunk.bankVersion);
    // The 65 bytes hold the 64 hex digits of a SHA-256 and the terminator.
    if (text[SHA256].size () < sizeof chunk.sha256)
        storeField (chunk.sha256, text[SHA256]);
    else
        clearField (chunk.sha256);
    // An unknown or missing source leaves the field alone, so it stays empty in a fresh chunk.
    if (isBankSourceName (text[SOURCE]))
        storeField (chunk.source, text[SOURCE]);
    chunk.hasBankRef = true;

    storeOptional (chunk.locator, text[LOCATOR], &chunk.hasLocator);
    storeOptional (chunk.presetId, text[PRESET_ID], &chunk.hasPresetId);
    // The instrument has no flag of its own; an empty field means that none was given.
    storeOptional (chunk.instrumentId, text[INSTRUMENT], nullptr);
    return true;
}

// Wrong kinds of value are treated in two ways. For "params", "ccMap", "sampler", "authoredState"
// and "bank" they are skipped. "variation", "samplerAssetFault" and "samplerZoneProgram" go
// straight to their parser, and its failure fails the document.
bool parseTopMember (std::string_view key, Reader& r, StateChunk& chunk, int level)
{
    const int memberLevel = level + 1;
    const int first = peekByte (r);
    if (key == "params")
        return first == '{' ? parseParamMap (r, chunk, memberLevel) : skipValue (r, memberLevel);
    if (key == "ccMap")
    {
        if (first != '{' && first != '[')
            return skipValue (r, memberLevel);
        bool bindingsSeen = false;
        if (!parseCcMapValue (r, chunk.ccMap, bindingsSeen))
            return false;
        // A map that was read without any bindings member does not count as a saved map.
        if (bindingsSeen)
            chunk.hasCcMap = true;
        return true;
    }
    if (key == "variation")
    {
        double v = 0.0;
        if (!parseNumber (r, &v))
            return false;
        chunk.variation = toInt32 (v);
        return true;
    }
    if (key == "samplerAssetFault")
    {
        std::string name;
        if (!parseString (r, &name))
            return false;
        // Cleared first, so that when the member is repeated an unknown name undoes an earlier
        // known one.
        chunk.assetFault = 0;
        chunk.hasAssetFault = false;
        for (const AssetFaultName& f : kAssetFaultNames)
        {
            if (name == f.name)
            {
                chunk.assetFault = f.code;
                chunk.hasAssetFault = true;
            }
        }
        return true;
    }
    if (key == "samplerZoneProgram")
    {
        std::string name;
        if (!parseString (r, &name))
            return false;
        const int program = zoneProgramIndex (name);
        // An unknown name changes nothing here, so an earlier known one stays, unlike with the
        // asset fault.
        if (program >= 0)
        {
            chunk.zoneProgram = static_cast<SamplerZoneProgram> (program);
            chunk.hasZoneProgram = true;
        }
        return true;
    }
    if (key == "sampler")
        return first == '{' ? parseSamplerMember (r, chunk) : skipValue (r, memberLevel);
    if (key == "authoredState")
        return first == '{' ? parseAuthoredMember (r, chunk) : skipValue (r, memberLevel);
    if (key == "bank")
        return first == '{' ? parseBankMember (r, chunk) : skipValue (r, memberLevel);
    return skipValue (r, memberLevel);
}

} // namespace

bool parseObject (Reader& r, StateChunk* target, int level, bool paramMap)
{
    if (target == nullptr)
        return skipObject (r, level);
    if (paramMap)
        return parseParamMap (r, *target, level);
    return readObject (r, [target, level] (std::string_view key, Reader& rr)
                       { return parseTopMember (key, rr, *target, level); });
}

// The object is read before finishDocument judges what follows it, so a false result can come with
// a chunk that is already filled.
bool parseStateJson (const char* text, std::size_t length, StateChunk& chunk)
{
    Reader r (text, length);
    return parseObject (r, &chunk, 0, false) && finishDocument (r);
}

// ---------------------------------------------------------------- lookups

bool bankSourceNameKnown (const char* name)
{
    // The null test must come first: building a string_view from a null pointer is undefined.
    return name != nullptr && isBankSourceName (name);
}

std::int32_t resolveBankStateRef (const StateChunk& chunk, std::uint32_t& /*index*/)
{
    // This build carries no compiled banks: a named bank is never found.
    return chunk.hasBankRef && chunk.bankId[0] != '\0' ? 2 : 0;
}

bool samplerZoneProgramNameKnown (const char* name)
{
    return name != nullptr && zoneProgramIndex (name) >= 0;
}

// Null and unknown names give 0, the same as "legacy-single-zone"; samplerZoneProgramNameKnown
// tells the two apart.
SamplerZoneProgram samplerZoneProgramFromName (const char* name)
{
    const int program = name ? zoneProgramIndex (name) : -1;
    return program >= 0 ? static_cast<SamplerZoneProgram> (program) : 0;
}

const char* samplerZoneProgramName (SamplerZoneProgram program)
{
    return program < kSamplerZoneProgramCount ? kZoneProgramNames[program] : kZoneProgramNames[0];
}

const char* samplerAssetFaultName (SamplerAssetDiagnostic fault)
{
    for (const AssetFaultName& f : kAssetFaultNames)
        if (f.code == fault)
            return f.name;
    return "none";
}

} // namespace tevlo
