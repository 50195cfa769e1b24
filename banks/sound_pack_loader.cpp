/*
 * Turns a pack folder into one staged bank through a chain of steps that stops at the first
 * failure: read the manifest, check the listed assets, collect presets, choose one instrument,
 * then decode the files its zones use and join them into a single sample pool. A Loader carries
 * the shared state: the folder held open, running byte and frame totals, and maps keyed by device
 * and inode, so an asset file listed twice is read and decoded once. The order matters, because
 * later steps look up what earlier ones have stored and checked.
 */
#include "sound_pack_loader.h"

#include <algorithm>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <unistd.h>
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

// Shared by three cases: no entry has a document, its path is not contained as written, or it
// resolves outside the folder.
constexpr const char* kNoInstrumentDocument = "bank.json names no readable instrument/kit document";

// One distinct asset file: its bytes until decoded, its digest once asked
// for, then its place in the pool.
struct AssetFile
{
    std::vector<std::uint8_t> bytes;
    std::string sha256;
    bool decoded = false;
    std::vector<float> samples; // until copied into the pool
    double sampleRate = 48000.0;
    std::uint32_t frames = 0;
    std::uint32_t poolOffset = 0;
    // A separate flag is needed because offset 0 is a real place, that of the first file pooled.
    bool pooled = false;
};

// "<what> <count> <unit>, more than the limit of <limit>": the message names
// the limit that ended the load.
std::string overBudget (const char* what, std::uint64_t count, const char* unit, std::uint64_t limit)
{
    return std::string (what) + " " + std::to_string (count) + " " + unit + ", more than the limit of " +
           std::to_string (limit);
}

// The results of FileRead and one more. On overBudget the failure is already recorded, so callers
// just return false; calling fail again would replace the message.
enum class Got
{
    ok,
    unreadable,
    tooLarge,
    outside,
    overBudget, // the load's message is set
};

// State of a single load. It refers to the caller's strings and budget, so it must not outlive the
// call. loadRuntimeBank fills it by position, so a member added or moved here must be matched
// there.
struct Loader
{
    const std::string& bankDir;
    std::uint64_t arenaFrames;
    const std::string& requested;
    const RuntimeBankBudget& budget;
    PackRoot pack;
    RuntimeBankLoad result;
    BankManifest manifest;
    // Counts the manifest and documents as well as assets; a file that readOnce finds already
    // known adds nothing.
    std::uint64_t bytesRead = 0;
    std::uint64_t framesDecoded = 0;
    std::map<PackFileId, AssetFile> files;
    // When an asset id is repeated, the later entry's file replaces the earlier one.
    std::map<std::string, PackFileId> assets; // by asset id
    // Each distinct preset document's params, empty when it gives none.
    std::map<PackFileId, std::vector<std::pair<std::string, double>>> presetDocuments;

    // Returns false so that a step can fail in one statement. What is already staged, such as the
    // bank's id and name, stays in the result; failEmptied drops it.
    bool fail (RuntimeBankOutcome outcome, std::string message)
    {
        result.outcome = outcome;
        result.message = std::move (message);
        return false;
    }

    // The message is passed by value, so it is complete before the bank is emptied and may quote
    // the bank's fields.
    bool failEmptied (RuntimeBankOutcome outcome, std::string message)
    {
        result.bank = StagedBank{};
        return fail (outcome, std::move (message));
    }

