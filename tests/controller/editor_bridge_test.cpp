// The editor bridge driven the way the page drives it: JSON messages in
// through handleBridgeMessage, JSON texts out through the installed sink.
#include <string>

#include "processor/factory_presets.h"
#include "support/controller_harness.h"

namespace tevlo::test::controller
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

using EditorBridge = ControllerTest;

// Needs at least one logged event. That holds for these tests, as the log begins with the
// controller's own "created" entry.
const DiagnosticLifecycleEvent& lastEvent (const TevloController& c)
{
    return c.lifecycle ().at (c.lifecycle ().count - 1);
}

// The hello carries what a new page needs to draw itself: identity, current values and the preset
// table. Parts with nothing to tell are left out rather than sent as null.
TEST_F (EditorBridge, ReadyIsAnsweredWithTheHello)
{
    sendEditor ({{"type", "tevlo.ready"}});
    const auto hello = takeOfType ("tevlo.hello");
    ASSERT_EQ (hello.size (), 1u);
    const json& h = hello[0];
    EXPECT_EQ (h["plugin"], json ({{"id", "tevlo.parametric-eq"},
                                   {"name", "Parametric EQ"},
                                   {"vendor", "Tevlo"},
                                   {"version", "0.0.0"}}));
    ASSERT_EQ (h["params"].size (), 31u);
    // Each entry gives both scales: 30 Hz in the range 20..20000 is 10 / 19980.
    EXPECT_EQ (h["params"][2],
               json ({{"path", "band1.freq"}, {"value", 30.0}, {"normalized", 10.0 / 19980.0}}));
    ASSERT_EQ (h["factoryPresets"].size (), 7u);
    EXPECT_EQ (h["factoryPresets"][1]["id"], "low-cut-80");
    EXPECT_EQ (h["factoryPresets"][1]["values"]["band1.freq"], 80.0);
    EXPECT_EQ (h["factoryPresets"][1]["values"].size (), 31u);
    EXPECT_FALSE (h.contains ("ccMap"));
    EXPECT_FALSE (h.contains ("host")); // no sample rate known yet
    EXPECT_EQ (h["identity"]["moduleId"], "tevlo.parametric-eq");
    EXPECT_EQ (h["presetState"]["factoryCount"], 7);
    EXPECT_TRUE (controller->helloWasSent ());
}

// The flag records that the page announced itself, so it is set even when there is no sink to
// carry the answer.
TEST_F (EditorBridge, ReadyWithoutSinkStillMarksTheHello)
{
    controller->setBridgeSink (nullptr);
    sendEditor ({{"type", "tevlo.ready"}});
    EXPECT_TRUE (controller->helloWasSent ());
}

// A page edit goes to the host but is not echoed, since the page already shows the value. That
// suppression holds for one change only; afterwards a host change is echoed even when the number
// is the same.
TEST_F (EditorBridge, SetParamReachesTheHostWithoutEcho)
{
    sendEditor ({{"type", "tevlo.setParam"}, {"path", "band1.freq"}, {"value", 1000}});
    const auto performed = handler.performed ();
    ASSERT_EQ (performed.size (), 1u);
    EXPECT_EQ (performed[0].id, 2u);
    EXPECT_EQ (performed[0].value, (1000.0 - 20.0) / (20000.0 - 20.0));
    EXPECT_EQ (handler.edits.size (), 1u); // the page brackets its own edits
    EXPECT_TRUE (takeTexts ().empty ());

    // The mark was consumed: the host setting the same value is echoed.
    controller->setParamNormalized (2, performed[0].value);
    const auto echo = takeOfType ("tevlo.paramChanged");
    ASSERT_EQ (echo.size (), 1u);
    EXPECT_EQ (echo[0], json ({{"type", "tevlo.paramChanged"},
                               {"path", "band1.freq"},
                               {"value", 1000.0},
                               {"normalized", performed[0].value}}));
}

// Paths are case-sensitive and a missing value does not default to 0. The last message is raw text
// because 1e999 is too large for a double; it must not arrive as the clamped maximum.
TEST_F (EditorBridge, SetParamNeedsAnExactPathAndAValue)
{
    sendEditor ({{"type", "tevlo.setParam"}, {"path", "Band1.freq"}, {"value", 1000}});
    sendEditor ({{"type", "tevlo.setParam"}, {"path", "band1.freq"}});
    send ("{\"type\":\"tevlo.setParam\",\"path\":\"band1.freq\",\"value\":1e999}");
    EXPECT_TRUE (handler.edits.empty ());
    EXPECT_TRUE (takeTexts ().empty ());
}

