// The sound-pack loader over packs written into temporary folders.
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "banks/sha256_hex.h"
#include "banks/sound_pack_loader.h"
#include "support/case_name.h"
#include "support/test_pack.h"

namespace tevlo::test::banks
{
namespace
{

// A thousand silent frames with two marks. Divided by 32768 they become 0.5 and -0.25, which lets
// the tests find the kick in the pool. The file is 2044 bytes long, a number that returns in
// several messages below.
const std::vector<std::uint8_t> kKick = []
{
    std::vector<std::int16_t> s (1000, 0);
    s[0] = 16384;
    s[10] = -8192;
    return monoWav (s, 44100);
}();
// Ten frames at another rate, all 0.125 once decoded. Together with the kick they make the pool of
// 1010 frames that the arena and budget tests count on.
const std::vector<std::uint8_t> kSnare = monoWav (std::vector<std::int16_t> (10, 4096), 22050);

std::string kickDigest ()
{
    return sha256Hex (kKick.data (), kKick.size ());
}

// The manifest of the full pack, with the kick pinned by size and digest.
std::string manifest (const std::string& kickEntry = "", const std::string& extra = "")
{
    // An empty argument selects the pinned entry. Otherwise the caller's JSON object takes its
    // place as it stands.
    const std::string kick = kickEntry.empty ()
                                 ? R"({"id":"kick","path":"samples/kick.wav","sha256":")" + kickDigest () +
                                       R"(","bytes":)" + std::to_string (kKick.size ()) + "}"
                                 : kickEntry;
    // Several entries are there to be passed over: the 7 among the assets, the "x" among the
    // instruments, and the presets with a missing document, no numeric parameter, no id or a path
    // leading upwards. Just p1 remains. The snare has neither size nor digest, so its content is
    // not compared with anything.
    return R"({"format":"tevlo-sound-pack/v1","id":"kit-1","version":"1.2","name":"Test Kit",)"
           R"("assetTable":[)" +
           kick +
           R"(,{"id":"snare","path":"samples/snare.wav"},7],)"
           R"("instruments":[{"id":"drums","name":"Drums","document":"drums.json"},"x"],)"
           R"("kits":[{"id":"perc","name":"Perc","document":"perc.json"}],)"
           R"("presets":[{"id":"p1","instrument":"drums","document":"presets/p1.json"},)"
           R"({"id":"gone","document":"presets/none.json"},)"
           R"({"id":"words","document":"presets/words.json"},)"
           R"({"id":"","document":"presets/p1.json"},)"
           R"({"id":"up","document":"../p1.json"}])" +
           extra + "}";
}

// The zones cover separate rules: all fields set, out-of-range and wrongly typed keys, an entry
// that is no object, a start at the asset's end with a backward loop, and an end and a crossfade
// that are too long.
const char* kDrums = R"({"format":"tevlo-sampler-instrument/v1","zones":[
  {"id":"k","assetId":"kick","lowKey":36,"highKey":36,"rootKey":36,"startFrame":10,"endFrame":500,
   "loopMode":"forward","loopStartFrame":100,"loopEndFrame":400,"loopCrossfadeFrames":50,"gain":0.5,
   "pan":-0.25,"fineTuneCents":3,"roundRobinGroup":2,"chokeGroup":1,"trigger":"release",
   "attackSeconds":0.01,"releaseSeconds":0.2,"reverse":true,"keyTracking":false,"lowVelocity":10,
   "highVelocity":100,"filterCutoffHz":1000,"filterResonance":0.5},
  {"id":"s","assetId":"snare","rootKey":59.5,"highKey":300,"lowKey":-3,"lowVelocity":"10"},
  "skipped",
  {"id":"k2","assetId":"kick","startFrame":1000,"endFrame":5,"loopMode":"forward",
   "loopStartFrame":100,"loopEndFrame":50},
  {"id":"k3","assetId":"kick","startFrame":null,"endFrame":2000,"loopMode":"forward",
   "loopStartFrame":0,"loopEndFrame":20,"loopCrossfadeFrames":21}]})";

// Puts the frame fields into one list of a single type, so that a zone is compared in one step and
// a mismatch prints the whole layout. The order must match the expected lists in the staging test.
std::vector<std::int64_t> layoutOf (const StagedZone& z)
{
    return {z.poolOffset,      z.assetFrames,          z.playStart,
            z.playFrames,      z.loopEnabled,          z.loopStart,
            z.loopEnd,         z.loopCrossfade,        z.declaredLoopStart,
            z.declaredLoopEnd, z.declaredLoopCrossfade};
}

