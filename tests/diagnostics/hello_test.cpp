/*
 * Checks the text of the greeting sent to the page, byte by byte where order and spelling matter.
 * The tests go from the parts to the whole: the identity block, the page facts scanned from a
 * manifest, bank and preset blocks, then the full greeting put together from them. Small helpers
 * wrap the writers, which append to a string given by the caller, and build the expected text. The
 * last tests cover how a host's name is stored and turned into a validator kind, which the host
 * block then shows.
 */
#include "diagnostics/hello.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diagnostics/host_identity.h"
#include "diagnostics/ui_bundle_facts.h"
#include "support/case_name.h"
#include "support/strict_json.h"

namespace tevlo::test::diagnostics
{
namespace
{

using nlohmann::json;
using test::parsedJson;

// Split off because it is the fixed tail of the identity; the pieces join into one array without
// spaces, just as the writer prints it.
const std::string kPorts =
    R"("ports":[{"id":"in","kind":"audio","direction":"input","busRole":"main","channels":2},)"
    R"({"id":"out","kind":"audio","direction":"output","busRole":"main","channels":2},)"
    R"({"id":"midi-in","kind":"midi","direction":"input","busRole":"main"}])";

// Builds the expected identity by hand, so the writer is not checked against itself. The ui part
// sits between build and ratePolicy and has to bring its own leading comma; an empty one leaves no
// trace.
std::string identityText (const std::string& target, const std::string& ui)
{
    return R"({"moduleId":"tevlo.parametric-eq","name":"Parametric EQ","vendor":"Tevlo","version":"0.0.0",)"
           R"("hostClass":"effect","target":")" +
           target + R"(","sdkVersion":"0.0.0","build":{"mode":"production","configuration":"Release"})" + ui +
           R"(,"ratePolicy":{"mode":"host-native"},"state":{"version":1,"maxBytes":65536},)" + kPorts + "}";
}

// Passes the page facts explicitly, empty by default, so the result does not depend on a manifest
// that happens to lie beside the test program.
std::string identity (DiagnosticTarget target, const UiBundleFacts& ui = {})
{
    std::string out;
    writeDiagnosticIdentityJson (out, target, ui);
    return out;
}

TEST (HelloIdentity, WritesTheExactTextForEveryTarget)
{
    const struct
    {
        // Kept as a raw number so that the table can go past the named targets: 5 and 255 must
        // come out as offline, like 4, and not as an empty or broken name.
        std::uint8_t target;
        const char* name;
    } cases[] = {{0, "vst3"},    {1, "clap"},    {2, "au"},       {3, "standalone"},
                 {4, "offline"}, {5, "offline"}, {255, "offline"}};
    for (const auto& c : cases)
    {
        const std::string text = identity (static_cast<DiagnosticTarget> (c.target));
        EXPECT_EQ (text, identityText (c.name, "")) << int (c.target);
        EXPECT_FALSE (parsedJson (text).is_discarded ());
    }
}

// Goes from one fact to three. With one fact the object has a single member and no stray comma;
// with three, the order is build time, source revision, hash, whatever the order in which they
// were set.
TEST (HelloIdentity, PageFactsAppearOnlyWhenPresent)
{
    UiBundleFacts ui;
    std::strcpy (ui.sha256, "abc123");
    EXPECT_EQ (identity (DiagnosticTarget::vst3, ui), identityText ("vst3", R"(,"ui":{"sha256":"abc123"})"));
    std::strcpy (ui.buildTime, "2024-05-01T10:00:00Z");
    // A quote inside the value shows that the writer escapes it; copied as it is, it would end the
    // JSON string early.
    std::strcpy (ui.sourceRevision, "r\"1");
    EXPECT_EQ (
        identity (DiagnosticTarget::vst3, ui),
        identityText (
            "vst3",
            R"(,"ui":{"buildTime":"2024-05-01T10:00:00Z","sourceRevision":"r\"1","sha256":"abc123"})"));
}

TEST (HelloIdentity, PlainFormUsesTheProcessPageFacts)
{
    const UiBundleFacts once = readUiBundleFacts ();
    const UiBundleFacts again = readUiBundleFacts ();
    // Compares whole structs, including the bytes behind each text's terminator, so two reads must
    // give the same bytes throughout. The test holds whether a manifest was found or not.
    EXPECT_EQ (std::memcmp (&once, &again, sizeof once), 0);
    std::string out;
    writeDiagnosticIdentityJson (out, DiagnosticTarget::vst3);
    EXPECT_EQ (out, identity (DiagnosticTarget::vst3, once));
}