    // Opens a pack file and, unless `known` already holds it, reads it whole
    // within the per-file cap and the load's byte budget.
    template <class Known>
    Got readOnce (const std::string& relative, std::size_t maxBytes, const Known& known, PackFileId& id,
                  std::vector<std::uint8_t>& out, bool& seen)
    {
        // `out` also stays empty when the file is already known, so callers must look at `seen`
        // before using the bytes.
        out.clear ();
        int fd = -1;
        std::uint64_t size = 0;
        switch (pack.open (relative, fd, id, size))
        {
        case FileRead::ok:
            break;
        case FileRead::outside:
            return Got::outside;
        case FileRead::tooLarge:
            return Got::tooLarge;
        case FileRead::unreadable:
            return Got::unreadable;
        }
        // Known files are recognised before any size test, so naming one again succeeds even when
        // the byte budget is used up.
        seen = known.count (id) != 0;
        Got got = Got::ok;
        // The budget test subtracts instead of adding, so a huge size cannot wrap past it. With a
        // limit of 100 and 70 bytes read, 30 remain, and a file of 40 is refused with a message
        // naming 110.
        if (seen)
            got = Got::ok;
        else if (size > maxBytes)
            got = Got::tooLarge;
        else if (size > budget.maxBytesRead - std::min (bytesRead, budget.maxBytesRead))
        {
            failEmptied (RUNTIME_BANK_TOO_LARGE,
                         overBudget ("bank reads", bytesRead + size, "bytes", budget.maxBytesRead));
            got = Got::overBudget;
        }
        else if (!readDescriptor (fd, size, out))
            got = Got::unreadable;
        else
            bytesRead += size;
        ::close (fd);
        return got;
    }

    bool readManifest ();
    bool verifyAssets ();
    void listPositionings ();
    bool readPresets ();
    bool stageInstrument ();
    bool decodeAssets (const InstrumentDocument& doc);
    bool stageZones (const InstrumentDocument& doc);
};

// Clamps to the signed range instead of turning negative: 3000000000 becomes 2147483647.
std::int32_t declaredFrame (std::uint32_t v)
{
    return static_cast<std::int32_t> (std::min<std::uint32_t> (v, std::numeric_limits<std::int32_t>::max ()));
}

bool Loader::readManifest ()
{
    const std::string path = joinPath (bankDir, "bank.json");
    std::vector<std::uint8_t> bytes;
    PackFileId id;
    bool seen = false;
    // With an empty map readOnce takes the file as new and reads it.
    const std::map<PackFileId, int> none;
    // Read like every other pack file: a bank.json that is a link out of the
    // folder is not followed.
    const Got read = readOnce ("bank.json", kSoundPackDocumentMaxBytes, none, id, bytes, seen);
    if (read == Got::overBudget)
        return false;
    if (read == Got::unreadable)
        return fail (RUNTIME_BANK_MISSING, "cannot read " + path);
    if (read == Got::outside)
        return fail (RUNTIME_BANK_MALFORMED, "bank.json resolves outside the bank directory");
    // A manifest above the reader's cap could never parse.
    JsonValue doc;
    if (read != Got::ok || !parseJsonDocument (bytes, doc) || !readBankManifest (doc, manifest))
        return fail (RUNTIME_BANK_MALFORMED, "bank.json is not a JSON object");
    if (manifest.format != kSoundPackFormat)
        return fail (RUNTIME_BANK_MALFORMED,
                     "bank.json format is \"" + manifest.format + "\", expected " + kSoundPackFormat);
    // The identity is stored before the remaining checks, and fail keeps it, so a pack refused for
    // having no assetTable still reports its id, version and name.
    StagedBank& bank = result.bank;
    bank.id = manifest.id;
    bank.version = manifest.version;
    bank.name = manifest.name;
    if (bank.id.empty ())
        return fail (RUNTIME_BANK_MALFORMED, "bank.json declares no id");
    // Taken over the raw bytes, so even a change of white space in bank.json gives another digest.
    bank.sha256 = sha256Hex (bytes.data (), bytes.size ());
    if (!manifest.declaresAssetTable)
        return fail (RUNTIME_BANK_MALFORMED, "bank.json declares no assetTable");
    return true;
}