// Three messages give two edits: an unknown path is dropped before it reaches the host.
TEST_F (EditorBridge, BeginAndEndEditBracketByPath)
{
    sendEditor ({{"type", "tevlo.beginEdit"}, {"path", "output.gain"}});
    sendEditor ({{"type", "tevlo.endEdit"}, {"path", "output.gain"}});
    sendEditor ({{"type", "tevlo.beginEdit"}, {"path", "nowhere"}});
    ASSERT_EQ (handler.edits.size (), 2u);
    EXPECT_EQ (handler.edits[0].kind, 'b');
    EXPECT_EQ (handler.edits[0].id, 30u);
    EXPECT_EQ (handler.edits[1].kind, 'e');
}

// Here the page asks for the state. Values are written in plain units, so 0.75 on the -24..24 gain
// becomes 0.75 * 48 - 24 = 12.
TEST_F (EditorBridge, GetStateSendsTheStateDocument)
{
    controller->setParamNormalized (30, 0.75);
    takeTexts ();
    const std::string request = "{\"type\":\"tevlo.getState\"}";
    send (request);
    const auto states = takeOfType ("tevlo.state");
    ASSERT_EQ (states.size (), 1u);
    const json& doc = states[0]["state"];
    EXPECT_EQ (doc["params"]["output.gain"], 12.0);
    EXPECT_FALSE (doc.contains ("ccMap"));
    EXPECT_FALSE (doc.contains ("sampler"));
    EXPECT_FALSE (doc.contains ("variation"));
    // The size recorded is that of the state document alone, without the message wrapped around
    // it.
    EXPECT_EQ (controller->currentPresetFacts ().lastStateBytes,
               static_cast<std::int64_t> (doc.dump ().size ()));
    EXPECT_EQ (lastEvent (*controller).kind, DiagnosticLifecycleKind::stateSaved);
    // Tells a save requested by the page from other saves and restores; a component restore logs
    // "component" in the same field.
    EXPECT_STREQ (lastEvent (*controller).fields[1].text, "ui");
}

// Unlike a component state from the host, a state from the page is news to the host, so its
// parameters are performed as edits. They are echoed as well, because the page sent a document and
// not single changes.
TEST_F (EditorBridge, SetStateEditsEchoesAndRestores)
{
    const std::string message =
        "{\"type\":\"tevlo.setState\",\"state\":{\"params\":{\"band1.gain\":6,\"output.gain\":-12},"
        "\"ccMap\":{\"version\":1,\"bindings\":[{\"cc\":1,\"path\":\"band1.gain\"}]},"
        "\"sampler\":{\"v\":1,\"pads\":{\"snare\":{\"gain\":0.25}}}}}";
    send (message);
    // Band gain covers -30..30, so 6 gives 36 / 60 = 0.6. Output gain covers -24..24, so -12 gives
    // 12 / 48 = 0.25.
    EXPECT_DOUBLE_EQ (controller->getParamNormalized (4), 36.0 / 60.0);
    EXPECT_DOUBLE_EQ (controller->getParamNormalized (30), 12.0 / 48.0);
    EXPECT_EQ (handler.performed ().size (), 2u);
    EXPECT_EQ (handler.edits.front ().kind, 'b');

    const auto all = takeTexts ();
    int echoes = 0;
    for (const json& j : all)
        echoes += j["type"] == "tevlo.paramChanged";
    EXPECT_EQ (echoes, 2);
    // As with a component restore, the bank state closes the sequence and already shows the new
    // pads.
    EXPECT_EQ (all.back ()["type"], "tevlo.bankState");
    EXPECT_EQ (all.back ()["reason"], "restore");
    EXPECT_EQ (all.back ()["pads"], json::parse ("{\"snare\":{\"gain\":0.25}}"));
    EXPECT_TRUE (controller->hasCcMap ());
    EXPECT_EQ (processor.withId ("tevlo.padOverrides").size (), 1u);

    EXPECT_EQ (lastEvent (*controller).kind, DiagnosticLifecycleKind::stateRestored);
    // For a restore from the page the logged size is that of the whole message, envelope included,
    // whereas getState records the document only.
    EXPECT_EQ (lastEvent (*controller).fields[0].number, static_cast<double> (message.size ()));
}

