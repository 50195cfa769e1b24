// BankControl on its own, against a host that records every call: the bank
// protocol, the reading of the processor's bank reply and the bank state.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "controller/bank_control.h"
#include "support/case_name.h"
#include "support/strict_json.h"

namespace tevlo::test::controller
{
namespace
{

using json = nlohmann::json;

// The comparison is exact, even for doubles. That works for a value such as 0.1 because the bank
// reply writes 17 significant digits, enough to read the same double back.
struct RecordedEdit
{
    std::uint32_t index;
    double plain;
    bool operator== (const RecordedEdit&) const = default;
};

struct RecordedRequest
{
    std::string source, dir, sha256, instrument;
    bool operator== (const RecordedRequest&) const = default;
};

// Stands in for the controller: it records what BankControl asks for and gives the answers a test
// has set. No processor is behind it, so a bank reply comes only when a test supplies one.
class RecordingBankHost final : public BankControlHost
{
  public:
    std::vector<json> sent;
    // The unparsed texts are kept beside the parsed ones because parsing loses how a number was
    // written.
    std::vector<std::string> raw;
    std::vector<RecordedEdit> edits;
    std::vector<RecordedRequest> requests;
    std::vector<std::pair<std::string, std::string>> selections;
    // The host's answer to pad overrides; false plays a processor that could not be reached.
    bool acceptPads = true;
    int padCalls = 0;
    bool pickOk = false;
    std::string pickPath;
    std::string pickError;
    // Runs inside requestRuntimeBank, as a processor answering at once would.
    std::function<void (const std::string& dir)> onRequest;

    void sendBankJson (const std::string& text) override
    {
        raw.push_back (text);
        json parsed = parsedJson (text);
        sent.push_back (std::move (parsed));
    }
    void editParam (std::uint32_t index, double plain) override { edits.push_back ({index, plain}); }
    double readParam (std::uint32_t) const override { return 0.0; }
    void requestRuntimeBank (const std::string& source, const std::string& dir, const std::string& sha256,
                             const std::string& instrument) override
    {
        // The request is recorded before the callback runs, so the callback already finds it in
        // the list. The callback may call back into BankControl, which is then still inside its
        // own request.
        requests.push_back ({source, dir, sha256, instrument});
        if (onRequest)
            onRequest (dir);
    }
    bool applyPadOverrides (const SamplerPadOverrides&) override
    {
        // Refused calls are counted as well, so a test can tell a refusal from a call that was not
        // made.
        ++padCalls;
        return acceptPads;
    }
    bool pickFolder (std::string& path, std::string& error) override
    {
        // Path and error are filled in even when the result is false, because the error text is
        // what separates a failure from a cancelled dialog.
        path = pickPath;
        error = pickError;
        return pickOk;
    }
    void notePresetSelected (const std::string& id, const std::string& name) override
    {
        selections.emplace_back (id, name);
    }

    // Returns the newest message and forgets the older ones as well, so a test that cares about
    // their number has to look at `sent` first. With nothing sent it fails the test and returns a
    // null value.
    json takeLast ()
    {
        EXPECT_FALSE (sent.empty ());
        json last = sent.empty () ? json () : sent.back ();
        sent.clear ();
        return last;
    }
};

// A text that does not parse fails the test here and is shown in the output, so a typing mistake
// in a case is not taken for a wrong answer of BankControl.
BridgeMessage messageOf (const std::string& text)
{
    BridgeMessage message;
    EXPECT_TRUE (parseBridgeMessage (text.data (), text.size (), message)) << text;
    return message;
}

// The list the page gets whenever no bank presets are in force: after a failure, or with a bank
// that brings none.
const json kFactoryItems =
    json::parse (R"([{"id":"flat","name":"Flat"},{"id":"low-cut-80","name":"Low Cut 80"},)"
                 R"({"id":"vocal-air","name":"Vocal Air"},{"id":"drum-punch","name":"Drum Punch"},)"
                 R"({"id":"bass-tighten","name":"Bass Tighten"},{"id":"telephone","name":"Telephone"},)"
                 R"({"id":"de-harsh","name":"De-Harsh"}])");

// A pack with one instrument of its own, one more listing and two presets.
StagedBank sampleBank ()
{
    // The odd values are there for the text format: 0.1 has no exact binary form and 1e21 is
    // written with an exponent. "nothing.here" names no parameter, so it has to be listed but not
    // edited.
    StagedBank bank;
    bank.instrumentId = "piano";
    bank.instrumentName = "Grand Piano";
    bank.instrumentList = "instruments";
    bank.positionings = {{"piano", "Grand Piano", "instruments"}, {"kit1", "Studio Kit", "kits"}};
    bank.presets = {
        {"bright", "Bright", "piano", {{"band1.gain", 0.1}, {"band5.gain", 2.0}, {"output.gain", -3.5}}},
        {"drums", "Drums", "kit1", {{"band2.freq", 1e21}, {"nothing.here", 4.0}}},
    };
    return bank;
}

class BankControlTest : public testing::Test
{
  protected:
    // A user-folder request for `dir`, as the page makes it.
    void request (const std::string& dir, const std::string& instrument = "")
    {
        json m = {{"type", "tevlo.loadBank"}, {"source", "user-folder"}, {"bankPath", dir}};
        // An empty instrument is left out of the message altogether, as opposed to being sent as
        // an empty string.
        if (!instrument.empty ())
            m["instrument"] = instrument;
        EXPECT_TRUE (control.handleMessage (messageOf (m.dump ())));
    }
    // The bank goes through the real encoder and is read back, so these tests depend on both ends
    // of the format. The reading rules alone are tested with replies written by hand.
    void adopt (const StagedBank& bank)
    {
        control.adoptRuntimeBankReply (BankControl::encodeRuntimeBankReply ("ok", "", &bank));
    }