// Checks every listed asset, including those no zone uses, so one bad entry fails the pack. The
// bytes stay in memory until decodeAssets, so what was measured and hashed here is exactly what
// gets decoded.
bool Loader::verifyAssets ()
{
    if (manifest.assets.size () > budget.maxAssets)
        return failEmptied (RUNTIME_BANK_TOO_LARGE, overBudget ("bank.json lists", manifest.assets.size (),
                                                                "asset entries", budget.maxAssets));
    for (const BankAssetEntry& a : manifest.assets)
    {
        if (a.id.empty () || a.path.empty ())
            return fail (RUNTIME_BANK_MALFORMED, "assetTable entry missing id or path");
        // One message serves both a path that leaves the folder as written and one that leaves it
        // through a link.
        const std::string escapes = "asset \"" + a.id + "\" path escapes the bank directory";
        if (!pathIsContained (a.path))
            return fail (RUNTIME_BANK_MALFORMED, escapes);
        if (a.codec != "wav")
            return fail (RUNTIME_BANK_UNSUPPORTED_CODEC,
                         "asset \"" + a.id + "\" codec \"" + a.codec +
                             "\" is not decoded by the native runtime loader (wav only)");
        std::vector<std::uint8_t> bytes;
        PackFileId id;
        bool seen = false;
        switch (readOnce (a.path, kWavAssetMaxBytes, files, id, bytes, seen))
        {
        case Got::ok:
            break;
        case Got::overBudget:
            return false;
        case Got::unreadable:
            return fail (RUNTIME_BANK_MISSING, "asset \"" + a.id + "\" file missing: " + a.path);
        case Got::outside:
            return fail (RUNTIME_BANK_MALFORMED, escapes);
        case Got::tooLarge:
            return fail (RUNTIME_BANK_UNSUPPORTED_CODEC, "asset \"" + a.id + "\": WAV file larger than " +
                                                             std::to_string (kWavAssetMaxBytes) + " bytes");
        }
        // For a file seen before, this finds the bytes kept from its first entry. readOnce
        // returned none this time, so they must not be overwritten.
        AssetFile& file = files[id];
        if (!seen)
            file.bytes = std::move (bytes);
        if (a.bytes && file.bytes.size () != *a.bytes)
            return fail (RUNTIME_BANK_HASH_MISMATCH,
                         "asset \"" + a.id + "\" is " + std::to_string (file.bytes.size ()) +
                             " bytes, manifest declares " + std::to_string (*a.bytes));
        if (!a.sha256.empty ())
        {
            // Hashed at most once per file, however many entries pin it. If no digest can be
            // computed the text stays empty, which never equals a declared one, so the asset is
            // refused.
            if (file.sha256.empty ())
                file.sha256 = sha256Hex (file.bytes.data (), file.bytes.size ());
            if (file.sha256 != a.sha256)
                return fail (RUNTIME_BANK_HASH_MISMATCH, "asset \"" + a.id + "\" sha256 " +
                                                             file.sha256.substr (0, 16) +
                                                             "\u2026 does not match the manifest");
        }
        // Recorded only after every check has passed; decodeAssets relies on each id here having
        // its file in `files`.
        assets[a.id] = id;
    }
    return true;
}

// Must run before stageInstrument, which quotes these ids when the requested one is unknown.
// Entries without an id are not listed, though one can still be chosen when no instrument is
// requested.
void Loader::listPositionings ()
{
    for (const BankInstrumentEntry& e : manifest.instruments)
        if (!e.id.empty ())
            result.bank.positionings.push_back ({e.id, e.name, "instruments"});
    for (const BankInstrumentEntry& e : manifest.kits)
        if (!e.id.empty ())
            result.bank.positionings.push_back ({e.id, e.name, "kits"});
}