// The processor has the last word on pads: the controller keeps new ones only if the processor
// takes them, otherwise the two would disagree.
TEST_F (EditorBridge, RefusedPadOverridesKeepTheOldPads)
{
    processor.results["tevlo.padOverrides"] = kResultFalse;
    send ("{\"type\":\"tevlo.setState\",\"state\":{\"sampler\":{\"v\":1,\"pads\":{\"snare\":{\"gain\":0.25}}}"
          "}}");
    EXPECT_TRUE (controller->banks ().pads ().empty ());
    send ("{\"type\":\"tevlo.setPadOverrides\",\"pads\":{\"snare\":{\"gain\":0.25}}}");
    EXPECT_TRUE (controller->banks ().pads ().empty ());
    // The restore still ends with its bank state although the pads were refused; the refused
    // setPadOverrides sends none.
    EXPECT_TRUE (takeOfType ("tevlo.bankState").size () == 1u); // only the restore
}

// The counterpart to the refusal: once accepted, the pads are kept and the page gets one bank
// state naming the request as its reason.
TEST_F (EditorBridge, AcceptedPadOverridesAreReported)
{
    send ("{\"type\":\"tevlo.setPadOverrides\",\"pads\":{\"snare\":{\"gain\":0.25}}}");
    EXPECT_EQ (controller->banks ().pads ().size (), 1u);
    const auto states = takeOfType ("tevlo.bankState");
    ASSERT_EQ (states.size (), 1u);
    EXPECT_EQ (states[0]["reason"], "setPadOverrides");
}

// The map may be a bare array of bindings, without the version and "bindings" wrapper used inside
// a state. The binding names no channel, so it answers on host channel 0.
TEST_F (EditorBridge, SetCcMapIsAdopted)
{
    send ("{\"type\":\"tevlo.setCcMap\",\"map\":[{\"cc\":74,\"path\":\"band2.freq\"}]}");
    ASSERT_TRUE (controller->hasCcMap ());
    ParamID id = 0;
    EXPECT_EQ (controller->getMidiControllerAssignment (0, 0, 74, id), kResultTrue);
    EXPECT_EQ (id, 7u);
    EXPECT_EQ (takeOfType ("tevlo.ccMapChanged").size (), 1u);
    EXPECT_EQ (processor.withId ("tevlo.ccMap").size (), 1u);
}

struct PresetCase
{
    const char* id;
    int row; // -1: nothing happens
};

class FactoryPresetById : public ControllerTest, public testing::WithParamInterface<PresetCase>
{
};

// Only the id counts, not the display name: "flat" loads and "Flat" does not. A miss has no effect
// on host or page.
TEST_P (FactoryPresetById, LoadsOnlyExactIds)
{
    sendEditor ({{"type", "tevlo.loadFactoryPreset"}, {"id", GetParam ().id}});
    const int row = GetParam ().row;
    if (row < 0)
    {
        EXPECT_TRUE (handler.edits.empty ());
        EXPECT_TRUE (takeTexts ().empty ());
        return;
    }
    EXPECT_STREQ (controller->currentPresetFacts ().currentId, GetParam ().id);
    // The program parameter follows the preset, so row 3 leaves it at 3 / 6 = 0.5.
    EXPECT_EQ (controller->getParamNormalized (kProgramChangeParamId), row / 6.0);
    // The edits open with the program change and the last value performed is the program change
    // again, so the parameter edits of the load lie between the two.
    EXPECT_EQ (handler.edits.front ().kind, 'b');
    EXPECT_EQ (handler.edits.front ().id, kProgramChangeParamId);
    EXPECT_EQ (handler.performed ().back ().id, kProgramChangeParamId);
    EXPECT_EQ (takeOfType ("tevlo.paramChanged").size (), 31u);
}

// Covers the first, a middle and the last row, then a wrong letter case, an unknown id and an
// empty one.
INSTANTIATE_TEST_SUITE_P (Table, FactoryPresetById,
                          testing::Values (PresetCase{"flat", 0}, PresetCase{"drum-punch", 3},
                                           PresetCase{"de-harsh", 6}, PresetCase{"Flat", -1},
                                           PresetCase{"nope", -1}, PresetCase{"", -1}));