class SoundPackLoader : public ::testing::Test
{
  protected:
    // Writes a complete valid pack. Tests then overwrite or remove single files, so what they see
    // comes from that one change.
    void SetUp () override
    {
        pack.write ("bank.json", manifest ());
        pack.write ("samples/kick.wav", kKick);
        pack.write ("samples/snare.wav", kSnare);
        pack.write ("drums.json", kDrums);
        pack.write (
            "perc.json",
            std::string (R"({"format":"tevlo-sampler-instrument/v1","zones":[{"assetId":"snare"}]})"));
        // The string member "s" is dropped from the staged parameters and the numbers come out
        // sorted by name, not in the order written here.
        pack.write ("presets/p1.json",
                    std::string (R"({"params":{"output.gain":-3.5,"band1.gain":2,"a":0.1,"s":"x"}})"));
        pack.write ("presets/words.json", std::string (R"({"params":{"a":"x"}})"));
    }

    // An empty instrument leaves the choice to the loader, which looks through the instruments
    // before the kits. An arena of 0 sets no limit, since the full pack of 1010 frames loads with
    // it.
    RuntimeBankLoad load (const std::string& instrument = "", std::uint64_t arena = 0,
                          const RuntimeBankBudget& budget = {}) const
    {
        return loadRuntimeBank (pack.path (), arena, instrument, budget);
    }

    TempFolder pack;
};

TEST_F (SoundPackLoader, StagesTheFirstInstrumentWithItsZonesPositioningsAndPresets)
{
    const RuntimeBankLoad r = load ();
    ASSERT_EQ (r.outcome, RUNTIME_BANK_OK) << r.message;
    EXPECT_EQ (r.message, "");
    const StagedBank& b = r.bank;
    EXPECT_EQ (b.id, "kit-1");
    EXPECT_EQ (b.version, "1.2");
    EXPECT_EQ (b.name, "Test Kit");
    const std::string text = manifest ();
    // The bank's digest is that of the manifest's bytes, so it also covers the digests the
    // manifest pins.
    EXPECT_EQ (b.sha256, sha256Hex (reinterpret_cast<const std::uint8_t*> (text.data ()), text.size ()));
    EXPECT_EQ (b.instrumentId, "drums");
    EXPECT_EQ (b.instrumentName, "Drums");
    EXPECT_EQ (b.instrumentList, "instruments");
    ASSERT_EQ (b.positionings.size (), 2u);
    EXPECT_EQ (b.positionings[0].id + "/" + b.positionings[0].name + "/" + b.positionings[0].list,
               "drums/Drums/instruments");
    // Instruments come before kits, and each entry remembers which of the two lists it came from.
    EXPECT_EQ (b.positionings[1].id + "/" + b.positionings[1].name + "/" + b.positionings[1].list,
               "perc/Perc/kits");
    ASSERT_EQ (b.presets.size (), 1u);
    EXPECT_EQ (b.presets[0].id, "p1");
    EXPECT_EQ (b.presets[0].name, "p1") << "an empty name is the id";
    EXPECT_EQ (b.presets[0].instrument, "drums");
    EXPECT_EQ (b.presets[0].params, (std::vector<std::pair<std::string, double>>{
                                        {"a", 0.1}, {"band1.gain", 2}, {"output.gain", -3.5}}));

    // Each asset pooled once, in the order of its first zone.
    ASSERT_EQ (b.samples.size (), 1010u);
    EXPECT_EQ (b.samples[0], 0.5f);
    EXPECT_EQ (b.samples[10], -0.25f);
    // The first snare frame follows directly on the kick's 1000.
    EXPECT_EQ (b.samples[1000], 4096.0f / 32768.0f);
    // This is the kick's rate. The snare zone keeps 22050 as its own, so the pool holds samples of
    // different rates side by side.
    EXPECT_EQ (b.sampleRate, 44100.0);
    ASSERT_EQ (b.zones.size (), 4u);

    // Pool offset and asset frames; play start and frames; loop enabled,
    // start, end and crossfade; declared loop start, end and crossfade.
    using Layout = std::vector<std::int64_t>;
    // Loop points are declared in asset frames but staged relative to the play start: with a start
    // of 10, 100 to 400 becomes 90 to 390, and the end at 500 leaves 490 frames. The declared
    // values are kept unchanged beside them.
    EXPECT_EQ (layoutOf (b.zones[0]), (Layout{0, 1000, 10, 490, 1, 90, 390, 50, 100, 400, 50}));
    // The declared loop fields hold -1 where the document says nothing, because 0 is a valid
    // frame.
    EXPECT_EQ (layoutOf (b.zones[1]), (Layout{1000, 10, 1000, 10, 0, 0, 0, 0, -1, -1, -1}));
    // A start at the asset's end is ignored; a loop that runs backwards is
    // declared but not staged.
    EXPECT_EQ (layoutOf (b.zones[2]), (Layout{0, 1000, 0, 5, 0, 0, 0, 0, 100, 50, -1}));
    // An end beyond the asset keeps its length; a crossfade longer than the
    // loop is declared but not staged.
    EXPECT_EQ (layoutOf (b.zones[3]), (Layout{0, 1000, 0, 1000, 1, 0, 20, 0, 0, 20, 21}));

    const StagedZone& k = b.zones[0];
    EXPECT_EQ (k.id, "k");
    EXPECT_EQ (k.sampleRate, 44100.0);
    EXPECT_EQ (k.lowKey, 36u);
    EXPECT_EQ (k.highKey, 36u);
    EXPECT_EQ (k.rootKey, 36u);
    EXPECT_EQ (k.keyTracking, 0u);
    EXPECT_EQ (k.lowVelocity, 10u);
    EXPECT_EQ (k.highVelocity, 100u);
    EXPECT_EQ (k.gain, 0.5);
    EXPECT_EQ (k.pan, -0.25);
    EXPECT_EQ (k.fineTuneCents, 3.0);
    EXPECT_EQ (k.roundRobinGroup, 2u);
    EXPECT_EQ (k.chokeGroup, 1u);
    // The word "release" is staged as 1.
    EXPECT_EQ (k.trigger, 1u);
    EXPECT_EQ (k.attackSeconds, 0.01);
    EXPECT_EQ (k.releaseSeconds, 0.2);
    EXPECT_EQ (k.reverse, 1u);
    EXPECT_EQ (k.filterCutoffHz, 1000.0);
    EXPECT_EQ (k.filterResonance, 0.5);

    // Keys and velocities staged by the reader's rules, defaults included.
    const StagedZone& s = b.zones[1];
    EXPECT_EQ (s.sampleRate, 22050.0);
    // The low key -3 and the high key 300 are brought into 0 to 127, and the root key 59.5 is
    // rounded to 60. The low velocity is a string and not a number, so it takes the default 0, and
    // the missing high velocity takes 127.
    EXPECT_EQ (std::vector<std::uint32_t> ({s.lowKey, s.highKey, s.rootKey, s.lowVelocity, s.highVelocity}),
               (std::vector<std::uint32_t>{0, 127, 60, 0, 127}));
    EXPECT_EQ (s.keyTracking, 1u);
    EXPECT_EQ (s.attackSeconds, 0.001);
}