// Presets are optional extras: an entry that is incomplete, unreadable or malformed is skipped.
// Only too many entries or an exhausted byte budget ends the load.
bool Loader::readPresets ()
{
    if (manifest.presets.size () > budget.maxPresets)
        return failEmptied (RUNTIME_BANK_TOO_LARGE, overBudget ("bank.json lists", manifest.presets.size (),
                                                                "preset entries", budget.maxPresets));
    for (const BankPresetEntry& e : manifest.presets)
    {
        if (e.id.empty () || e.document.empty () || !pathIsContained (e.document))
            continue;
        std::vector<std::uint8_t> bytes;
        PackFileId id;
        bool seen = false;
        const Got got = readOnce (e.document, kSoundPackDocumentMaxBytes, presetDocuments, id, bytes, seen);
        if (got == Got::overBudget)
            return false;
        if (got != Got::ok)
            continue;
        // The map entry is made even if parsing then fails. A second preset naming the same file
        // finds the empty list and is skipped without another read.
        auto& params = presetDocuments[id];
        if (!seen)
        {
            JsonValue doc;
            if (!parseJsonDocument (bytes, doc) || doc.tag != JsonValue::TAG_OBJECT ||
                !readPresetParams (doc, params))
                params.clear ();
        }
        if (params.empty ())
            continue;
        // The params are copied, not moved, because a later entry may share the document. A preset
        // without a name shows its id.
        result.bank.presets.push_back ({e.id, e.name.empty () ? e.id : e.name, e.instrument, params});
    }
    return true;
}

// The first match in list order wins, and an empty request matches the first entry that has a
// document. The pointer leads into the list, so the manifest must stay unchanged while it is used.
const BankInstrumentEntry* chooseEntry (const std::vector<BankInstrumentEntry>& list,
                                        const std::string& requested)
{
    for (const BankInstrumentEntry& e : list)
        if (!e.document.empty () && (requested.empty () || e.id == requested))
            return &e;
    return nullptr;
}

// Instruments are searched before kits, so an id present in both selects the instrument, and a kit
// is the default only when no instrument has a document.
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
        // The text quotes the bank's id and positionings, so it is composed in full before
        // failEmptied clears them.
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
    // Stored before the document is read, so a plain failure below still tells which instrument
    // was chosen.
    bank.instrumentId = entry->id;
    bank.instrumentName = entry->name;
    bank.instrumentList = list;
    if (!pathIsContained (entry->document))
        return fail (RUNTIME_BANK_MALFORMED, kNoInstrumentDocument);
    std::vector<std::uint8_t> bytes;
    PackFileId id;
    bool seen = false;
    const std::map<PackFileId, int> none;
    const Got read = readOnce (entry->document, kSoundPackDocumentMaxBytes, none, id, bytes, seen);
    if (read == Got::overBudget)
        return false;
    if (read == Got::unreadable)
        return fail (RUNTIME_BANK_MISSING, "instrument document missing: " + entry->document);
    if (read == Got::outside)
        return fail (RUNTIME_BANK_MALFORMED, kNoInstrumentDocument);
    // A document above the reader's cap could never parse.
    JsonValue tree;
    InstrumentDocument doc;
    if (read != Got::ok || !parseJsonDocument (bytes, tree) || !readInstrumentDocument (tree, doc))
        return fail (RUNTIME_BANK_MALFORMED, "instrument document is not a JSON object");
    if (doc.format != kSamplerInstrumentFormat)
        return fail (RUNTIME_BANK_MALFORMED, "instrument document format is \"" + doc.format +
                                                 "\", expected " + kSamplerInstrumentFormat);
    if (!doc.declaresZones)
        return fail (RUNTIME_BANK_MALFORMED, "instrument document declares no zones");
    if (doc.zones.size () > budget.maxZones)
        return failEmptied (RUNTIME_BANK_TOO_LARGE, overBudget ("instrument document lists",
                                                                doc.zones.size (), "zones", budget.maxZones));
    // Decoding comes first because it also proves that each zone names a declared asset, which the
    // lookups in stageZones take for granted.
    if (!decodeAssets (doc))
        return false;
    return stageZones (doc);
}