// A lifecycle subscriber first gets the events logged so far in one message, then later ones as
// they happen. This way a page that opens late still sees "created".
TEST_F (EditorBridge, SubscribeReplaysTheLifecycleAndFollowsIt)
{
    sendEditor ({{"type", "tevlo.diag.subscribe"}, {"feeds", {"lifecycle"}}, {"hz", 120}});
    // The feeds are kept as a bit mask in which lifecycle is 64. The requested 120 Hz is cut to
    // the limit of 30.
    EXPECT_EQ (controller->subscribedFeeds (), 64u);
    EXPECT_EQ (controller->subscribedFeedRate (), 30.0);
    const auto replay = takeOfType ("tevlo.lifecycle");
    ASSERT_EQ (replay.size (), 1u);
    EXPECT_EQ (replay[0]["events"][0]["kind"], "created");

    // A null reason is allowed and is reported as "unknown".
    controller->onEditorError (nullptr);
    const auto next = takeOfType ("tevlo.lifecycle");
    ASSERT_EQ (next.size (), 1u);
    ASSERT_EQ (next[0]["events"].size (), 1u);
    EXPECT_EQ (next[0]["events"][0]["kind"], "editorError");
    EXPECT_EQ (next[0]["events"][0]["detail"]["reason"], "unknown");

    // Without any feeds given, the subscription is ended completely, and the editor call that
    // follows sends nothing.
    sendEditor ({{"type", "tevlo.diag.unsubscribe"}});
    EXPECT_EQ (controller->subscribedFeeds (), 0u);
    controller->onEditorOpened ();
    EXPECT_TRUE (takeTexts ().empty ());
}

TEST_F (EditorBridge, SubscribeSendsTheStoredTransportOnce)
{
    // The fact arrives before anyone has subscribed, so it has to be stored. The first
    // subscription uses it up, and repeating the request does not send it again.
    TransportFact fact;
    controller->notify (processorMessage ("tevlo.diag.transport", &fact, sizeof fact));
    sendEditor ({{"type", "tevlo.diag.subscribe"}, {"feeds", {"transport"}}});
    EXPECT_EQ (takeOfType ("tevlo.transport").size (), 1u);
    sendEditor ({{"type", "tevlo.diag.subscribe"}, {"feeds", {"transport"}}});
    EXPECT_TRUE (takeOfType ("tevlo.transport").empty ());
}

// Order matters on closing: the closing event goes out while the subscription still stands, and
// only then are the feeds cleared. The hello mark is reset too, so the next page starts afresh
// with its own ready message.
TEST_F (EditorBridge, ClosingTheEditorEndsTheSubscriptionAfterItsOwnEvent)
{
    sendEditor ({{"type", "tevlo.ready"}});
    sendEditor ({{"type", "tevlo.diag.subscribe"}, {"feeds", {"lifecycle"}}});
    takeTexts ();
    controller->onEditorClosed ();
    const auto closed = takeOfType ("tevlo.lifecycle");
    ASSERT_EQ (closed.size (), 1u);
    EXPECT_EQ (closed[0]["events"][0]["kind"], "editorClosed");
    EXPECT_EQ (controller->subscribedFeeds (), 0u);
    EXPECT_FALSE (controller->helloWasSent ());
}

// Notes from the page are logged and go no further, neither to host nor processor. The number is
// cut to an integer, 60.7 to 60, and 1e12 is limited to 2147483647; that limit must come before
// the conversion, as C++ leaves an out-of-range cast undefined.
TEST_F (EditorBridge, NotesAreRefusedWithALine)
{
    testing::internal::CaptureStderr ();
    sendEditor ({{"type", "tevlo.noteOn"}, {"note", 60.7}, {"velocity", 1}});
    sendEditor ({{"type", "tevlo.noteOff"}, {"note", 1e12}});
    const std::string err = testing::internal::GetCapturedStderr ();
    EXPECT_EQ (err, "tevlo-plugin-shell: bridge tevlo.noteOn note=60\n"
                    "tevlo-plugin-shell: bridge tevlo.noteOff note=2147483647\n");
    EXPECT_TRUE (handler.edits.empty ());
    EXPECT_TRUE (processor.withId ("tevlo.noteOn").empty ());
    EXPECT_TRUE (takeTexts ().empty ());
}