TEST_F (SoundPackLoader, ARequestedKitIsStagedFromTheKits)
{
    const RuntimeBankLoad r = load ("perc");
    ASSERT_EQ (r.outcome, RUNTIME_BANK_OK) << r.message;
    EXPECT_EQ (r.bank.instrumentId, "perc");
    EXPECT_EQ (r.bank.instrumentList, "kits");
    ASSERT_EQ (r.bank.zones.size (), 1u);
    EXPECT_EQ (r.bank.samples.size (), 10u) << "only the assets the kit uses are pooled";
    EXPECT_EQ (r.bank.sampleRate, 22050.0);
}

TEST_F (SoundPackLoader, WithoutInstrumentsTheFirstKitWithADocumentIsChosen)
{
    // The path is contained although it has a dot segment and an empty one, and an empty digest is
    // treated as no digest. The first kit has no document and is passed over. The second "perc"
    // names a file that does not exist, which does no harm because the search has already ended.
    pack.write ("bank.json", R"({"format":"tevlo-sound-pack/v1","id":"k",
        "assetTable":[{"id":"snare","path":"./samples//snare.wav","sha256":""}],"instruments":[],
        "kits":[{"id":"nodoc","name":"No document"},{"id":"perc","document":"perc.json"},
                {"id":"perc","document":"later.json"}]})");
    const RuntimeBankLoad r = load ();
    ASSERT_EQ (r.outcome, RUNTIME_BANK_OK) << r.message;
    EXPECT_EQ (r.bank.instrumentId, "perc");
    EXPECT_EQ (r.bank.instrumentList, "kits");
    // The list shows what the manifest declares, so it includes the kit without a document and the
    // repeated id.
    EXPECT_EQ (r.bank.positionings.size (), 3u);
}

TEST_F (SoundPackLoader, ARequestedEntryWithoutADocumentIsSkipped)
{
    // Both entries match the requested id. The first has no document, so the search goes on to the
    // second, and the name tells which one was taken.
    pack.write ("bank.json", R"({"format":"tevlo-sound-pack/v1","id":"k",
        "assetTable":[{"id":"snare","path":"samples/snare.wav"}],
        "instruments":[{"id":"perc"},{"id":"perc","name":"Second","document":"perc.json"}]})");
    const RuntimeBankLoad r = load ("perc");
    ASSERT_EQ (r.outcome, RUNTIME_BANK_OK) << r.message;
    EXPECT_EQ (r.bank.instrumentName, "Second");
}