// Turns loop frames counted from the start of the file into frames counted from the zone's start:
// with start 100, a loop of 200 to 500 becomes 100 to 400. The declared values are kept even when
// the loop itself is rejected below.
void stageLoop (const InstrumentZone& z, std::uint32_t start, StagedZone& out)
{
    if (z.loopMode != "forward" || !z.loopStartFrame || !z.loopEndFrame)
        return;
    const std::uint32_t ls = *z.loopStartFrame;
    const std::uint32_t le = *z.loopEndFrame;
    out.declaredLoopStart = declaredFrame (ls);
    out.declaredLoopEnd = declaredFrame (le);
    // The tests run in this order so that `le - start` cannot wrap: by then le > ls >= start. A
    // loop ending exactly at the last played frame is accepted.
    if (ls < start || le <= ls || le - start > out.playFrames)
        return;
    out.loopEnabled = 1;
    out.loopStart = ls - start;
    out.loopEnd = le - start;
    const std::uint32_t c = z.loopCrossfadeFrames;
    out.declaredLoopCrossfade = declaredFrame (c);
    // A crossfade longer than the loop is not applied, though its declared value is kept: a loop
    // of 300 frames takes 300 but not 301.
    if (out.loopEnd - out.loopStart >= c)
        out.loopCrossfade = c;
}

// Every distinct file the zones use is decoded once, its raw bytes dropped.
bool Loader::decodeAssets (const InstrumentDocument& doc)
{
    for (const InstrumentZone& z : doc.zones)
    {
        const auto named = assets.find (z.assetId);
        if (z.assetId.empty () || named == assets.end ())
            return fail (RUNTIME_BANK_MALFORMED, "zone \"" + z.id + "\" names asset \"" + z.assetId +
                                                     "\" which the assetTable does not declare");
        AssetFile& file = files.at (named->second);
        // Many zones may share a file, directly or through different asset ids; its raw bytes are
        // gone after the first decode.
        if (file.decoded)
            continue;
        WavAudio audio;
        std::string error;
        if (!decodeWav (file.bytes, audio, error))
            return fail (RUNTIME_BANK_UNSUPPORTED_CODEC, "asset \"" + z.assetId + "\": " + error);
        // Swapping with an empty vector gives the memory back, where clear would keep the
        // capacity.
        std::vector<std::uint8_t> ().swap (file.bytes);
        // The total is checked after each file, so decoding passes the limit by one file at most
        // before the load is given up.
        framesDecoded += audio.samples.size ();
        if (framesDecoded > budget.maxDecodedFrames)
            return failEmptied (RUNTIME_BANK_TOO_LARGE, overBudget ("bank decodes", framesDecoded, "frames",
                                                                    budget.maxDecodedFrames));
        file.decoded = true;
        file.frames = static_cast<std::uint32_t> (audio.samples.size ());
        file.sampleRate = audio.sampleRate;
        file.samples = std::move (audio.samples);
    }
    return true;
}