    // The host has to be declared before the control, which is built with its address and is
    // destroyed first.
    RecordingBankHost host;
    BankControl control{&host};
};

// --- splitFields -----------------------------------------------------------

struct SplitCase
{
    // `count` is both the number of fields to return and the limit on splitting, so `fields` has
    // exactly that many entries.
    const char* text;
    std::size_t count;
    std::vector<std::string> fields;
};

class SplitFields : public testing::TestWithParam<SplitCase>
{
};

TEST_P (SplitFields, GiveExactlyTheAskedNumber)
{
    EXPECT_EQ (BankControl::splitFields (GetParam ().text, '\t', GetParam ().count), GetParam ().fields);
}

// Short texts are filled up with empty fields, and the last field takes the rest unsplit: four
// parts read as three give "c\td" at the end. Empty parts in the middle count, so "a\t\tb" keeps
// its gap.
INSTANTIATE_TEST_SUITE_P (Table, SplitFields,
                          testing::Values (SplitCase{"a\tb\tc", 3, {"a", "b", "c"}},
                                           SplitCase{"a", 3, {"a", "", ""}},
                                           SplitCase{"a\tb\tc\td", 3, {"a", "b", "c\td"}},
                                           SplitCase{"", 2, {"", ""}}, SplitCase{"\t", 2, {"", ""}},
                                           SplitCase{"a\t\tb", 3, {"a", "", "b"}},
                                           SplitCase{"a\tb\t", 4, {"a", "b", "", ""}}));

// --- the messages ----------------------------------------------------------

struct HandledCase
{
    const char* message;
    bool handled;
};

class BankMessagesHandled : public BankControlTest, public testing::WithParamInterface<HandledCase>
{
};

TEST_P (BankMessagesHandled, OnlyBankMessagesAreTaken)
{
    // False means the message was not taken. True says only that it was understood, not that it
    // succeeded.
    EXPECT_EQ (control.handleMessage (messageOf (GetParam ().message)), GetParam ().handled);
}

// A message lacking what it cannot do without is not taken: pads without "pads", a preset with an
// empty id, a bank without a source. A user-folder request without a path is still taken, and so
// is a source of "embedded".
INSTANTIATE_TEST_SUITE_P (
    Table, BankMessagesHandled,
    testing::Values (HandledCase{R"({"type":"tevlo.setPadOverrides"})", false},
                     HandledCase{R"({"type":"tevlo.setPadOverrides","pads":{}})", true},
                     HandledCase{R"({"type":"tevlo.loadBankPreset","id":""})", false},
                     HandledCase{R"({"type":"tevlo.loadBank"})", false},
                     HandledCase{R"({"type":"tevlo.loadBank","source":"embedded","id":"x"})", true},
                     HandledCase{R"({"type":"tevlo.loadBank","source":"user-folder"})", true},
                     HandledCase{R"({"type":"tevlo.pickFolder"})", true},
                     HandledCase{R"({"type":"tevlo.getBankState"})", true},
                     HandledCase{R"({"type":"tevlo.setParam","path":"band1.gain","value":1})", false}));

TEST_F (BankControlTest, RequestStoresTheBankAndWaitsForTheAnswer)
{
    EXPECT_TRUE (control.handleMessage (messageOf (
        R"({"type":"tevlo.loadBank","source":"user-folder","bankPath":"/packs/a","instrument":"kit1",)"
        R"("sha256":"abc"})")));
    EXPECT_EQ (host.requests, (std::vector<RecordedRequest>{{"user-folder", "/packs/a", "abc", "kit1"}}));
    // The page gets no interim state. The four values below are kept because the reply does not
    // repeat them.
    EXPECT_TRUE (host.sent.empty ());
    EXPECT_EQ (control.source (), "user-folder");
    EXPECT_EQ (control.locator (), "/packs/a");
    EXPECT_EQ (control.sha256 (), "abc");
    EXPECT_EQ (control.requestedInstrument (), "kit1");
}

TEST_F (BankControlTest, FailedHostedFetchChangesNothing)
{
    // A first, valid request gives the failing one something it could overwrite.
    request ("/packs/a", "kit1");
    // A hosted bank must pin its archive; without a pin nothing is fetched.
    EXPECT_TRUE (control.handleMessage (messageOf (
        R"({"type":"tevlo.loadBank","source":"hosted","url":"https://h.invalid/p.zip","sha256":"12"})")));
    const json state = host.takeLast ();
    // The error names the URL that was refused, not the folder still in force.
    EXPECT_EQ (state["error"],
               json ({{"code", "bank-fetch-failed"}, {"requestedId", "https://h.invalid/p.zip"}}));
    // The one request is the earlier one; the refused fetch did not reach the host.
    EXPECT_EQ (host.requests.size (), 1u);
    EXPECT_EQ (control.source (), "user-folder");
    EXPECT_EQ (control.locator (), "/packs/a");
}

// The first three fields are the picker's answer and the last is the whole message the page must
// get.
struct PickCase
{
    bool ok;
    const char* path;
    const char* error;
    const char* expected;
};

class PickFolder : public BankControlTest, public testing::WithParamInterface<PickCase>
{
};

TEST_P (PickFolder, AnswersWithWhatThePickerSaid)
{
    host.pickOk = GetParam ().ok;
    host.pickPath = GetParam ().path;
    host.pickError = GetParam ().error;
    control.handlePickFolder ();
    EXPECT_EQ (host.takeLast (), json::parse (GetParam ().expected));
    // Picking only reports a path; loading it takes a separate message from the page.
    EXPECT_TRUE (host.requests.empty ());
}

// A result of false has two meanings, told apart by the error text: empty means the user
// cancelled, anything else is passed on. The first case has quotes in its path to show that they
// are escaped.
INSTANTIATE_TEST_SUITE_P (
    Table, PickFolder,
    testing::Values (PickCase{true, "/home/u/My \"Pack\"", "",
                              R"({"type":"tevlo.folderPicked","ok":true,"path":"/home/u/My \"Pack\""})"},
                     PickCase{false, "", "", R"({"type":"tevlo.folderPicked","ok":false,"cancelled":true})"},
                     PickCase{false, "", "no panel",
                              R"({"type":"tevlo.folderPicked","ok":false,"error":"no panel"})"}));

TEST_F (BankControlTest, RefusedPadsAreSilentAndAcceptedOnesReported)
{
    const std::string message = R"({"type":"tevlo.setPadOverrides","pads":{"36":{"gain":0.5,"muted":1}}})";
    // A refusal still counts as handled, but the stored pads stay empty and the page is told
    // nothing, so it does not show overrides the processor lacks.
    host.acceptPads = false;
    EXPECT_TRUE (control.handleMessage (messageOf (message)));
    EXPECT_TRUE (host.sent.empty ());
    EXPECT_TRUE (control.pads ().empty ());

    host.acceptPads = true;
    EXPECT_TRUE (control.handleMessage (messageOf (message)));
    const json state = host.takeLast ();
    EXPECT_EQ (state["reason"], "setPadOverrides");
    EXPECT_EQ (state["pads"], json::parse (R"({"36":{"gain":0.5,"muted":1}})"));
    EXPECT_EQ (host.padCalls, 2);
}

// --- bank replies ----------------------------------------------------------

struct FailureCase
{
    // The last field follows from the two before it: the error names the instrument if one was
    // asked for, and otherwise the folder.
    const char* reply;
    const char* instrument; // asked for in the request
    const char* code;
    const char* requestedId;
};

class FailureReplies : public BankControlTest, public testing::WithParamInterface<FailureCase>
{
};

TEST_P (FailureReplies, ClearTheBankAndNameTheRequest)
{
    request ("/packs/a", GetParam ().instrument);
    // A good bank is loaded first, so that the failure has something to clear.
    adopt (sampleBank ());
    host.sent.clear ();

    control.adoptRuntimeBankReply (GetParam ().reply);
    const json state = host.takeLast ();
    EXPECT_EQ (state["reason"], "loadBank");
    // The id may be the locator, which is already empty when it is checked below, so the error has
    // to be put together before the bank is cleared.
    EXPECT_EQ (state["error"], json ({{"code", GetParam ().code}, {"requestedId", GetParam ().requestedId}}));
    EXPECT_FALSE (state.contains ("runtime"));
    EXPECT_EQ (state["presets"], json ({{"bankScoped", false}, {"items", kFactoryItems}}));
    EXPECT_FALSE (control.runtimeValid ());
    EXPECT_TRUE (control.source ().empty ());
    EXPECT_TRUE (control.locator ().empty ());
    EXPECT_TRUE (control.presets ().empty ());
    // The instrument asked for outlives the failure, unlike the source and the locator.
    EXPECT_EQ (control.requestedInstrument (), GetParam ().instrument);
}

// The first two cases differ in the instrument alone, and with it the name changes from "kit1" to
// "/packs/a". A reply may also be a bare code without a second line.
INSTANTIATE_TEST_SUITE_P (
    Table, FailureReplies,
    testing::Values (
        FailureCase{"bank-too-large\nthe engine refused the staged bank (arena capacity)", "kit1",
                    "bank-too-large", "kit1"},
        FailureCase{"bank-too-large\nthe engine refused the staged bank (arena capacity)", "",
                    "bank-too-large", "/packs/a"},
        FailureCase{"bank-missing\ncannot read /packs/a/bank.json", "", "bank-missing", "/packs/a"},
        FailureCase{"missing\n/packs/a", "kit1", "missing", "kit1"},
        FailureCase{"bank-hash-mismatch", "", "bank-hash-mismatch", "/packs/a"},
        // Only the first line names the outcome; what follows is not read.
        FailureCase{"bank-malformed\nbad\npiano\tPiano\tinstruments", "", "bank-malformed", "/packs/a"}));

TEST_F (BankControlTest, FullReplyBecomesTheBankState)
{
    request ("/packs/a");
    adopt (sampleBank ());
    EXPECT_TRUE (control.runtimeValid ());
    // The whole message is compared, so an additional or absent key fails the test too. The source
    // and the locator come from the request and the rest from the reply.
    const json expected = json::parse (R"({
      "type":"tevlo.bankState","reason":"loadBank","stateVersion":1,"pads":{},"banks":[],
      "runtime":{"source":"user-folder","locator":"/packs/a",
        "instrument":{"id":"piano","name":"Grand Piano","list":"instruments"},
        "positionings":[{"id":"piano","name":"Grand Piano","list":"instruments"},
                        {"id":"kit1","name":"Studio Kit","list":"kits"}]},
      "presets":{"bankScoped":true,"items":[
        {"id":"bright","name":"Bright","instrument":"piano",
         "params":{"band1.gain":0.1,"band5.gain":2,"output.gain":-3.5}},
        {"id":"drums","name":"Drums","instrument":"kit1","params":{"band2.freq":1e21,"nothing.here":4}}]}})");
    EXPECT_EQ (host.takeLast (), expected);
    // The source, locator and pin of the request survive the answer.
    EXPECT_EQ (control.locator (), "/packs/a");
}

TEST_F (BankControlTest, PresetValuesAreWrittenWithSeventeenDigits)
{
    request ("/packs/a");
    // The byte 0x01 marks a preset line and 0x1F parts its pairs. The literal is broken after \x1F
    // because the "b" that follows is a hex digit and would be read as part of the escape.
    control.adoptRuntimeBankReply ("ok\n\n\x01p\tP\t\tband1.gain=0.1\x1F"
                                   "band2.gain=2");
    ASSERT_EQ (host.raw.size (), 1u);
    // Checked on the raw text, since 0.1 and 0.10000000000000001 are the same double once parsed.
    // Trailing zeros are not written, so 2 stays "2".
    EXPECT_NE (host.raw[0].find (R"("params":{"band1.gain":0.10000000000000001,"band2.gain":2})"),
               std::string::npos)
        << host.raw[0];
}

TEST_F (BankControlTest, PresetFirstLineSetsNoInstrumentAndBadPairsAreDropped)
{
    request ("/packs/a");
    // The first line after the message is the instrument's place, but the leading byte 0x01 makes
    // it a preset, so no instrument is set. Of the three pairs, "=4" has no name and "x=abc" no
    // number, which leaves the gain of 3.
    control.adoptRuntimeBankReply ("ok\n\n\x01p1\tP\t\tband1.gain=3\x1F=4\x1Fx=abc");
    const json state = host.takeLast ();
    EXPECT_EQ (state["runtime"],
               json::parse (R"({"source":"user-folder","locator":"/packs/a","positionings":[]})"));
    EXPECT_EQ (state["presets"]["items"],
               json::parse (R"([{"id":"p1","name":"P","instrument":"","params":{"band1.gain":3}}])"));
}

// One reply body with the runtime and the preset list it must lead to; the name becomes the test's
// name.
struct ReadCase
{
    const char* name;
    const char* lines; // after "ok" and the empty message
    const char* runtime;
    const char* items; // null: the factory list
};

class ReplyLines : public BankControlTest, public testing::WithParamInterface<ReadCase>
{
};

TEST_P (ReplyLines, AreReadByPositionAndLeadingByte)
{
    request ("/packs/a");
    // The outcome line and an empty message come first, so each case starts at the line reserved
    // for the instrument.
    control.adoptRuntimeBankReply (std::string ("ok\n\n") + GetParam ().lines);
    const json state = host.takeLast ();
    EXPECT_EQ (state["runtime"], json::parse (GetParam ().runtime));
    const json items = GetParam ().items ? json::parse (GetParam ().items) : kFactoryItems;
    EXPECT_EQ (state["presets"]["items"], items);
    // The list counts as the bank's own only if at least one preset was kept; otherwise the
    // factory list is shown.
    EXPECT_EQ (state["presets"]["bankScoped"], GetParam ().items != nullptr);
}

// Position decides for the first line alone: it is the instrument, or none if empty. After it a
// leading 0x01 marks a preset, other lines are positionings, and a trailing line feed adds
// nothing. A preset needs an id and one usable pair: "band1.q=inf", "=1" and "q" leave it with
// none. Numbers are read from the front, so "2.5dB" is 2.5 and " -1" is -1, while a blank in a
// name is kept.
INSTANTIATE_TEST_SUITE_P (
    Table, ReplyLines,
    testing::Values (
        ReadCase{
            "EmptyFirstLineMeansNoInstrument", "\nk\tKit\tkits",
            R"({"source":"user-folder","locator":"/packs/a","positionings":[{"id":"k","name":"Kit","list":"kits"}]})",
            nullptr},
        ReadCase{
            "ShortLinesGetEmptyFields", "piano\nk",
            R"({"source":"user-folder","locator":"/packs/a","instrument":{"id":"piano","name":"","list":""},)"
            R"("positionings":[{"id":"k","name":"","list":""}]})",
            nullptr},
        ReadCase{
            "PresetsAndPositioningsMayInterleave", "i\tI\tinstruments\n\x01p\tP\ti\tband1.q=2\nk\tK\tkits\n",
            R"({"source":"user-folder","locator":"/packs/a","instrument":{"id":"i","name":"I","list":"instruments"},)"
            R"("positionings":[{"id":"k","name":"K","list":"kits"}]})",
            R"([{"id":"p","name":"P","instrument":"i","params":{"band1.q":2}}])"},
        ReadCase{"PresetWithoutIdOrPairsIsDropped",
                 "\n\x01\tP\t\tband1.q=2\n\x01p\tP\t\tband1.q=inf\x1F=1\x1Fq",
                 R"({"source":"user-folder","locator":"/packs/a","positionings":[]})", nullptr},
        ReadCase{"TextAfterANumberIsIgnored", "\n\x01p\tP\t\tband1.q=2.5dB\x1F\x1F band1.gain= -1",
                 R"({"source":"user-folder","locator":"/packs/a","positionings":[]})",
                 R"([{"id":"p","name":"P","instrument":"","params":{"band1.q":2.5," band1.gain":-1}}])"}),
    CaseName{});

TEST_F (BankControlTest, OkAloneShowsTheRuntimeOnlyWithASource)
{
    // No request came before, so there is no source to show. The reply is still valid, and the
    // state has neither a runtime nor an error.
    control.adoptRuntimeBankReply ("ok");
    json state = host.takeLast ();
    EXPECT_TRUE (control.runtimeValid ());
    EXPECT_FALSE (state.contains ("runtime"));
    EXPECT_FALSE (state.contains ("error"));
    EXPECT_EQ (state["presets"], json ({{"bankScoped", false}, {"items", kFactoryItems}}));

    request ("/packs/b");
    // The same bare outcome after a request does show a runtime, with no instrument and an empty
    // list.
    control.adoptRuntimeBankReply ("ok\n");
    state = host.takeLast ();
    EXPECT_EQ (state["runtime"],
               json::parse (R"({"source":"user-folder","locator":"/packs/b","positionings":[]})"));
}

TEST_F (BankControlTest, OkReplyReplacesTheEarlierBank)
{
    request ("/packs/a");
    adopt (sampleBank ());
    // The second reply carries an instrument and nothing else. Positionings and presets of the
    // first must go with it, not be merged.
    control.adoptRuntimeBankReply ("ok\n\nkit1\tStudio Kit\tkits");
    const json state = host.takeLast ();
    EXPECT_EQ (state["runtime"]["instrument"],
               json ({{"id", "kit1"}, {"name", "Studio Kit"}, {"list", "kits"}}));
    EXPECT_TRUE (state["runtime"]["positionings"].empty ());
    EXPECT_FALSE (state["presets"]["bankScoped"]);
}

// The reply text is not escaped: a field holding a separator is read back
// as these cases show, and nothing else breaks.
struct UnescapedCase
{
    // Each case alters one field of a small bank and states how the altered text is read back.
    const char* name;
    std::function<void (StagedBank&)> change;
    const char* instrument; // null: none
    const char* positionings;
    const char* items; // null: the factory list
};

class UnescapedFields : public BankControlTest, public testing::WithParamInterface<UnescapedCase>
{
};

TEST_P (UnescapedFields, AreReadBackShifted)
{
    // The unaltered bank has one entry of each kind, so a shift in one line shows up beside lines
    // that stay as they were.
    StagedBank bank;
    bank.instrumentId = "piano";
    bank.instrumentName = "Piano";
    bank.instrumentList = "instruments";
    bank.positionings = {{"kit1", "Kit", "kits"}};
    bank.presets = {{"p", "P", "", {{"band1.gain", 3.0}}}};
    GetParam ().change (bank);
    request ("/packs/a");
    adopt (bank);
    const json state = host.takeLast ();
    if (GetParam ().instrument)
        EXPECT_EQ (state["runtime"]["instrument"], json::parse (GetParam ().instrument));
    else
        EXPECT_FALSE (state["runtime"].contains ("instrument"));
    EXPECT_EQ (state["runtime"]["positionings"], json::parse (GetParam ().positionings));
    const json items = GetParam ().items ? json::parse (GetParam ().items) : kFactoryItems;
    EXPECT_EQ (state["presets"]["items"], items);
}

// A tab moves the later fields along: "Soft\tPad" makes "Pad" the instrument, and the fourth
// field, which takes the rest, starts with the leftover tab. A line feed starts a new line, read
// as a positioning; in the preset's name it also cuts the preset off from its pairs, so it is
// dropped and the factory list returns. A leading 0x01 turns a positioning into a preset without
// pairs, which is dropped too.
INSTANTIATE_TEST_SUITE_P (
    Table, UnescapedFields,
    testing::Values (
        UnescapedCase{"TabInInstrumentName", [] (StagedBank& b) { b.instrumentName = "Grand\tPiano"; },
                      R"({"id":"piano","name":"Grand","list":"Piano\tinstruments"})",
                      R"([{"id":"kit1","name":"Kit","list":"kits"}])",
                      R"([{"id":"p","name":"P","instrument":"","params":{"band1.gain":3}}])"},
        UnescapedCase{
            "LineFeedInInstrumentId", [] (StagedBank& b) { b.instrumentId = "pi\nano"; },
            R"({"id":"pi","name":"","list":""})",
            R"([{"id":"ano","name":"Piano","list":"instruments"},{"id":"kit1","name":"Kit","list":"kits"}])",
            R"([{"id":"p","name":"P","instrument":"","params":{"band1.gain":3}}])"},
        UnescapedCase{"LineFeedInPositioningName",
                      [] (StagedBank& b) { b.positionings[0].name = "Studio\nKit"; },
                      R"({"id":"piano","name":"Piano","list":"instruments"})",
                      R"([{"id":"kit1","name":"Studio","list":""},{"id":"Kit","name":"kits","list":""}])",
                      R"([{"id":"p","name":"P","instrument":"","params":{"band1.gain":3}}])"},
        UnescapedCase{"PositioningIdLedByTheByte01",
                      [] (StagedBank& b) { b.positionings[0].id = "\x01kit1"; },
                      R"({"id":"piano","name":"Piano","list":"instruments"})", "[]",
                      R"([{"id":"p","name":"P","instrument":"","params":{"band1.gain":3}}])"},
        UnescapedCase{"TabInPresetName", [] (StagedBank& b) { b.presets[0].name = "Soft\tPad"; },
                      R"({"id":"piano","name":"Piano","list":"instruments"})",
                      R"([{"id":"kit1","name":"Kit","list":"kits"}])",
                      R"([{"id":"p","name":"Soft","instrument":"Pad","params":{"\tband1.gain":3}}])"},
        UnescapedCase{
            "LineFeedInPresetName", [] (StagedBank& b) { b.presets[0].name = "Soft\nPad"; },
            R"({"id":"piano","name":"Piano","list":"instruments"})",
            R"([{"id":"kit1","name":"Kit","list":"kits"},{"id":"Pad","name":"","list":"band1.gain=3"}])",
            nullptr},
        UnescapedCase{"EqualsSignInParameterName",
                      [] (StagedBank& b) {
                          // The pair is written "a=b=1" and split at its first equals sign. The
                          // value "b=1" is no number, so this pair goes and the next one stays.
                          b.presets[0].params = {{"a=b", 1.0}, {"band1.gain", 3.0}};
                      },
                      R"({"id":"piano","name":"Piano","list":"instruments"})",
                      R"([{"id":"kit1","name":"Kit","list":"kits"}])",
                      R"([{"id":"p","name":"P","instrument":"","params":{"band1.gain":3}}])"},
        UnescapedCase{"Byte1FInParameterName",
                      [] (StagedBank& b)
                      {
                          // The separator cuts the name in two: "x" has no equals sign and is
                          // dropped, and "band2.gain=5" remains as a valid pair. The literal is
                          // broken because "b" would extend the hex escape.
                          b.presets[0].params = {{"x\x1F"
                                                  "band2.gain",
                                                  5.0}};
                      },
                      R"({"id":"piano","name":"Piano","list":"instruments"})",
                      R"([{"id":"kit1","name":"Kit","list":"kits"}])",
                      R"([{"id":"p","name":"P","instrument":"","params":{"band2.gain":5}}])"}),
    CaseName{});

TEST_F (BankControlTest, EncodesTheLineFormat)
{
    // A null code is written as "missing", so a reply has an outcome in its first line even then.
    EXPECT_EQ (BankControl::encodeRuntimeBankReply (nullptr, "x", nullptr), "missing\nx");
    StagedBank bank;
    bank.instrumentId = "i";
    bank.instrumentName = "I";
    bank.instrumentList = "kits";
    // Lines are separated, not ended, by line feeds: with the instrument last there is none at the
    // end.
    EXPECT_EQ (BankControl::encodeRuntimeBankReply ("ok", "", &bank), "ok\n\ni\tI\tkits");
    bank.positionings = {{"k", "K", "kits"}};
    bank.presets = {{"p", "P", "k", {{"a", 0.1}, {"b", 2.0}, {"c", 1e21}}}, {"q", "Q", "", {}}};
    // Positionings come before presets. Numbers have up to 17 significant digits, so 1e21 becomes
    // "1e+21". A preset without parameters keeps its last tab and an empty fourth field, though on
    // reading such a preset would be dropped.
    EXPECT_EQ (BankControl::encodeRuntimeBankReply ("ok", "", &bank),
               "ok\n\ni\tI\tkits\nk\tK\tkits\n\x01p\tP\tk\ta=0.10000000000000001\x1F"
               "b=2\x1F"
               "c=1e+21\n\x01q\tQ\t\t");
}

// --- bank presets ----------------------------------------------------------

TEST_F (BankControlTest, PresetOfTheLoadedInstrumentEditsAndReports)
{
    request ("/packs/a");
    adopt (sampleBank ());
    host.sent.clear ();
    EXPECT_TRUE (control.handleMessage (messageOf (R"({"type":"tevlo.loadBankPreset","id":"bright"})")));
    // The paths become parameter indexes, with five to a band: the gain of band 1 is 4, so that of
    // band 5 is 4 + 4 * 5 = 24. The output gain is 30.
    EXPECT_EQ (host.edits, (std::vector<RecordedEdit>{{4, 0.1}, {24, 2.0}, {30, -3.5}}));
    EXPECT_EQ (host.selections, (std::vector<std::pair<std::string, std::string>>{{"bright", "Bright"}}));
    EXPECT_EQ (control.selectedPresetId (), "bright");
    // The preset belongs to the loaded instrument, so the only request is the one that loaded the
    // bank.
    EXPECT_EQ (host.requests.size (), 1u);
    const json state = host.takeLast ();
    EXPECT_EQ (state["reason"], "loadBank");
    EXPECT_FALSE (state.contains ("error"));
    EXPECT_TRUE (state["presets"]["bankScoped"]);
}

TEST_F (BankControlTest, PresetOfAnotherInstrumentAsksForTheBankAgainFirst)
{
    control.handleMessage (messageOf (
        R"({"type":"tevlo.loadBank","source":"user-folder","bankPath":"/packs/a","sha256":"pin"})"));
    adopt (sampleBank ());
    host.sent.clear ();
    // Runs at the moment of the second request and shows that no edit has been made by then: the
    // bank is asked for first and the preset applied after.
    host.onRequest = [this] (const std::string&) { EXPECT_TRUE (host.edits.empty ()); };
    control.handleBankPreset ("drums");
    ASSERT_EQ (host.requests.size (), 2u);
    // The source, folder and pin are those of the first request; only the instrument is new.
    EXPECT_EQ (host.requests[1], (RecordedRequest{"user-folder", "/packs/a", "pin", "kit1"}));
    // Only the known path is edited; the 1e21 Hz ends at the host's clamp.
    EXPECT_EQ (host.edits, (std::vector<RecordedEdit>{{7, 1e21}}));
    EXPECT_EQ (control.selectedPresetId (), "drums");
    // No state is sent yet, because the reply to the new request will bring one.
    EXPECT_TRUE (host.sent.empty ());
    EXPECT_EQ (control.requestedInstrument (), "kit1");
}

TEST_F (BankControlTest, PresetSurvivesAnAnswerThatArrivesDuringItsRequest)
{
    request ("/packs/a");
    adopt (sampleBank ());
    host.sent.clear ();
    // The failure arrives while `handleBankPreset` is still running and empties the preset list.
    // The preset being loaded must therefore not depend on that list once the request is made.
    host.onRequest = [this] (const std::string& dir) { control.adoptRuntimeBankReply ("missing\n" + dir); };
    control.handleBankPreset ("drums");
    EXPECT_EQ (host.edits, (std::vector<RecordedEdit>{{7, 1e21}}));
    EXPECT_EQ (host.selections, (std::vector<std::pair<std::string, std::string>>{{"drums", "Drums"}}));
    // The single state is the one the failure caused; applying the preset adds no second one that
    // would hide the error.
    ASSERT_EQ (host.sent.size (), 1u);
    EXPECT_EQ (host.sent[0]["error"], json ({{"code", "missing"}, {"requestedId", "kit1"}}));
    EXPECT_TRUE (control.presets ().empty ());
}

TEST_F (BankControlTest, UnknownPresetIdIsMissing)
{
    request ("/packs/a");
    adopt (sampleBank ());
    control.handleBankPreset ("Bright"); // ids match exactly
    const json state = host.takeLast ();
    // Here the requested id is the preset's, neither the instrument nor the folder.
    EXPECT_EQ (state["error"], json ({{"code", "bank-missing"}, {"requestedId", "Bright"}}));
    EXPECT_TRUE (host.edits.empty ());
    // An unknown preset is an error of that one message. The loaded bank stays in force, unlike
    // after a failed bank reply.
    EXPECT_TRUE (control.runtimeValid ());
}

// --- restored state --------------------------------------------------------

TEST_F (BankControlTest, RestoredReferenceIsKeptSilentlyAndUsedByTheAnswer)
{
    // The reference comes from a saved state, so there is nothing to report yet: the bank is not
    // valid until the processor answers.
    control.adoptRestoredRef ("hosted", "https://h/p.zip", "pin", "kit1", "drums");
    EXPECT_TRUE (host.sent.empty ());
    EXPECT_FALSE (control.runtimeValid ());
    EXPECT_EQ (control.selectedPresetId (), "drums");

    // The reply names neither source nor locator; both come from the restored reference, just as
    // they would from a request.
    control.adoptRuntimeBankReply ("ok\n\nkit1\tStudio Kit\tkits");
    EXPECT_EQ (
        host.takeLast ()["runtime"],
        json::parse (R"({"source":"hosted","locator":"https://h/p.zip",)"
                     R"("instrument":{"id":"kit1","name":"Studio Kit","list":"kits"},"positionings":[]})"));

    // A failure after a success clears the pin along with the bank, and the error again names the
    // instrument asked for.
    control.adoptRuntimeBankReply ("bank-hash-mismatch\nx");
    EXPECT_EQ (host.takeLast ()["error"], json ({{"code", "bank-hash-mismatch"}, {"requestedId", "kit1"}}));
    // What a failure keeps: the instrument asked for, the selection, the pads.
    EXPECT_TRUE (control.sha256 ().empty ());
    EXPECT_EQ (control.requestedInstrument (), "kit1");
    EXPECT_EQ (control.selectedPresetId (), "drums");
}

TEST_F (BankControlTest, RestoredPadsAreShownWithTheNextState)
{
    SamplerPadOverrides pads;
    const std::string text = R"({"snare":{"pan":-0.5}})";
    ASSERT_TRUE (parseSamplerPadOverridesJson (text.data (), text.size (), pads));
    // Taking over restored pads sends nothing and does not ask the host to apply them; they show
    // up when a state is next sent.
    control.adoptRestoredPadOverrides (pads);
    EXPECT_TRUE (host.sent.empty ());
    // The reason is passed through to the page as given.
    control.sendBankState ("restore");
    const json state = host.takeLast ();
    EXPECT_EQ (state["reason"], "restore");
    EXPECT_EQ (state["pads"], json::parse (text));
}

TEST_F (BankControlTest, CompiledBanksAreMissing)
{
    // The call is answered at once with an error naming the id.
    control.handleCompiledBank ("factory-kit");
    EXPECT_EQ (host.takeLast ()["error"], json ({{"code", "bank-missing"}, {"requestedId", "factory-kit"}}));
}

} // namespace
} // namespace tevlo::test::controller