// Valid JSON with an unknown or absent type is no error and leaves no line, so a newer page can
// talk to an older plug-in without filling the log.
TEST_F (EditorBridge, UnknownMessagesAreIgnoredQuietly)
{
    testing::internal::CaptureStderr ();
    send ("{}");
    sendEditor ({{"type", "tevlo.somethingNew"}, {"path", "band1.freq"}, {"value", 1}});
    sendEditor ({{"type", "tevlo.diag.stimulus"}, {"stimulus", {{"kind", "tone"}}}});
    EXPECT_EQ (testing::internal::GetCapturedStderr (), "");
    EXPECT_TRUE (handler.edits.empty ());
    EXPECT_TRUE (takeTexts ().empty ());
}

// A message is accepted whole or not at all. A number sent as a string spoils the message, and so
// does a second object after a good one: that ready gets no hello.
TEST_F (EditorBridge, UnparsableMessagesGiveOneLineEach)
{
    const double before = controller->getParamNormalized (2);
    testing::internal::CaptureStderr ();
    send ("");
    send ("{\"type\":\"tevlo.setParam\",\"path\":\"band1.freq\",\"value\":\"1000\"}");
    send ("{\"type\":\"tevlo.ready\"}{}");
    // A null pointer with length 0 is treated like an empty text.
    controller->handleBridgeMessage (nullptr, 0);
    EXPECT_EQ (testing::internal::GetCapturedStderr (),
               "tevlo-plugin-shell: malformed bridge message (0 bytes)\n"
               "tevlo-plugin-shell: malformed bridge message (60 bytes)\n"
               "tevlo-plugin-shell: malformed bridge message (24 bytes)\n"
               "tevlo-plugin-shell: malformed bridge message (0 bytes)\n");
    EXPECT_EQ (controller->getParamNormalized (2), before);
    EXPECT_FALSE (controller->helloWasSent ());
    EXPECT_TRUE (takeTexts ().empty ());
}

// The object is exactly 22 bytes long. The length decides where reading ends, not a terminator, so
// the text behind it must not make the message malformed.
TEST_F (EditorBridge, MessagesAreReadOnlyWithinTheirLength)
{
    const std::string text = "{\"type\":\"tevlo.ready\"}garbage";
    controller->handleBridgeMessage (text.data (), 22);
    EXPECT_EQ (takeOfType ("tevlo.hello").size (), 1u);
}

// Replacing the sink drops the stored function while it is still running. The sender has to keep
// that function alive until it returns, or the lambda's captures would vanish under it. The second
// request then finds no sink, so the count stays at 1.
TEST_F (EditorBridge, ASinkMayReplaceItselfWhileItRuns)
{
    int calls = 0;
    controller->setBridgeSink (
        [this, &calls] (const std::string&)
        {
            ++calls;
            controller->setBridgeSink (nullptr);
        });
    sendEditor ({{"type", "tevlo.ready"}});
    sendEditor ({{"type", "tevlo.getState"}});
    EXPECT_EQ (calls, 1);
}

// A missing sink silences the messages but does not stop the work: the preset is loaded all the
// same.
TEST_F (EditorBridge, NothingIsSentWithoutASink)
{
    controller->setBridgeSink (nullptr);
    sendEditor ({{"type", "tevlo.loadFactoryPreset"}, {"id", "telephone"}});
    sendEditor ({{"type", "tevlo.getBankState"}});
    EXPECT_TRUE (texts.empty ());
    EXPECT_STREQ (controller->currentPresetFacts ().currentId, "telephone");
}

// A bank request and the error it must bring; requestedId is what the answer repeats so the page
// can match it to its request.
struct BankCase
{
    const char* message;
    const char* errorCode; // null: no bank state at all
    const char* requestedId;
};

class BankMessages : public ControllerTest, public testing::WithParamInterface<BankCase>
{
};