// Works in two passes: first each used file gets its place in the pool, then each zone is
// described by offsets into it. Zones that share a file share its samples.
bool Loader::stageZones (const InstrumentDocument& doc)
{
    StagedBank& bank = result.bank;
    for (const InstrumentZone& z : doc.zones)
    {
        AssetFile& file = files.at (assets.at (z.assetId));
        if (file.pooled)
            continue;
        // Summed in 64 bits so that a pool too big for 32-bit offsets is noticed instead of
        // wrapping.
        const std::uint64_t needed = std::uint64_t{bank.samples.size ()} + file.frames;
        // Zones address the pool with 32-bit offsets, whatever the arena.
        if (needed > std::numeric_limits<std::uint32_t>::max ())
            return failEmptied (RUNTIME_BANK_TOO_LARGE,
                                "bank needs " + std::to_string (needed) +
                                    " arena frames, more than a pool offset can address");
        if (arenaFrames != 0 && needed > arenaFrames)
            return failEmptied (RUNTIME_BANK_TOO_LARGE, "bank needs " + std::to_string (needed) +
                                                            " arena frames, the kernel published " +
                                                            std::to_string (arenaFrames));
        // Files lie end to end in the order zones first use them: after a file of 1000 frames, the
        // next starts at offset 1000.
        file.poolOffset = static_cast<std::uint32_t> (bank.samples.size ());
        file.pooled = true;
        // The first file's buffer becomes the pool itself, which spares a copy; later files are
        // appended.
        if (bank.samples.empty ())
            bank.samples = std::move (file.samples);
        else
            bank.samples.insert (bank.samples.end (), file.samples.begin (), file.samples.end ());
        // Releases each file's samples as soon as they are pooled, so the two copies do not build
        // up across files.
        std::vector<float> ().swap (file.samples);
    }
    for (const InstrumentZone& z : doc.zones)
    {
        const AssetFile& file = files.at (assets.at (z.assetId));
        StagedZone out;
        out.id = z.id;
        out.poolOffset = file.poolOffset;
        out.assetFrames = file.frames;
        out.sampleRate = file.sampleRate;
        // A start at or past the end of the file counts as 0. With pool offset 1000, 800 frames
        // and start 100, play begins at 1100 and up to 700 frames remain.
        const std::uint32_t start = z.startFrame && *z.startFrame < out.assetFrames ? *z.startFrame : 0;
        out.playStart = out.poolOffset + start;
        out.playFrames = out.assetFrames - start;
        // The end is exclusive and cut to the file: with start 100, an end of 600 plays 500
        // frames. An end at or before the start is ignored, so the zone plays to the end of the
        // file.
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
        // Needs playFrames already set, since the loop is checked against it.
        stageLoop (z, start, out);
        bank.zones.push_back (std::move (out));
    }
    // The bank takes the rate of its first zone, or 48000 when that is not positive. Each zone
    // keeps its own file's rate, and samples are not resampled here.
    const double firstRate = bank.zones.empty () ? 0.0 : bank.zones.front ().sampleRate;
    bank.sampleRate = firstRate > 0.0 ? firstRate : 48000.0;
    // Catches an instrument with an empty zone list and one whose files all decode to nothing.
    if (bank.zones.empty () || bank.samples.empty ())
        return failEmptied (RUNTIME_BANK_MALFORMED, "bank staged no zones or no samples");
    return true;
}

} // namespace

// Since the function is noexcept, an exception that got out would end the process; library
// exceptions become a failed load instead. An arenaFrames of 0 sets no arena limit.
RuntimeBankLoad loadRuntimeBank (const std::string& bankDir, std::uint64_t arenaFrames,
                                 const std::string& instrument, const RuntimeBankBudget& budget) noexcept
{
    try
    {
        Loader loader{bankDir, arenaFrames, instrument, budget, PackRoot (bankDir), {}, {}, 0, 0, {}, {}, {}};
        if (loader.readManifest () && loader.verifyAssets ())
        {
            loader.listPositionings ();
            if (loader.readPresets () && loader.stageInstrument ())
            {
                // Success is set only here, after every step has passed; a step that returns false
                // has already set its own outcome and message.
                loader.result.outcome = RUNTIME_BANK_OK;
                loader.result.message.clear ();
            }
        }
        // The explicit move is needed because a member of a local object is not moved on return by
        // itself.
        return std::move (loader.result);
    }
    catch (const std::exception&)
    {
        // Allocation failure (bad_alloc, or a length past what a container
        // holds): by now everything the load held is released again.
        RuntimeBankLoad failed;
        failed.outcome = RUNTIME_BANK_TOO_LARGE;
        // Even this short text may need memory. If that fails too, the outcome is returned without
        // a message.
        try
        {
            failed.message = "bank needs more memory than is available";
        }
        catch (const std::exception&)
        {
        }
        return failed;
    }
}

} // namespace tevlo