struct ManifestCase
{
    const char* name;
    std::string manifest;
    // The buffer size told to the scanner, which may be smaller than the real buffer in the test.
    std::size_t size;
    const char* expected;
};

class UiManifestScanning : public ::testing::TestWithParam<ManifestCase>
{
};

// The scanner has to follow nesting and strings to tell a key from the same word used as a value,
// inside a string or in an inner object. The table has a row for each of these.
TEST_P (UiManifestScanning, FindsOnlyTopLevelStringMembers)
{
    const ManifestCase& c = GetParam ();
    char out[128];
    // Filling the buffer with 'z' makes a missing terminator visible: the comparison would run
    // into the filler instead of finding a zero that was there by chance.
    std::memset (out, 'z', sizeof out);
    uiManifestString (c.manifest, "buildTime", out, c.size);
    EXPECT_STREQ (out, c.expected);
}

std::string valueOf (std::size_t n)
{
    return R"({"buildTime":")" + std::string (n, 'v') + "\"}";
}

// With a buffer of 64, a value of 62 bytes is kept and one of 63 gives an empty text, so a value
// that is too long is dropped whole and not cut. A backslash, in contrast, ends the value and
// keeps what came before it. A number as the key's value stops the search, so a later string under
// the same key is not found.
INSTANTIATE_TEST_SUITE_P (
    Table, UiManifestScanning,
    ::testing::Values (
        ManifestCase{"TopLevel", R"({"sha256":"x","buildTime":"today"})", 64, "today"},
        ManifestCase{"WhiteSpaceAroundColon", "{ \"buildTime\" \t\r\n:\n \"today\" }", 64, "today"},
        ManifestCase{"NestedIgnored", R"({"meta":{"buildTime":"inner"},"list":["buildTime"]})", 64, ""},
        ManifestCase{"NestedThenTopLevel", R"({"meta":{"buildTime":"inner"},"buildTime":"outer"})", 64,
                     "outer"},
        ManifestCase{"KeyAsValueIsAString", R"({"a":"buildTime","buildTime":"real"})", 64, "real"},
        ManifestCase{"KeyInsideEscapedString", R"({"a":"x\"buildTime\":\"no","buildTime":"yes"})", 64, "yes"},
        ManifestCase{"ValueOf62Kept", valueOf (62), 64,
                     "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"},
        ManifestCase{"ValueOf63Dropped", valueOf (63), 64, ""},
        ManifestCase{"EmptyValue", valueOf (0), 64, ""},
        ManifestCase{"BackslashKeepsThePrefix", R"({"buildTime":"abc\"def"})", 64, "abc"},
        ManifestCase{"NumberValueEndsTheScan", R"({"buildTime":5,"buildTime":"late"})", 64, ""},
        ManifestCase{"UnterminatedValue", R"({"buildTime":"abc)", 64, ""},
        ManifestCase{"KeyAtTheEnd", R"({"buildTime")", 64, ""},
        ManifestCase{"EndOfTopObjectEndsTheScan", R"({}{"buildTime":"late"})", 64, ""},
        ManifestCase{"OtherCaseIgnored", R"({"BuildTime":"x"})", 64, ""},
        ManifestCase{"BufferOfOneHoldsNothing", R"({"buildTime":"x"})", 1, ""},
        ManifestCase{"NotJsonAtAll", "buildTime", 64, ""}),
    CaseName{});

// With no room at all, not even the terminator may be written. The buffer is a single char outside
// the claimed size, so one stray byte would show.
TEST (UiManifestScanning, ZeroSizeWritesNothing)
{
    char out = 'z';
    uiManifestString (R"({"buildTime":"x"})", "buildTime", &out, 0);
    EXPECT_EQ (out, 'z');
}

TEST (UiManifestScanning, ReadsTheThreeFacts)
{
    // In the raw string the revision is r, two backslashes and x. The scanner stops at the first
    // backslash and keeps "r". The 78 letters show that the hash field has more room than an
    // ordinary 64-digit hash needs.
    const UiBundleFacts f = uiBundleFactsFromManifest (
        R"({"buildTime":"t","sourceRevision":"r\\x","sha256":")" + std::string (78, 'f') + "\"}");
    EXPECT_STREQ (f.buildTime, "t");
    EXPECT_STREQ (f.sourceRevision, "r");
    EXPECT_EQ (std::string (f.sha256), std::string (78, 'f'));
}

