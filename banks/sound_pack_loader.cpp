#include "sound_pack_loader.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "banks/bank_manifest.h"
#include "banks/instrument_document.h"
#include "banks/pack_paths.h"
#include "banks/sha256_hex.h"
#include "banks/sound_pack_document.h"
#include "banks/wav_decoder.h"

namespace tevlo
{

namespace
{

constexpr const char* kNoInstrumentDocument = "bank.json names no readable instrument/kit document";

struct VerifiedAsset
{
    std::string path;
    std::vector<std::uint8_t> bytes;
};

struct Loader
{
    const std::string& bankDir;
    std::uint64_t arenaFrames;
    const std::string& requested;
    std::string root; // bankDir resolved
    RuntimeBankLoad result;
    BankManifest manifest;
    std::map<std::string, VerifiedAsset> assets;
    std::map<std::string, WavAudio> decoded;
    std::map<std::string, std::uint32_t> poolOffsets;

    bool fail (RuntimeBankOutcome outcome, std::string message)
    {
        result.outcome = outcome;
        result.message = std::move (message);
        return false;
    }

    bool failEmptied (RuntimeBankOutcome outcome, std::string message)
    {
        result.bank = StagedBank{};
        return fail (outcome, std::move (message));
    }

    bool readManifest ();
    bool verifyAssets ();
    void listPositionings ();
    void readPresets ();
    bool stageInstrument ();
    bool stageZones (const InstrumentDocument& doc);
};

std::int32_t declaredFrame (std::uint32_t v)
{
    return static_cast<std::int32_t> (std::min<std::uint32_t> (v, std::numeric_limits<std::int32_t>::max ()));
}

bool Loader::readManifest ()
{
    const std::string path = joinPath (bankDir, "bank.json");
    std::vector<std::uint8_t> bytes;
    const FileRead read = readFileUpTo (path, kSoundPackDocumentMaxBytes, bytes);
    if (read == FileRead::unreadable)
        return fail (RUNTIME_BANK_MISSING, "cannot read " + path);
    // A manifest above the reader's cap could never parse.
    JsonValue doc;
    if (read != FileRead::ok || !parseJsonDocument (bytes, doc) || !readBankManifest (doc, manifest))
        return fail (RUNTIME_BANK_MALFORMED, "bank.json is not a JSON object");
    if (manifest.format != kSoundPackFormat)
        return fail (RUNTIME_BANK_MALFORMED,
                     "bank.json format is \"" + manifest.format + "\", expected " + kSoundPackFormat);
    StagedBank& bank = result.bank;
    bank.id = manifest.id;
    bank.version = manifest.version;
    bank.name = manifest.name;
    if (bank.id.empty ())
        return fail (RUNTIME_BANK_MALFORMED, "bank.json declares no id");
    bank.sha256 = sha256Hex (bytes.data (), bytes.size ());
    if (!manifest.declaresAssetTable)
        return fail (RUNTIME_BANK_MALFORMED, "bank.json declares no assetTable");
    root = resolvedPath (bankDir);
    return true;
}

bool Loader::verifyAssets ()
{
    for (const BankAssetEntry& a : manifest.assets)
    {
        if (a.id.empty () || a.path.empty ())
            return fail (RUNTIME_BANK_MALFORMED, "assetTable entry missing id or path");
        const std::string escapes = "asset \"" + a.id + "\" path escapes the bank directory";
        if (!pathIsContained (a.path))
            return fail (RUNTIME_BANK_MALFORMED, escapes);
        if (a.codec != "wav")
            return fail (RUNTIME_BANK_UNSUPPORTED_CODEC,
                         "asset \"" + a.id + "\" codec \"" + a.codec +
                             "\" is not decoded by the native runtime loader (wav only)");
        std::vector<std::uint8_t> bytes;
        switch (readPackFile (root, bankDir, a.path, kWavAssetMaxBytes, bytes))
        {
        case FileRead::ok:
            break;
        case FileRead::unreadable:
            return fail (RUNTIME_BANK_MISSING, "asset \"" + a.id + "\" file missing: " + a.path);
        case FileRead::outside:
            return fail (RUNTIME_BANK_MALFORMED, escapes);
        case FileRead::tooLarge:
            return fail (RUNTIME_BANK_UNSUPPORTED_CODEC, "asset \"" + a.id + "\": WAV file larger than " +
                                                             std::to_string (kWavAssetMaxBytes) + " bytes");
        }
        if (a.bytes && bytes.size () != *a.bytes)
            return fail (RUNTIME_BANK_HASH_MISMATCH,
                         "asset \"" + a.id + "\" is " + std::to_string (bytes.size ()) +
                             " bytes, manifest declares " + std::to_string (*a.bytes));
        if (!a.sha256.empty ())
        {
            const std::string digest = sha256Hex (bytes.data (), bytes.size ());
            if (digest != a.sha256)
                return fail (RUNTIME_BANK_HASH_MISMATCH, "asset \"" + a.id + "\" sha256 " +
                                                             digest.substr (0, 16) +
                                                             "\u2026 does not match the manifest");
        }
        assets[a.id] = VerifiedAsset{a.path, std::move (bytes)};
    }
    return true;
}

void Loader::listPositionings ()
{
    for (const BankInstrumentEntry& e : manifest.instruments)
        if (!e.id.empty ())
            result.bank.positionings.push_back ({e.id, e.name, "instruments"});
    for (const BankInstrumentEntry& e : manifest.kits)
        if (!e.id.empty ())
            result.bank.positionings.push_back ({e.id, e.name, "kits"});
}

void Loader::readPresets ()
{
    for (const BankPresetEntry& e : manifest.presets)
    {
        if (e.id.empty () || e.document.empty () || !pathIsContained (e.document))
            continue;
        std::vector<std::uint8_t> bytes;
        if (readPackFile (root, bankDir, e.document, kSoundPackDocumentMaxBytes, bytes) != FileRead::ok)
            continue;
        JsonValue doc;
        StagedPreset preset{e.id, e.name.empty () ? e.id : e.name, e.instrument, {}};
        if (!parseJsonDocument (bytes, doc) || doc.tag != JsonValue::TAG_OBJECT ||
            !readPresetParams (doc, preset.params) || preset.params.empty ())
            continue;
        result.bank.presets.push_back (std::move (preset));
    }
}

const BankInstrumentEntry* chooseEntry (const std::vector<BankInstrumentEntry>& list,
                                        const std::string& requested)
{
    for (const BankInstrumentEntry& e : list)
        if (!e.document.empty () && (requested.empty () || e.id == requested))
            return &e;
    return nullptr;
}

bool Loader::stageInstrument ()
{
    StagedBank& bank = result.bank;
    const BankInstrumentEntry* entry = chooseEntry (manifest.instruments, requested);
    const char* list = "instruments";
    if (entry == nullptr)
    {
        entry = chooseEntry (manifest.kits, requested);
        list = "kits";
    }
    if (entry == nullptr)
    {
        if (requested.empty ())
            return fail (RUNTIME_BANK_MALFORMED, kNoInstrumentDocument);
        std::string message = "bank " + bank.id + " has no instrument or kit \"" + requested + "\"";
        if (bank.positionings.empty ())
            message += " (the bank lists none)";
        else
        {
            message += " (known: ";
            for (std::size_t i = 0; i < bank.positionings.size (); ++i)
                message += (i ? ", " : "") + bank.positionings[i].id;
            message += ")";
        }
        return failEmptied (RUNTIME_BANK_INSTRUMENT_UNKNOWN, std::move (message));
    }
    bank.instrumentId = entry->id;
    bank.instrumentName = entry->name;
    bank.instrumentList = list;
    if (!pathIsContained (entry->document))
        return fail (RUNTIME_BANK_MALFORMED, kNoInstrumentDocument);
    std::vector<std::uint8_t> bytes;
    const FileRead read = readPackFile (root, bankDir, entry->document, kSoundPackDocumentMaxBytes, bytes);
    if (read == FileRead::unreadable)
        return fail (RUNTIME_BANK_MISSING, "instrument document missing: " + entry->document);
    if (read == FileRead::outside)
        return fail (RUNTIME_BANK_MALFORMED, kNoInstrumentDocument);
    // A document above the reader's cap could never parse.
    JsonValue tree;
    InstrumentDocument doc;
    if (read != FileRead::ok || !parseJsonDocument (bytes, tree) || !readInstrumentDocument (tree, doc))
        return fail (RUNTIME_BANK_MALFORMED, "instrument document is not a JSON object");
    if (doc.format != kSamplerInstrumentFormat)
        return fail (RUNTIME_BANK_MALFORMED, "instrument document format is \"" + doc.format +
                                                 "\", expected " + kSamplerInstrumentFormat);
    if (!doc.declaresZones)
        return fail (RUNTIME_BANK_MALFORMED, "instrument document declares no zones");
    return stageZones (doc);
}

void stageLoop (const InstrumentZone& z, std::uint32_t start, StagedZone& out)
{
    if (z.loopMode != "forward" || !z.loopStartFrame || !z.loopEndFrame)
        return;
    const std::uint32_t ls = *z.loopStartFrame;
    const std::uint32_t le = *z.loopEndFrame;
    out.declaredLoopStart = declaredFrame (ls);
    out.declaredLoopEnd = declaredFrame (le);
    if (ls < start || le <= ls || le - start > out.playFrames)
        return;
    out.loopEnabled = 1;
    out.loopStart = ls - start;
    out.loopEnd = le - start;
    const std::uint32_t c = z.loopCrossfadeFrames;
    out.declaredLoopCrossfade = declaredFrame (c);
    if (out.loopEnd - out.loopStart >= c)
        out.loopCrossfade = c;
}

bool Loader::stageZones (const InstrumentDocument& doc)
{
    StagedBank& bank = result.bank;
    for (const InstrumentZone& z : doc.zones)
    {
        const auto verified = assets.find (z.assetId);
        if (z.assetId.empty () || verified == assets.end ())
            return fail (RUNTIME_BANK_MALFORMED, "zone \"" + z.id + "\" names asset \"" + z.assetId +
                                                     "\" which the assetTable does not declare");
        if (decoded.count (z.assetId) != 0)
            continue;
        WavAudio audio;
        std::string error;
        if (!decodeWav (verified->second.bytes, audio, error))
            return fail (RUNTIME_BANK_UNSUPPORTED_CODEC, "asset \"" + z.assetId + "\": " + error);
        decoded.emplace (z.assetId, std::move (audio));
    }
    for (const InstrumentZone& z : doc.zones)
    {
        if (poolOffsets.count (z.assetId) != 0)
            continue;
        const std::vector<float>& samples = decoded.at (z.assetId).samples;
        const std::uint64_t needed = std::uint64_t{bank.samples.size ()} + samples.size ();
        // Zones address the pool with 32-bit offsets, whatever the arena.
        if (needed > std::numeric_limits<std::uint32_t>::max ())
            return failEmptied (RUNTIME_BANK_TOO_LARGE,
                                "bank needs " + std::to_string (needed) +
                                    " arena frames, more than a pool offset can address");
        poolOffsets.emplace (z.assetId, static_cast<std::uint32_t> (bank.samples.size ()));
        bank.samples.insert (bank.samples.end (), samples.begin (), samples.end ());
        if (arenaFrames != 0 && bank.samples.size () > arenaFrames)
            return failEmptied (RUNTIME_BANK_TOO_LARGE,
                                "bank needs " + std::to_string (bank.samples.size ()) +
                                    " arena frames, the kernel published " + std::to_string (arenaFrames));
    }
    for (const InstrumentZone& z : doc.zones)
    {
        const WavAudio& audio = decoded.at (z.assetId);
        StagedZone out;
        out.id = z.id;
        out.poolOffset = poolOffsets.at (z.assetId);
        out.assetFrames = static_cast<std::uint32_t> (audio.samples.size ());
        out.sampleRate = audio.sampleRate;
        const std::uint32_t start = z.startFrame && *z.startFrame < out.assetFrames ? *z.startFrame : 0;
        out.playStart = out.poolOffset + start;
        out.playFrames = out.assetFrames - start;
        if (z.endFrame && *z.endFrame > start)
            out.playFrames = std::min (*z.endFrame - start, out.playFrames);
        out.lowKey = z.lowKey;
        out.highKey = z.highKey;
        out.rootKey = z.rootKey;
        out.keyTracking = z.keyTracking ? 1 : 0;
        out.lowVelocity = z.lowVelocity;
        out.highVelocity = z.highVelocity;
        out.gain = z.gain;
        out.pan = z.pan;
        out.fineTuneCents = z.fineTuneCents;
        out.roundRobinGroup = z.roundRobinGroup;
        out.chokeGroup = z.chokeGroup;
        out.trigger = z.trigger;
        out.attackSeconds = z.attackSeconds;
        out.releaseSeconds = z.releaseSeconds;
        out.reverse = z.reverse ? 1 : 0;
        out.filterCutoffHz = z.filterCutoffHz;
        out.filterResonance = z.filterResonance;
        stageLoop (z, start, out);
        bank.zones.push_back (std::move (out));
    }
    const double firstRate = bank.zones.empty () ? 0.0 : bank.zones.front ().sampleRate;
    bank.sampleRate = firstRate > 0.0 ? firstRate : 48000.0;
    if (bank.zones.empty () || bank.samples.empty ())
        return failEmptied (RUNTIME_BANK_MALFORMED, "bank staged no zones or no samples");
    return true;
}

} // namespace

RuntimeBankLoad loadRuntimeBank (const std::string& bankDir, std::uint64_t arenaFrames,
                                 const std::string& instrument)
{
    Loader loader{bankDir, arenaFrames, instrument, {}, {}, {}, {}, {}, {}};
    if (loader.readManifest () && loader.verifyAssets ())
    {
        loader.listPositionings ();
        loader.readPresets ();
        if (loader.stageInstrument ())
        {
            loader.result.outcome = RUNTIME_BANK_OK;
            loader.result.message.clear ();
        }
    }
    return std::move (loader.result);
}

} // namespace tevlo