TEST_F (SoundPackLoader, ALaterAssetEntryWithTheSameIdWins)
{
    pack.write ("bank.json", R"({"format":"tevlo-sound-pack/v1","id":"k",
        "assetTable":[{"id":"snare","path":"samples/kick.wav"},{"id":"snare","path":"samples/snare.wav"}],
        "kits":[{"id":"perc","document":"perc.json"}]})");
    const RuntimeBankLoad r = load ();
    ASSERT_EQ (r.outcome, RUNTIME_BANK_OK) << r.message;
    // Ten frames are the snare's. Had the first entry won, there would be 1000.
    EXPECT_EQ (r.bank.samples.size (), 10u);
}

// One way to break the valid pack and what must come of it. The last three members have defaults,
// so a case names them only when it needs a certain request, arena or budget.
struct FailureCase
{
    const char* name;
    // Changes the valid pack; the folder is the pack's.
    std::function<void (const TempFolder&)> change;
    RuntimeBankOutcome outcome;
    // "$DIR" stands for the pack folder, "$KICK16" for the first 16 digits of
    // the kick's digest.
    std::string message;
    std::string instrument = "";
    std::uint64_t arena = 0;
    RuntimeBankBudget budget = {};
};

std::string expand (std::string text, const std::string& dir)
{
    // Each search starts again from the beginning of the text, so a value must not contain its own
    // key or the loop would not end.
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"$DIR", dir},
          std::pair<std::string, std::string>{"$KICK16", kickDigest ().substr (0, 16)}})
        for (std::size_t at = text.find (key); at != std::string::npos; at = text.find (key))
            text.replace (at, key.size (), value);
    return text;
}

std::function<void (const TempFolder&)> writes (std::string path, std::string text)
{
    // Path and text are captured by value because the function runs later, in the test body, when
    // the arguments are long gone.
    return [path, text] (const TempFolder& pack) { pack.write (path, text); };
}

// The entry must be a whole JSON object. The rest of the manifest stays valid, so the kick is the
// sole cause of the failure.
std::function<void (const TempFolder&)> withKick (std::string entry)
{
    return writes ("bank.json", manifest (entry));
}

// Takes the members without the outer braces.
std::function<void (const TempFolder&)> withBankJson (std::string fields)
{
    return writes ("bank.json", "{" + fields + "}");
}

// Takes the zones as JSON text, so a case can also pass an empty list or elements that are not
// objects.
std::function<void (const TempFolder&)> withZones (std::string zones)
{
    return writes ("drums.json", R"({"format":"tevlo-sampler-instrument/v1","zones":)" + zones + "}");
}

// A file of that size that takes no room on disk.
std::function<void (const TempFolder&)> sized (std::string path, off_t size)
{
    return [path, size] (const TempFolder& pack)
    {
        // truncate needs an existing file, so one is made with a single byte. Growing it then adds
        // zeros without storing them.
        pack.write (path, std::string ("{"));
        ASSERT_EQ (::truncate ((pack / path).c_str (), size), 0);
    };
}