// Two levels are removed, the file and the folder for its architecture, and the resource path is
// added to what is left. With fewer than two slashes there is no such parent, and the empty path
// says so.
TEST (UiManifestPath, DropsTheCodeFileAndItsFolder)
{
    EXPECT_EQ (uiManifestPathForCode ("/opt/p/EQ.vst3/Contents/x86_64-linux/EQ.so"),
               "/opt/p/EQ.vst3/Contents/Resources/ui/manifest.json");
    EXPECT_EQ (uiManifestPathForCode ("EQ.so"), "");
    EXPECT_EQ (uiManifestPathForCode ("x86_64-linux/EQ.so"), "");
}

// Gives each test a new folder and a path inside it, but no file yet; write creates it when the
// test needs one.
class UiManifestFile : public ::testing::Test
{
  protected:
    void SetUp () override
    {
        // mkdtemp replaces the X letters in place, so the template must be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/tevlo-manifest-XXXXXX";
        ASSERT_NE (mkdtemp (tmpl), nullptr);
        dir = tmpl;
        path = dir + "/manifest.json";
    }
    void TearDown () override
    {
        // The file goes first, since rmdir removes empty folders only. If the test never wrote a
        // file, remove fails and that is ignored.
        std::remove (path.c_str ());
        rmdir (dir.c_str ());
    }
    void write (const std::string& text)
    {
        // Mode "wb" empties an existing file, so a second write in the same test replaces the
        // first text. Binary mode keeps the byte count exact.
        std::FILE* f = std::fopen (path.c_str (), "wb");
        ASSERT_NE (f, nullptr);
        ASSERT_EQ (std::fwrite (text.data (), 1, text.size (), f), text.size ());
        std::fclose (f);
    }
    std::string dir;
    std::string path;
};

TEST_F (UiManifestFile, ReadsAManifest)
{
    write (R"({"sha256":"abc","buildTime":"now"})");
    const UiBundleFacts f = readUiBundleFactsFile (path.c_str ());
    EXPECT_STREQ (f.sha256, "abc");
    EXPECT_STREQ (f.buildTime, "now");
    EXPECT_STREQ (f.sourceRevision, "");
}

TEST_F (UiManifestFile, MissingOrOversizedManifestGivesNoFacts)
{
    // Nothing has been written at this point, so the path names a missing file. A null path must
    // be answered in the same way, with empty facts.
    EXPECT_STREQ (readUiBundleFactsFile (path.c_str ()).sha256, "");
    EXPECT_STREQ (readUiBundleFactsFile (nullptr).sha256, "");
    // Exactly 1 MiB is still read; one byte more is not.
    std::string text = R"({"sha256":"abc","pad":")";
    // The 2 stands for the closing quote and brace added next. The start is 23 bytes long, so
    // 1048551 letters bring the total to exactly 1048576.
    text.append (kUiManifestMaxBytes - text.size () - 2, 'p');
    text.append ("\"}");
    write (text);
    EXPECT_STREQ (readUiBundleFactsFile (path.c_str ()).sha256, "abc");
    // A trailing space keeps the JSON valid and the hash in its place, so the size alone can be
    // the reason for the empty result.
    write (text + " ");
    EXPECT_STREQ (readUiBundleFactsFile (path.c_str ()).sha256, "");
    UiBundleFacts none;
    EXPECT_EQ (identity (DiagnosticTarget::vst3, readUiBundleFactsFile (path.c_str ())),
               identity (DiagnosticTarget::vst3, none));
}

TEST (HelloBanks, NoCompiledBanksInThisProduct)
{
    EXPECT_EQ (compiledBankCount (), 0u);
    BankFacts facts;
    // The facts are filled with other values first, so the checks below prove that a failed lookup
    // resets them and does not just leave a fresh struct alone.
    facts.present = true;
    facts.index = 3;
    std::strcpy (facts.id, "kit");
    facts.padCount = 16;
    EXPECT_FALSE (describeCompiledBank (0, facts));
    EXPECT_FALSE (facts.present);
    EXPECT_EQ (facts.index, -1);
    EXPECT_STREQ (facts.id, "");
    EXPECT_EQ (facts.padCount, -1);
    // With no banks the writer adds nothing at all, not even an empty array, and leaves what is
    // already in the string.
    std::string out = "x";
    writeDiagnosticBanksJson (out);
    EXPECT_EQ (out, "x");
    out.clear ();
    writeDiagnosticCapabilitiesJson (out);
    EXPECT_EQ (out, R"({"feeds":[],"commands":[],"maxFeedHz":0})");
}