// With no banks available, a complete request still gets an answer, and an incomplete one gets
// none. The reason reads "loadBank" for loadBankPreset as well.
TEST_P (BankMessages, AreAnsweredWithoutRuntimeBanks)
{
    send (GetParam ().message);
    const auto states = takeOfType ("tevlo.bankState");
    if (!GetParam ().errorCode)
    {
        EXPECT_TRUE (states.empty ());
        return;
    }
    ASSERT_EQ (states.size (), 1u);
    EXPECT_EQ (states[0]["reason"], "loadBank");
    EXPECT_EQ (states[0]["error"],
               json ({{"code", GetParam ().errorCode}, {"requestedId", GetParam ().requestedId}}));
    EXPECT_FALSE (states[0]["presets"]["bankScoped"]);
}

// What requestedId holds depends on the source: the id for an embedded bank or a preset, the
// address for a hosted one, and the word "user-folder" when neither path nor instrument says more.
// Requests lacking their id expect silence.
INSTANTIATE_TEST_SUITE_P (
    Table, BankMessages,
    testing::Values (
        BankCase{"{\"type\":\"tevlo.loadBank\",\"source\":\"embedded\",\"id\":\"x\"}", "bank-missing", "x"},
        BankCase{"{\"type\":\"tevlo.loadBank\",\"source\":\"embedded\"}", nullptr, nullptr},
        BankCase{"{\"type\":\"tevlo.loadBank\",\"source\":\"user-folder\",\"bankPath\":\"\"}", "bank-missing",
                 "user-folder"},
        BankCase{"{\"type\":\"tevlo.loadBank\",\"source\":\"hosted\",\"url\":\"https://x.invalid/p.zip\"}",
                 "bank-fetch-failed", "https://x.invalid/p.zip"},
        BankCase{"{\"type\":\"tevlo.loadBankPreset\",\"id\":\"p1\"}", "bank-missing", "p1"},
        BankCase{"{\"type\":\"tevlo.loadBankPreset\"}", nullptr, nullptr}));

// Compares the raw text, so key order and spacing are fixed here too, not only the content. The
// presets appear in program order and the pads as an empty object, not left out.
TEST_F (EditorBridge, GetBankStateListsTheFactoryPresets)
{
    send ("{\"type\":\"tevlo.getBankState\"}");
    ASSERT_EQ (texts.size (), 1u);
    EXPECT_EQ (
        texts[0],
        "{\"type\":\"tevlo.bankState\",\"reason\":\"query\",\"stateVersion\":1,\"pads\":{},"
        "\"banks\":[],\"presets\":{\"bankScoped\":false,\"items\":["
        "{\"id\":\"flat\",\"name\":\"Flat\"},{\"id\":\"low-cut-80\",\"name\":\"Low Cut 80\"},"
        "{\"id\":\"vocal-air\",\"name\":\"Vocal Air\"},{\"id\":\"drum-punch\",\"name\":\"Drum Punch\"},"
        "{\"id\":\"bass-tighten\",\"name\":\"Bass Tighten\"},"
        "{\"id\":\"telephone\",\"name\":\"Telephone\"},{\"id\":\"de-harsh\",\"name\":\"De-Harsh\"}]}}");
}

// The page waits for a reply to its request, so the refusal is sent as a normal answer with ok set
// to false.
TEST_F (EditorBridge, PickFolderAnswersThatThereIsNone)
{
    send ("{\"type\":\"tevlo.pickFolder\"}");
    ASSERT_EQ (texts.size (), 1u);
    EXPECT_EQ (
        texts[0],
        "{\"type\":\"tevlo.folderPicked\",\"ok\":false,\"error\":\"this build has no folder picker\"}");
}

// The host declines to create the message object that would carry the request to the processor.
// The page must still get an answer, with the code "missing" instead of "bank-missing", and with
// the instrument rather than the path as requestedId.
TEST_F (EditorBridge, BankRequestWithoutAMessageObjectIsAnsweredMissing)
{
    host.refuseMessages = true;
    send ("{\"type\":\"tevlo.loadBank\",\"source\":\"user-folder\",\"bankPath\":\"/packs/"
          "a\",\"instrument\":\"kit1\"}");
    const auto states = takeOfType ("tevlo.bankState");
    ASSERT_EQ (states.size (), 1u);
    EXPECT_EQ (states[0]["error"], json ({{"code", "missing"}, {"requestedId", "kit1"}}));
}

} // namespace
} // namespace tevlo::test::controller
