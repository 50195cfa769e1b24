// The bank protocol through the whole controller: editor messages in through
// the bridge, bank requests and pad overrides out to the processor, bank
// replies back, and bank presets turned into host edits.
#include <limits>
#include <string>

#include "formats/pad_overrides.h"
#include "support/controller_harness.h"

namespace tevlo::test::controller
{
namespace
{

using BankBridgeTest = ControllerTest;

// A pack whose own instrument is "piano", listing a kit with a preset of its own.
StagedBank twoInstrumentBank ()
{
    // The values are chosen for what they become as host edits: 20000 is the top of its scale, 2.5
    // lies between two steps, and -6 becomes 0.375. "punch" belongs to the other instrument, so
    // loading it has to ask for the bank again.
    StagedBank bank;
    bank.instrumentId = "piano";
    bank.instrumentName = "Piano";
    bank.instrumentList = "instruments";
    bank.positionings = {{"piano", "Piano", "instruments"}, {"kit1", "Kit", "kits"}};
    bank.presets = {
        {"warm", "Warm", "piano", {{"band1.freq", 20000.0}, {"band1.type", 2.5}, {"output.gain", -6.0}}},
        {"punch", "Punch", "kit1", {{"band2.gain", 15.0}}}};
    return bank;
}

// For tests that start with a bank already loaded through the real message path, not put into the
// controller by hand.
class BankBridgeFlow : public ControllerTest
{
  protected:
    // The page asks for a folder and the processor answers with the bank.
    void loadBank ()
    {
        // The request must come before the reply, because the reply carries no source or folder;
        // the bank state takes both from the request.
        sendEditor ({{"type", "tevlo.loadBank"}, {"source", "user-folder"}, {"bankPath", "/packs/a"}});
        const StagedBank bank = twoInstrumentBank ();
        controller->notify (processorMessage ("tevlo.runtimeBankResult",
                                              BankControl::encodeRuntimeBankReply ("ok", "", &bank)));
        // What loading itself caused is dropped, so the tests count their own messages and edits
        // only. Texts sent to the page stay queued, which is why some tests call `takeTexts` next.
        processor.messages.clear ();
        handler.edits.clear ();
    }
};

// The first request goes straight to the bridge and the second comes in as an editor message, so
// both ways are held to one format.
TEST_F (BankBridgeTest, RequestTextJoinsTheFourFields)
{
    TevloController::BankBridge bridge (controller);
    bridge.requestRuntimeBank ("hosted", "F", "H", "");
    sendEditor ({{"type", "tevlo.loadBank"},
                 {"source", "user-folder"},
                 {"bankPath", "/packs/a"},
                 {"sha256", "pin"},
                 {"instrument", "kit1"}});
    const auto sent = processor.withId ("tevlo.loadRuntimeBank");
    ASSERT_EQ (sent.size (), 2u);
    // Empty fields keep their place: with no instrument the text still has its three line feeds
    // and ends in one.
    EXPECT_EQ (sent[0].json, "hosted\nF\nH\n");
    EXPECT_EQ (sent[1].json, "user-folder\n/packs/a\npin\nkit1");
    // The page hears nothing while the processor's answer is outstanding.
    EXPECT_TRUE (takeOfType ("tevlo.bankState").empty ());
}

struct EditCase
{
    std::uint32_t index;
    double plain;
    double normalized; // negative: no edit at all
};

class BankBridgeEdits : public ControllerTest, public testing::WithParamInterface<EditCase>
{
};

// An edit from a bank has to look to the host like a user's gesture: begin, perform and end in
// that order, with the new value also set in the controller and echoed once to the page.
TEST_P (BankBridgeEdits, AreFullHostEditsOnTheLinearScale)
{
    TevloController::BankBridge bridge (controller);
    bridge.editParam (GetParam ().index, GetParam ().plain);
    const auto echoes = takeOfType ("tevlo.paramChanged");
    if (GetParam ().normalized < 0.0)
    {
        EXPECT_TRUE (handler.edits.empty ());
        EXPECT_TRUE (echoes.empty ());
        return;
    }
    const std::uint32_t id = GetParam ().index;
    ASSERT_EQ (handler.edits.size (), 3u);
    EXPECT_EQ (handler.edits[0].kind, 'b');
    EXPECT_EQ (handler.edits[1].kind, 'p');
    EXPECT_EQ (handler.edits[2].kind, 'e');
    EXPECT_EQ (handler.edits[1].id, id);
    EXPECT_DOUBLE_EQ (handler.edits[1].value, GetParam ().normalized);
    EXPECT_DOUBLE_EQ (controller->getParamNormalized (id), GetParam ().normalized);
    ASSERT_EQ (echoes.size (), 1u);
    EXPECT_DOUBLE_EQ (echoes[0]["normalized"].get<double> (), GetParam ().normalized);
}

// Out-of-range values end at the limits, so 50000 gives 1.0 and -5 gives 0.0. Index 30 shows the
// linear scale: 12 dB is (12 + 24) / 48 = 0.75. Index 31 and a NaN must cause neither an edit nor
// an echo.
INSTANTIATE_TEST_SUITE_P (Table, BankBridgeEdits,
                          testing::Values (EditCase{2, 20000.0, 1.0}, EditCase{2, 50000.0, 1.0},
                                           EditCase{2, -5.0, 0.0},
                                           // Not rounded to the row's step.
                                           EditCase{1, 2.5, 0.5}, EditCase{30, 12.0, 0.75},
                                           EditCase{31, 1.0, -1.0},
                                           EditCase{4, std::numeric_limits<double>::quiet_NaN (), -1.0}));

TEST_F (BankBridgeTest, ReadParamGivesThePlainValue)
{
    TevloController::BankBridge bridge (controller);
    // The reading is stepped although the stored value is not: 0.55 comes back as the whole number
    // 3. An index without a parameter reads as 0.
    controller->setParamNormalized (1, 0.55);
    EXPECT_EQ (bridge.readParam (1), 3.0);
    EXPECT_EQ (bridge.readParam (31), 0.0);
}

TEST_F (BankBridgeTest, PadOverridesGoToTheProcessorBeforeThePageSeesThem)
{
    // One pad is named by number and one by word; both forms have to survive the trip.
    const std::string pads = R"({"36":{"transpose":-12,"gain":2},"snare":{"muted":1}})";
    send (R"({"type":"tevlo.setPadOverrides","pads":)" + pads + "}");
    const auto sent = processor.withId ("tevlo.padOverrides");
    ASSERT_EQ (sent.size (), 1u);
    // Parsed JSON is compared, so key order and number spelling may differ from what the page
    // sent.
    EXPECT_EQ (json::parse (sent[0].json), json::parse (pads));
    const auto states = takeOfType ("tevlo.bankState");
    ASSERT_EQ (states.size (), 1u);
    EXPECT_EQ (states[0]["pads"], json::parse (pads));
    EXPECT_EQ (controller->banks ().pads ().size (), 2u);
}

TEST_F (BankBridgeTest, PadOverridesWithoutAMessageObjectAreRefused)
{
    // Without a message object the processor cannot be told. The page and the stored pads must
    // then stay unchanged too, or they would show overrides that do not sound.
    host.refuseMessages = true;
    send (R"({"type":"tevlo.setPadOverrides","pads":{"36":{"gain":2}}})");
    EXPECT_TRUE (takeOfType ("tevlo.bankState").empty ());
    EXPECT_TRUE (controller->banks ().pads ().empty ());
}

TEST_F (BankBridgeFlow, BankReplyReachesThePage)
{
    sendEditor ({{"type", "tevlo.loadBank"}, {"source", "user-folder"}, {"bankPath", "/packs/a"}});
    const StagedBank bank = twoInstrumentBank ();
    controller->notify (
        processorMessage ("tevlo.runtimeBankResult", BankControl::encodeRuntimeBankReply ("ok", "", &bank)));
    const auto states = takeOfType ("tevlo.bankState");
    ASSERT_EQ (states.size (), 1u);
    EXPECT_EQ (states[0]["runtime"]["instrument"]["id"], "piano");
    EXPECT_EQ (states[0]["runtime"]["positionings"].size (), 2u);
    EXPECT_TRUE (states[0]["presets"]["bankScoped"]);
    // The list holds presets of each instrument in the pack, not just the loaded one: "punch"
    // belongs to "kit1" while "piano" is loaded.
    EXPECT_EQ (states[0]["presets"]["items"][1]["params"], json ({{"band2.gain", 15}}));
}

TEST_F (BankBridgeFlow, BankPresetBecomesHostEditsAndIsNoted)
{
    loadBank ();
    // Remembered to show that a bank preset leaves the program parameter alone.
    const double programBefore = controller->getParamNormalized (kProgramChangeParamId);
    sendEditor ({{"type", "tevlo.loadBankPreset"}, {"id", "warm"}});

    const auto performed = handler.performed ();
    ASSERT_EQ (performed.size (), 3u);
    // The edits follow the order of the preset's own parameters, not of their ids: 2, then 1, then
    // 30. The -6 dB of the last is (-6 + 24) / 48 = 0.375.
    EXPECT_EQ (performed[0].id, 2u);
    EXPECT_DOUBLE_EQ (performed[0].value, 1.0);
    EXPECT_EQ (performed[1].id, 1u);
    EXPECT_DOUBLE_EQ (performed[1].value, 0.5);
    EXPECT_EQ (performed[2].id, 30u);
    EXPECT_DOUBLE_EQ (performed[2].value, 0.375);
    EXPECT_EQ (controller->getParamNormalized (kProgramChangeParamId), programBefore);

    // Taken as one list because the order matters: the three echoes come first and the bank state
    // closes the sequence.
    const auto all = takeTexts ();
    int echoes = 0;
    for (const json& j : all)
        echoes += j["type"] == "tevlo.paramChanged";
    EXPECT_EQ (echoes, 3);
    ASSERT_FALSE (all.empty ());
    EXPECT_EQ (all.back ()["type"], "tevlo.bankState");
    EXPECT_EQ (all.back ()["reason"], "loadBank");
    EXPECT_FALSE (all.back ().contains ("error"));

    EXPECT_STREQ (controller->currentPresetFacts ().currentId, "warm");
    EXPECT_STREQ (controller->currentPresetFacts ().currentName, "Warm");
    const DiagnosticLifecycleLog& log = controller->lifecycle ();
    const DiagnosticLifecycleEvent& event = log.at (log.count - 1);
    EXPECT_EQ (event.kind, DiagnosticLifecycleKind::presetLoaded);
    EXPECT_EQ (event.atFrame, -1);
    ASSERT_EQ (event.fieldCount, 3u);
    EXPECT_STREQ (event.fields[2].name, "origin");
    EXPECT_STREQ (event.fields[2].text, "bank");
    const auto notes = processor.withId ("tevlo.diag.presetLoaded");
    ASSERT_EQ (notes.size (), 1u);
    EXPECT_EQ (notes[0].json, "warm");
    EXPECT_EQ (controller->banks ().selectedPresetId (), "warm");
}

TEST_F (BankBridgeFlow, PresetOfAnotherInstrumentWaitsForTheProcessor)
{
    loadBank ();
    // Drops the bank state that `loadBank` left, so the check below sees only what the preset
    // causes.
    takeTexts ();
    sendEditor ({{"type", "tevlo.loadBankPreset"}, {"id", "punch"}});
    const auto requests = processor.withId ("tevlo.loadRuntimeBank");
    ASSERT_EQ (requests.size (), 1u);
    // The folder is reused from the earlier request. No pin was given, hence the empty third
    // field.
    EXPECT_EQ (requests[0].json, "user-folder\n/packs/a\n\nkit1");
    // The edit is made without waiting for the answer; what waits is the bank state.
    ASSERT_EQ (handler.performed ().size (), 1u);
    EXPECT_DOUBLE_EQ (handler.performed ()[0].value, 0.75);
    EXPECT_TRUE (takeOfType ("tevlo.bankState").empty ());

    controller->notify (processorMessage ("tevlo.runtimeBankResult",
                                          std::string ("bank-too-large\nthe engine refused the staged bank "
                                                       "(arena capacity)")));
    const auto states = takeOfType ("tevlo.bankState");
    ASSERT_EQ (states.size (), 1u);
    // The instrument is named, not the folder, since the request asked for one. The explanatory
    // second line of the reply does not reach the page.
    EXPECT_EQ (states[0]["error"], json ({{"code", "bank-too-large"}, {"requestedId", "kit1"}}));
    EXPECT_FALSE (states[0].contains ("runtime"));
}

TEST_F (BankBridgeFlow, PresetIsAppliedWhenTheRequestIsAnsweredLocally)
{
    loadBank ();
    takeTexts ();
    // The request cannot leave the controller, so it answers "missing" itself while the preset is
    // still being handled. That answer clears the bank, yet the preset's edit and its name must
    // still come through.
    host.refuseMessages = true;
    sendEditor ({{"type", "tevlo.loadBankPreset"}, {"id", "punch"}});
    EXPECT_TRUE (processor.messages.empty ());
    EXPECT_EQ (handler.performed ().size (), 1u);
    EXPECT_STREQ (controller->currentPresetFacts ().currentId, "punch");
    const auto states = takeOfType ("tevlo.bankState");
    ASSERT_EQ (states.size (), 1u);
    EXPECT_EQ (states[0]["error"], json ({{"code", "missing"}, {"requestedId", "kit1"}}));
    EXPECT_FALSE (states[0]["presets"]["bankScoped"]);
}

TEST_F (BankBridgeTest, NotedPresetNamesAreCutToTheirFields)
{
    TevloController::BankBridge bridge (controller);
    const std::string id (120, 'i');
    const std::string name (120, 'n');
    bridge.notePresetSelected (id, name);
    // The controller's copies are cut to 95 characters, while the note to the processor carries
    // the whole id of 120.
    EXPECT_EQ (std::string (controller->currentPresetFacts ().currentId), id.substr (0, 95));
    EXPECT_EQ (std::string (controller->currentPresetFacts ().currentName), name.substr (0, 95));
    const auto notes = processor.withId ("tevlo.diag.presetLoaded");
    ASSERT_EQ (notes.size (), 1u);
    EXPECT_EQ (notes[0].json, id);
}

} // namespace
} // namespace tevlo::test::controller