TEST (HelloBanks, BankObjectLeavesOutEmptyTextsAndUnknownCounts)
{
    BankFacts bank;
    std::string out;
    writeDiagnosticBankJson (out, bank);
    // The id is written even when it is empty; the other texts are left out when empty and the
    // numbers when they are -1.
    EXPECT_EQ (out, R"({"id":""})");

    std::strcpy (bank.id, "drums");
    std::strcpy (bank.name, "Drums");
    std::strcpy (bank.kind, "kit");
    std::strcpy (bank.version, "1.2");
    std::strcpy (bank.sha256, "ff");
    std::strcpy (bank.source, "compiled");
    std::strcpy (bank.entryId, "e1");
    bank.index = 0;
    bank.zoneCount = 12;
    // Zero is a known count and must be printed, unlike -1. The same goes for index 0 above.
    bank.roundRobinGroups = 0;
    bank.chokeGroups = 2;
    bank.velocityLayers = 3;
    bank.padCount = 16;
    out.clear ();
    writeDiagnosticBankJson (out, bank);
    EXPECT_EQ (
        out, R"({"id":"drums","name":"Drums","kind":"kit","version":"1.2","sha256":"ff","source":"compiled",)"
             R"("entryId":"e1","index":0,"zoneCount":12,"roundRobinGroups":0,"chokeGroups":2,)"
             R"("velocityLayers":3,"padCount":16})");
    // Clearing the first byte is enough to make the text empty, though the old letters still stand
    // behind it.
    bank.name[0] = '\0';
    bank.zoneCount = -1;
    out.clear ();
    writeDiagnosticBankJson (out, bank);
    EXPECT_EQ (parsedJson (out).count ("name"), 0u);
    EXPECT_EQ (parsedJson (out).count ("zoneCount"), 0u);
}

std::string presetState (const PresetStateFacts& p)
{
    std::string out;
    writeDiagnosticPresetStateJson (out, p);
    return out;
}

TEST (HelloPresetState, WritesTheExactText)
{
    PresetStateFacts p;
    EXPECT_EQ (presetState (p), R"({"factoryCount":0,"dirty":false,"userPresetsSupported":false})");

    p.factoryCount = 7;
    std::strcpy (p.currentId, "flat");
    std::strcpy (p.currentName, "Flat");
    p.dirty = true;
    // Zero bytes is a real size here and is printed, while the untouched value in the first check
    // left the member out.
    p.lastStateBytes = 0;
    EXPECT_EQ (presetState (p), R"({"factoryCount":7,"currentId":"flat","currentName":"Flat","dirty":true,)"
                                R"("userPresetsSupported":false,"lastStateBytes":0})");
}

// Walks through the conditions one at a time: present without an id, present with one, then an id
// that is no longer marked present. Just the middle one may print a bank.
TEST (HelloPresetState, BankOnlyWhenPresentWithAnId)
{
    PresetStateFacts p;
    p.bank.present = true;
    EXPECT_EQ (parsedJson (presetState (p)).count ("bank"), 0u);
    std::strcpy (p.bank.id, "drums");
    p.bank.index = 1;
    EXPECT_EQ (
        presetState (p),
        R"({"factoryCount":0,"dirty":false,"userPresetsSupported":false,"bank":{"id":"drums","index":1}})");
    p.bank.present = false;
    EXPECT_EQ (parsedJson (presetState (p)).count ("bank"), 0u);
}

// Opens the object and closes it by hand, since the function under test appends blocks to an
// unfinished object. Each block therefore starts with its own comma.
std::string helloWith (const HostFacts& host, const PresetStateFacts& presets, const UiBundleFacts& ui = {})
{
    std::string out = R"({"type":"tevlo.hello")";
    appendDiagnosticHelloBlocks (out, DiagnosticTarget::vst3, host, presets, ui);
    out.push_back ('}');
    return out;
}

// Default host facts have no sample rate, so the host block is missing altogether and the
// diagnostics follow the identity directly.
TEST (HelloBlocks, WithoutASampleRateGoStraightToDiagnostics)
{
    const HostFacts host;
    const PresetStateFacts presets;
    EXPECT_EQ (helloWith (host, presets),
               R"({"type":"tevlo.hello","identity":)" + identityText ("vst3", "") +
                   R"(,"diagnostics":{"feeds":[],"commands":[],"maxFeedHz":0},)"
                   R"("presetState":{"factoryCount":0,"dirty":false,"userPresetsSupported":false}})");
}