// Moves a file out of the pack and leaves a symbolic link in its place. The content stays the
// same, so the load can be refused only for where the link leads.
std::function<void (const TempFolder&)> linkedOut (std::string path, std::string file)
{
    return [path, file] (const TempFolder& pack)
    {
        // The target sits beside the pack folder, outside it.
        const std::string target = pack.path () + "-outside";
        std::filesystem::create_directories (target);
        // The file name is what follows the last slash: "samples/kick.wav" gives "kick.wav".
        // Without a slash, rfind returns npos, adding 1 wraps to 0, and "bank.json" is used whole.
        // The copy has to come before the removal, as both paths name the same file in the cases
        // below.
        std::filesystem::copy_file (pack / file, target + "/" + file.substr (file.rfind ('/') + 1),
                                    std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove (pack / path);
        ASSERT_EQ (
            ::symlink ((target + "/" + file.substr (file.rfind ('/') + 1)).c_str (), (pack / path).c_str ()),
            0);
    };
}

// The empty digest and the absent size leave the content unchecked, so a case can change the file
// and still get as far as the decoder.
const std::string kPinned = R"({"id":"kick","path":"samples/kick.wav","sha256":""})";

class SoundPackLoaderFailures : public SoundPackLoader, public ::testing::WithParamInterface<FailureCase>
{
  protected:
    // The folder beside the pack is not inside the temporary folder and has to be removed
    // separately. The form with an error code does not throw, and a case that made no such folder
    // passes through here as well.
    void TearDown () override
    {
        std::error_code ignored;
        std::filesystem::remove_all (pack.path () + "-outside", ignored);
    }
};

TEST_P (SoundPackLoaderFailures, EndWithTheirOutcomeAndMessage)
{
    const FailureCase& c = GetParam ();
    // The change comes after SetUp has written the valid pack and before the load reads it.
    c.change (pack);
    const RuntimeBankLoad r = load (c.instrument, c.arena, c.budget);
    // Comparing names and not numbers makes a failed case print readable outcomes.
    EXPECT_STREQ (runtimeBankOutcomeName (r.outcome), runtimeBankOutcomeName (c.outcome));
    // The placeholders are filled in here, because the folder's path is not known when the table
    // is built.
    EXPECT_EQ (r.message, expand (c.message, pack.path ()));
}

// Shared by three cases that mean the same to the user: no document named, one whose path leads
// upwards, and one that is a link out of the pack.
const std::string kNoDocument = "bank.json names no readable instrument/kit document";
// One member without a comma after it, so each case adds its own comma before the next member.
const std::string kFormat = R"("format":"tevlo-sound-pack/v1")";

// The cases show the order of the checks. A wrong format is reported although the id is missing
// too, and a missing id although there is no assetTable. A format that is absent reads as an empty
// string, and an id that is a number counts as none. A manifest one byte over 4 MiB gets the same
// message as one that does not parse.
INSTANTIATE_TEST_SUITE_P (
    Manifest, SoundPackLoaderFailures,
    ::testing::Values (
        FailureCase{"Missing", [] (const TempFolder& p) { std::filesystem::remove (p / "bank.json"); },
                    RUNTIME_BANK_MISSING, "cannot read $DIR/bank.json"},
        FailureCase{"NotAnObject", writes ("bank.json", "[1]"), RUNTIME_BANK_MALFORMED,
                    "bank.json is not a JSON object"},
        FailureCase{"Unparsable", writes ("bank.json", "{\"id\":"), RUNTIME_BANK_MALFORMED,
                    "bank.json is not a JSON object"},
        FailureCase{"Oversized", sized ("bank.json", 4 * 1024 * 1024 + 1), RUNTIME_BANK_MALFORMED,
                    "bank.json is not a JSON object"},
        FailureCase{"OtherFormat", withBankJson (R"("format":"tevlo-sound-pack/v2")"), RUNTIME_BANK_MALFORMED,
                    "bank.json format is \"tevlo-sound-pack/v2\", expected tevlo-sound-pack/v1"},
        FailureCase{"NoFormat", withBankJson (R"("id":"x")"), RUNTIME_BANK_MALFORMED,
                    "bank.json format is \"\", expected tevlo-sound-pack/v1"},
        FailureCase{"NoId", withBankJson (kFormat + R"(,"id":7)"), RUNTIME_BANK_MALFORMED,
                    "bank.json declares no id"},
        FailureCase{"EmptyAssetTable", withBankJson (kFormat + R"(,"id":"x","assetTable":[])"),
                    RUNTIME_BANK_MALFORMED, "bank.json declares no assetTable"},
        FailureCase{"AssetTableNotAnArray", withBankJson (kFormat + R"(,"id":"x","assetTable":{})"),
                    RUNTIME_BANK_MALFORMED, "bank.json declares no assetTable"}),
    CaseName{});

// The size limit comes first, then the declared size, then the digest: the oversized kick is not
// reported as differing from its 2044 bytes, and the four bytes "RIFF" are reported by size and
// not by digest. A declared size of 3.9 is cut to 3. Digests are compared with regard to case, so
// the right digits in capitals still fail. The message quotes the first 16 digits and an ellipsis.
INSTANTIATE_TEST_SUITE_P (
    Assets, SoundPackLoaderFailures,
    ::testing::Values (
        FailureCase{"NoPath", withKick (R"({"id":"kick"})"), RUNTIME_BANK_MALFORMED,
                    "assetTable entry missing id or path"},
        FailureCase{"ParentSegment", withKick (R"({"id":"kick","path":"samples/../samples/kick.wav"})"),
                    RUNTIME_BANK_MALFORMED, "asset \"kick\" path escapes the bank directory"},
        FailureCase{"AbsolutePath", withKick (R"({"id":"kick","path":"/etc/hostname"})"),
                    RUNTIME_BANK_MALFORMED, "asset \"kick\" path escapes the bank directory"},
        FailureCase{"Backslash", withKick (R"({"id":"kick","path":"samples\\kick.wav"})"),
                    RUNTIME_BANK_MALFORMED, "asset \"kick\" path escapes the bank directory"},
        FailureCase{"NulInPath", withKick (R"({"id":"kick","path":"samples/kick.wav\u0000.txt"})"),
                    RUNTIME_BANK_MALFORMED, "asset \"kick\" path escapes the bank directory"},
        FailureCase{"LinkOutOfThePack", linkedOut ("samples/kick.wav", "samples/kick.wav"),
                    RUNTIME_BANK_MALFORMED, "asset \"kick\" path escapes the bank directory"},
        FailureCase{"FolderLinkOutOfThePack",
                    [] (const TempFolder& p)
                    {
                        // Here the link is the folder and not the file. The path text looks
                        // harmless, so only resolving it shows that the kick lies outside.
                        std::filesystem::rename (p / "samples", p.path () + "-outside");
                        ASSERT_EQ (::symlink ((p.path () + "-outside").c_str (), (p / "samples").c_str ()),
                                   0);
                    },
                    RUNTIME_BANK_MALFORMED, "asset \"kick\" path escapes the bank directory"},
        FailureCase{"Codec", withKick (R"({"id":"kick","path":"samples/kick.wav","codec":"flac"})"),
                    RUNTIME_BANK_UNSUPPORTED_CODEC,
                    "asset \"kick\" codec \"flac\" is not decoded by the native runtime loader (wav only)"},
        FailureCase{"UnusedAssetMissing",
                    [] (const TempFolder& p)
                    {
                        // The number that ends the asset table marks the place where a further
                        // entry is put in. No zone uses "hat", which shows that files are checked
                        // for the whole table and not just for the zones.
                        std::string m = manifest ();
                        m.replace (m.find (",7]"), 3, R"(,{"id":"hat","path":"samples/hat.wav"}])");
                        p.write ("bank.json", m);
                    },
                    RUNTIME_BANK_MISSING, "asset \"hat\" file missing: samples/hat.wav"},
        FailureCase{"NotARegularFile",
                    [] (const TempFolder& p)
                    {
                        // A FIFO counts as missing. Opening one to read would normally wait for a
                        // writer, so this case also shows that the loader does not hang.
                        std::filesystem::remove (p / "samples/kick.wav");
                        ASSERT_EQ (::mkfifo ((p / "samples/kick.wav").c_str (), 0600), 0);
                    },
                    RUNTIME_BANK_MISSING, "asset \"kick\" file missing: samples/kick.wav"},
        FailureCase{"Oversized", sized ("samples/kick.wav", 256 * 1024 * 1024 + 1),
                    RUNTIME_BANK_UNSUPPORTED_CODEC, "asset \"kick\": WAV file larger than 268435456 bytes"},
        FailureCase{"SizeDiffers", withKick (R"({"id":"kick","path":"samples/kick.wav","bytes":3.9})"),
                    RUNTIME_BANK_HASH_MISMATCH, "asset \"kick\" is 2044 bytes, manifest declares 3"},
        FailureCase{
            "UpperCaseDigest",
            [] (const TempFolder& p)
            {
                std::string upper = kickDigest ();
                // toupper is undefined for negative values other than EOF, hence the step through
                // unsigned char.
                for (char& ch : upper)
                    ch = static_cast<char> (std::toupper (static_cast<unsigned char> (ch)));
                p.write ("bank.json",
                         manifest (R"({"id":"kick","path":"samples/kick.wav","sha256":")" + upper + "\"}"));
            },
            RUNTIME_BANK_HASH_MISMATCH, "asset \"kick\" sha256 $KICK16\u2026 does not match the manifest"},
        FailureCase{"ContentChanged", writes ("samples/kick.wav", "RIFF"), RUNTIME_BANK_HASH_MISMATCH,
                    "asset \"kick\" is 4 bytes, manifest declares 2044"},
        FailureCase{"ManifestLinkedOut", linkedOut ("bank.json", "bank.json"), RUNTIME_BANK_MALFORMED,
                    "bank.json resolves outside the bank directory"}),
    CaseName{});

// The unknown id is answered with the ids that exist, instruments first, or with a remark that
// there are none. A document that is absent is reported as missing, while one outside the pack
// counts as not named at all. A zone without an asset id looks up the empty string and fails like
// one with an undeclared id. For the arena, 1009 frames are one short of the 1010 needed.
INSTANTIATE_TEST_SUITE_P (
    Instruments, SoundPackLoaderFailures,
    ::testing::Values (
        FailureCase{"UnknownId", [] (const TempFolder&) {}, RUNTIME_BANK_INSTRUMENT_UNKNOWN,
                    "bank kit-1 has no instrument or kit \"piano\" (known: drums, perc)", "piano"},
        FailureCase{
            "UnknownInABankListingNone",
            withBankJson (kFormat + R"(,"id":"x","assetTable":[{"id":"a","path":"samples/snare.wav"}])"),
            RUNTIME_BANK_INSTRUMENT_UNKNOWN,
            "bank x has no instrument or kit \"piano\" (the bank lists none)", "piano"},
        FailureCase{"NoDocument",
                    withBankJson (kFormat +
                                  R"(,"id":"x","assetTable":[{"id":"a","path":"samples/snare.wav"}],)"
                                  R"("instruments":[{"id":"a"}],"kits":[{"id":"b","document":""}])"),
                    RUNTIME_BANK_MALFORMED, kNoDocument},
        FailureCase{"DocumentEscapes",
                    withBankJson (kFormat +
                                  R"(,"id":"x","assetTable":[{"id":"a","path":"samples/snare.wav"}],)"
                                  R"("instruments":[{"id":"a","document":"../drums.json"}])"),
                    RUNTIME_BANK_MALFORMED, kNoDocument},
        FailureCase{"DocumentLinkedOut", linkedOut ("drums.json", "drums.json"), RUNTIME_BANK_MALFORMED,
                    kNoDocument},
        FailureCase{"DocumentMissing",
                    [] (const TempFolder& p) { std::filesystem::remove (p / "drums.json"); },
                    RUNTIME_BANK_MISSING, "instrument document missing: drums.json"},
        FailureCase{"DocumentNotAnObject", writes ("drums.json", "[]"), RUNTIME_BANK_MALFORMED,
                    "instrument document is not a JSON object"},
        FailureCase{"DocumentOversized", sized ("drums.json", 4 * 1024 * 1024 + 1), RUNTIME_BANK_MALFORMED,
                    "instrument document is not a JSON object"},
        FailureCase{"DocumentFormat", writes ("drums.json", R"({"format":"v0","zones":[{}]})"),
                    RUNTIME_BANK_MALFORMED,
                    "instrument document format is \"v0\", expected tevlo-sampler-instrument/v1"},
        FailureCase{"NoZones", withZones ("[]"), RUNTIME_BANK_MALFORMED,
                    "instrument document declares no zones"},
        FailureCase{"OnlyNonObjectZones", withZones ("[1,\"z\"]"), RUNTIME_BANK_MALFORMED,
                    "bank staged no zones or no samples"},
        FailureCase{
            "UndeclaredAsset", withZones (R"([{"id":"k","assetId":"kick"},{"id":"h","assetId":"hat"}])"),
            RUNTIME_BANK_MALFORMED, "zone \"h\" names asset \"hat\" which the assetTable does not declare"},
        FailureCase{"ZoneWithoutAsset", withZones (R"([{"id":"k"}])"), RUNTIME_BANK_MALFORMED,
                    "zone \"k\" names asset \"\" which the assetTable does not declare"},
        FailureCase{"AssetNotAWav",
                    [] (const TempFolder& p)
                    {
                        // The manifest has to be replaced too. With the usual entry, 64 bytes
                        // against the declared 2044 would stop the load before the file is
                        // decoded.
                        p.write ("bank.json", manifest (kPinned));
                        p.write ("samples/kick.wav", std::string (64, 'x'));
                    },
                    RUNTIME_BANK_UNSUPPORTED_CODEC, "asset \"kick\": not a RIFF/WAVE file"},
        FailureCase{"ArenaTooSmall", [] (const TempFolder&) {}, RUNTIME_BANK_TOO_LARGE,
                    "bank needs 1010 arena frames, the kernel published 1009", "", 1009}),
    CaseName{});