TEST (HelloBlocks, HostBlockFollowsIdentityWhenTheRateIsKnown)
{
    HostFacts host;
    host.sampleRate = 48000;
    host.maxBlockFrames = 512;
    recordHostIdentity (host, "clap-validator-host");
    PresetStateFacts presets;
    presets.factoryCount = 7;
    UiBundleFacts ui;
    std::strcpy (ui.buildTime, "b");
    const std::string text = helloWith (host, presets, ui);
    std::string hostJson;
    // The expected host block comes from its own writer, so this test fixes where the block stands
    // in the greeting and not its full content.
    writeDiagnosticHostJson (hostJson, host);
    EXPECT_NE (
        text.find (R"("build":{"mode":"production","configuration":"Release"},"ui":{"buildTime":"b"},)"),
        std::string::npos);
    EXPECT_NE (text.find ("]},\"host\":" + hostJson + ",\"diagnostics\":{"), std::string::npos);
    // nlohmann sorts keys: the order is checked on the text.
    std::size_t at = 0;
    for (const char* key : {"type", "identity", "host", "diagnostics", "presetState"})
    {
        // Each search starts at the key found before it, so a key in the wrong place is not found
        // and the test fails. The colon in the pattern keeps "host" from matching "hostName".
        const std::size_t found = text.find (std::string ("\"") + key + "\":", at);
        ASSERT_NE (found, std::string::npos) << key;
        at = found;
    }
    const json j = parsedJson (text);
    EXPECT_EQ (j["host"]["hostName"], "clap-validator-host");
    EXPECT_EQ (j["host"]["validatorHost"], "clap-validator");
    EXPECT_EQ (j["presetState"]["factoryCount"], 7);
}

struct HostNameCase
{
    const char* name;
    std::uint8_t kind;
};

class HostIdentityNames : public ::testing::TestWithParam<HostNameCase>
{
};

TEST_P (HostIdentityNames, RevealTheValidatorKind)
{
    EXPECT_EQ (validatorHostForName (GetParam ().name), GetParam ().kind) << GetParam ().name;
}

// Some rows fix the order of the checks: "pluginval auval" gives 1 although it also holds auval,
// and "auval clap-validator" gives 3, not 2. Upper case matters for auval, as "AUVal" gives 0, but
// not for pluginval or validator.
INSTANTIATE_TEST_SUITE_P (Table, HostIdentityNames,
                          ::testing::Values (HostNameCase{"clap-validator-host", 2}, HostNameCase{"AUVal", 0},
                                             HostNameCase{"pluginval auval", 1}, HostNameCase{"Pluginval", 1},
                                             HostNameCase{"auval", 3},
                                             HostNameCase{"auval clap-validator", 3},
                                             HostNameCase{"my clap_validator", 2},
                                             HostNameCase{"VST3 Validator", 4}, HostNameCase{"validator", 4},
                                             HostNameCase{"Tevlo Probe", 5}, HostNameCase{"tevlo-probe", 5},
                                             HostNameCase{"TEVLO", 0}, HostNameCase{"Ardour", 0},
                                             HostNameCase{"", 0}));

// The name is recorded twice on purpose: a null name must wipe the text and the kind that the
// first call left, not keep them.
TEST (HostIdentity, NullNameRevealsNothing)
{
    EXPECT_EQ (validatorHostForName (nullptr), 0);
    HostFacts facts;
    recordHostIdentity (facts, "pluginval");
    recordHostIdentity (facts, nullptr);
    EXPECT_STREQ (facts.hostName, "");
    EXPECT_EQ (facts.validatorHost, 0);
}

// The telling word starts at byte 150, past the cut at 127, so it is lost before the kind is
// worked out.
TEST (HostIdentity, LongNameKeeps127Bytes)
{
    HostFacts facts;
    const std::string name = std::string (150, 'h') + "pluginval";
    recordHostIdentity (facts, name.c_str ());
    EXPECT_EQ (std::string (facts.hostName), std::string (127, 'h'));
    // The kind comes from the stored name.
    EXPECT_EQ (facts.validatorHost, 0);
}

} // namespace
} // namespace tevlo::test::diagnostics