// A manifest naming one file under `count` asset ids, each played by a zone
// of its own, and `presets` preset entries of one preset document: the
// amplifying packs a budget must stop.
std::function<void (const TempFolder&)> oneFileMany (int count, int presets = 0)
{
    return [count, presets] (const TempFolder& p)
    {
        std::string assets, zones, presetList;
        // Each round adds an asset and the zone that plays it under the same number. The comma
        // goes before every element but the first, so the lists are valid JSON for any count,
        // including none.
        for (int i = 0; i < count; ++i)
        {
            const std::string id = "a" + std::to_string (i);
            assets += (i ? "," : "") + (R"({"id":")" + id + R"(","path":"samples/kick.wav"})");
            zones += (i ? "," : "") + (R"({"id":"z)" + std::to_string (i) + R"(","assetId":")" + id + "\"}");
        }
        for (int i = 0; i < presets; ++i)
            presetList +=
                (i ? "," : "") + (R"({"id":"p)" + std::to_string (i) + R"(","document":"presets/p1.json"})");
        p.write ("bank.json", "{" + kFormat + R"(,"id":"amp","assetTable":[)" + assets +
                                  R"(],"kits":[{"id":"k","document":"drums.json"}],"presets":[)" +
                                  presetList + "]}");
        // Takes the place of the usual drums document, which the single kit of this manifest names
        // as its own.
        p.write ("drums.json", R"({"format":"tevlo-sampler-instrument/v1","zones":[)" + zones + "]}");
    };
}

// Starts from the default budget and lets the caller change one limit, so a case is stopped by
// that limit and not by another.
RuntimeBankBudget budgetWith (std::function<void (RuntimeBankBudget&)> set)
{
    RuntimeBankBudget b;
    set (b);
    return b;
}

// Each limit is one below what the pack needs, apart from the bytes: there the manifest has 153,
// and the kick's 2044 bring the sum to 2197, over 2100 before the instrument document is counted.
// The frames are the kick's 1000 and the snare's 10. Entries are counted as listed, so forty ids
// of one file count as forty.
INSTANTIATE_TEST_SUITE_P (
    Budget, SoundPackLoaderFailures,
    ::testing::Values (FailureCase{"EntriesOfOneFile", oneFileMany (40), RUNTIME_BANK_TOO_LARGE,
                                   "bank.json lists 40 asset entries, more than the limit of 39", "", 0,
                                   budgetWith ([] (RuntimeBankBudget& b) { b.maxAssets = 39; })},
                       FailureCase{"PresetEntriesOfOneDocument", oneFileMany (1, 200), RUNTIME_BANK_TOO_LARGE,
                                   "bank.json lists 200 preset entries, more than the limit of 199", "", 0,
                                   budgetWith ([] (RuntimeBankBudget& b) { b.maxPresets = 199; })},
                       FailureCase{"Zones", oneFileMany (40), RUNTIME_BANK_TOO_LARGE,
                                   "instrument document lists 40 zones, more than the limit of 39", "", 0,
                                   budgetWith ([] (RuntimeBankBudget& b) { b.maxZones = 39; })},
                       // The manifest fits; with the kick's 2,044 bytes the load does not.
                       FailureCase{"BytesRead", oneFileMany (1), RUNTIME_BANK_TOO_LARGE,
                                   "bank reads 2197 bytes, more than the limit of 2100", "", 0,
                                   budgetWith ([] (RuntimeBankBudget& b) { b.maxBytesRead = 2100; })},
                       FailureCase{"DecodedFrames", [] (const TempFolder&) {}, RUNTIME_BANK_TOO_LARGE,
                                   "bank decodes 1010 frames, more than the limit of 1009", "", 0,
                                   budgetWith ([] (RuntimeBankBudget& b) { b.maxDecodedFrames = 1009; })}),
    CaseName{});

// Within a budget that holds each file once, forty ids of one file load: the
// file is read, hashed and decoded once and pooled once for every zone.
TEST_F (SoundPackLoader, ManyEntriesOfOneFileAreReadAndPooledOnce)
{
    // The returned function is called at once, on the fixture's own pack.
    oneFileMany (40, 200) (pack);
    // Adds up the files this manifest refers to, each a single time. Used as the exact limit, it
    // leaves no room for reading even the smallest of them twice. The snare and the other
    // documents of the fixture are not named here and do not count.
    std::uint64_t once = 0;
    for (const char* file : {"bank.json", "samples/kick.wav", "drums.json", "presets/p1.json"})
        once += std::filesystem::file_size (pack / file);
    RuntimeBankBudget budget;
    budget.maxBytesRead = once; // far less than the kick forty times
    // Exactly the kick's length, so a second decoding would go over the limit.
    budget.maxDecodedFrames = 1000;
    const RuntimeBankLoad r = load ("", 0, budget);
    ASSERT_EQ (r.outcome, RUNTIME_BANK_OK) << r.message;
    EXPECT_EQ (r.bank.samples.size (), 1000u);
    ASSERT_EQ (r.bank.zones.size (), 40u);
    for (const StagedZone& z : r.bank.zones)
        EXPECT_EQ (z.poolOffset, 0u);
    ASSERT_EQ (r.bank.presets.size (), 200u);
    EXPECT_EQ (r.bank.presets[199].id, "p199");
    // Sharing one document must not lose anything: the last preset has the same parameters as the
    // first.
    EXPECT_EQ (r.bank.presets[199].params, r.bank.presets[0].params);
}

TEST_F (SoundPackLoader, AFailureThatNamesTheRequestEmptiesTheBank)
{
    // By the time the request turns out to be unknown, the id and the lists have been read, as the
    // message naming them shows. The returned bank is emptied all the same, so a caller finds no
    // half-filled one.
    const RuntimeBankLoad unknown = load ("piano");
    EXPECT_EQ (unknown.bank.id, "");
    EXPECT_TRUE (unknown.bank.positionings.empty ());
    // The arena limit is inclusive, like the byte limit above.
    const RuntimeBankLoad arena = load ("", 1010);
    EXPECT_EQ (arena.outcome, RUNTIME_BANK_OK) << "an arena of exactly the pool fits";
    const RuntimeBankLoad tooSmall = load ("", 1009);
    EXPECT_EQ (tooSmall.bank.id, "");
    EXPECT_TRUE (tooSmall.bank.samples.empty ());
    // An emptied bank carries 48000 and not 0. The kick's 44100 would mean that something of the
    // refused load was left behind.
    EXPECT_EQ (tooSmall.bank.sampleRate, 48000.0);
}

} // namespace
} // namespace tevlo::test::banks
