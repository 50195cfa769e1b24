// The processor's messages as the controller's notify takes them.
#include <cstring>
#include <string>
#include <thread>

#include "support/controller_harness.h"

namespace tevlo::test::controller
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// Feeds processor messages to the controller's notify and checks the three places their effect
// shows: texts sent to the editor, the lifecycle log and the stored host facts. The helpers wrap a
// fact's raw bytes or a string in a message and deliver it, while editor requests go in through
// sendEditor. Taking texts removes them, so each check counts what arrived since the last take.
// Order matters in many tests, since a subscription, a hello or an earlier fact decides whether
// the next message is published, logged or dropped.
class ControllerMessages : public ControllerTest
{
  protected:
    // Reads the newest entry, so at least one event must have been logged before the call.
    const DiagnosticLifecycleEvent& lastEvent () const
    {
        return controller->lifecycle ().at (controller->lifecycle ().count - 1);
    }
    tresult deliver (const IPtr<IMessage>& m) { return controller->notify (m); }
    void transport (const TransportFact& fact)
    {
        deliver (processorMessage ("tevlo.diag.transport", &fact, sizeof fact));
    }
    void hostFactsMessage (const HostFacts& facts)
    {
        deliver (processorMessage ("tevlo.diag.hostFacts", &facts, sizeof facts));
    }
    void subscribe (const json& feeds, double hz = 0.0)
    {
        // A rate of 0 selects the default interval. Texts caused by the subscription itself are
        // thrown away, so that later counts cover the delivered messages alone.
        sendEditor ({{"type", "tevlo.diag.subscribe"}, {"feeds", feeds}, {"hz", hz}});
        takeTexts ();
    }
};

TEST_F (ControllerMessages, UnknownAndNullMessagesGoToTheBase)
{
    // The two refusals differ: a null message is an invalid argument, while an unknown id is
    // answered with kResultFalse.
    EXPECT_EQ (controller->notify (nullptr), kInvalidArgument);
    EXPECT_EQ (deliver (processorMessage ("tevlo.somethingElse")), kResultFalse);
}

TEST_F (ControllerMessages, AcceptedIdsAnswerOkWhateverThePayload)
{
    // Each id is sent once with no payload and once with a one-character payload. The answer says
    // that the id was recognised, not that the content was used.
    for (const char* id : {"tevlo.runtimeBankResult", "tevlo.diag.lifecycle", "tevlo.diag.transport",
                           "tevlo.diag.signal", "tevlo.diag.hostFacts", "tevlo.runtimeDiagnostics"})
    {
        EXPECT_EQ (deliver (processorMessage (id)), kResultOk) << id;
        EXPECT_EQ (deliver (processorMessage (id, "x")), kResultOk) << id;
    }
}

TEST_F (ControllerMessages, BankReplyBecomesABankState)
{
    // The load request has to come first: the reply holds no path, so the requestedId checked
    // below can come only from this request.
    sendEditor ({{"type", "tevlo.loadBank"}, {"source", "user-folder"}, {"bankPath", "/packs/a"}});
    ASSERT_EQ (processor.withId ("tevlo.loadRuntimeBank").size (), 1u);
    // The payload is newline-ended fields: source, path, and a third one left empty here.
    EXPECT_EQ (processor.withId ("tevlo.loadRuntimeBank")[0].json, "user-folder\n/packs/a\n\n");
    takeTexts ();

    deliver (
        processorMessage ("tevlo.runtimeBankResult", std::string ("bank-too-large\nthe pack is too big")));
    const auto states = takeOfType ("tevlo.bankState");
    ASSERT_EQ (states.size (), 1u);
    EXPECT_EQ (states[0]["reason"], "loadBank");
    // The reply's text up to the newline becomes the code. The comparison is exact, so the
    // readable text after it must not appear in the error object.
    EXPECT_EQ (states[0]["error"], json ({{"code", "bank-too-large"}, {"requestedId", "/packs/a"}}));
    EXPECT_FALSE (states[0].contains ("runtime"));
}

TEST_F (ControllerMessages, LifecycleNamesAreRecordedWhenKnown)
{
    subscribe ({"lifecycle"});
    const std::uint32_t before = controller->lifecycle ().count;
    deliver (processorMessage ("tevlo.diag.lifecycle", std::string ("activated")));
    EXPECT_EQ (lastEvent ().kind, DiagnosticLifecycleKind::activated);
    const auto published = takeOfType ("tevlo.lifecycle");
    ASSERT_EQ (published.size (), 1u);
    EXPECT_EQ (published[0]["events"][0]["kind"], "activated");

    // These cover wrong case, a known name with a letter added, an overlong name and an empty one.
    // A prefix or case-blind match would let some of them through.
    for (const std::string& bad :
         {std::string ("Activated"), std::string ("activatedX"), std::string (64, 'a'), std::string ()})
        deliver (processorMessage ("tevlo.diag.lifecycle", bad));
    // The single added event is the valid name sent first; the four bad ones neither log nor
    // publish.
    EXPECT_EQ (controller->lifecycle ().count, before + 1);
    EXPECT_TRUE (takeTexts ().empty ());
}

TEST_F (ControllerMessages, TransportImageMustBeExactlyItsSize)
{
    subscribe ({"transport"});
    const TransportFact fact;
    // The spare byte keeps the oversized delivery reading inside the array.
    unsigned char bytes[sizeof fact + 1] = {};
    std::memcpy (bytes, &fact, sizeof fact);
    deliver (processorMessage ("tevlo.diag.transport", bytes, sizeof fact - 1));
    deliver (processorMessage ("tevlo.diag.transport", bytes, sizeof fact + 1));
    EXPECT_TRUE (takeTexts ().empty ());
    // The same bytes pass at the exact size, which shows that the size alone caused the two
    // refusals.
    deliver (processorMessage ("tevlo.diag.transport", bytes, sizeof fact));
    EXPECT_EQ (takeOfType ("tevlo.transport").size (), 1u);
}

TEST_F (ControllerMessages, UnchangedStoppedTransportIsSentOnce)
{
    subscribe ({"transport"});
    TransportFact fact;
    fact.hasTempo = true;
    transport (fact);
    // An identical fact while stopped brings the editor nothing new, so the repeat is swallowed.
    transport (fact);
    EXPECT_EQ (takeOfType ("tevlo.transport").size (), 1u);
}

TEST_F (ControllerMessages, UnchangedPlayingTransportWaitsForTheResendPeriod)
{
    subscribe ({"transport"}, 1.0); // one second between repeats
    TransportFact fact;
    fact.playing = true;
    transport (fact);
    // Sent straight after the first, this falls inside the one-second period and is held back,
    // although the transport is playing.
    transport (fact);
    EXPECT_EQ (takeOfType ("tevlo.transport").size (), 1u);
}

TEST_F (ControllerMessages, UnchangedPlayingTransportRepeatsOnceThePeriodPassed)
{
    subscribe ({"transport"}, 1000.0); // limited to 30 Hz: 33.3 ms
    TransportFact fact;
    fact.playing = true;
    transport (fact);
    // The sleep lasts at least 40 ms, past the 33.3 ms period. A slow machine only lengthens it,
    // which cannot break the test.
    std::this_thread::sleep_for (std::chrono::milliseconds (40));
    transport (fact);
    EXPECT_EQ (takeOfType ("tevlo.transport").size (), 2u);
}

TEST_F (ControllerMessages, TempoAndSignatureChangesAreLogged)
{
    TransportFact fact;
    fact.hasTempo = true;
    fact.hasTimeSignature = true;
    fact.tempo = 100.0;
    // The first fact only sets the baseline: 100 with nothing to compare against is not a change.
    transport (fact);
    EXPECT_NE (lastEvent ().kind, DiagnosticLifecycleKind::tempoChanged);

    fact.tempo = 140.0;
    fact.atFrame = 4800;
    transport (fact);
    EXPECT_EQ (lastEvent ().kind, DiagnosticLifecycleKind::tempoChanged);
    // The event takes its frame from the fact that brought the change.
    EXPECT_EQ (lastEvent ().atFrame, 4800);
    // The new tempo comes first, then the one it replaced.
    EXPECT_EQ (lastEvent ().fields[0].number, 140.0);
    EXPECT_EQ (lastEvent ().fields[1].number, 100.0);

    fact.numerator = 3;
    transport (fact);
    EXPECT_EQ (lastEvent ().kind, DiagnosticLifecycleKind::timeSignatureChanged);
    EXPECT_EQ (lastEvent ().fields[0].number, 3.0);
    // The old numerator, 4, is the fact's default, which the earlier deliveries carried.
    EXPECT_EQ (lastEvent ().fields[2].number, 4.0);
}

// Returns a fresh copy, so a test can alter one field and know that it alone differs from the
// baseline.
HostFacts configuredFacts ()
{
    HostFacts facts;
    facts.sampleRate = 48000.0;
    facts.maxBlockFrames = 512;
    facts.addBus ("in0", true, 2, true, "stereo");
    facts.addBus ("out0", false, 2, true, "stereo");
    return facts;
}

TEST_F (ControllerMessages, HostFactsKeepTheControllersOwnIdentity)
{
    HostFacts facts = configuredFacts ();
    std::strcpy (facts.hostName, "processor copy");
    facts.validatorHost = 3;
    hostFactsMessage (facts);
    // The name and validator flag in the message are ignored, while the sample rate below is taken
    // from the same message.
    EXPECT_STREQ (controller->currentHostFacts ().hostName, "Test Host");
    EXPECT_EQ (controller->currentHostFacts ().validatorHost, 0);
    EXPECT_EQ (controller->currentHostFacts ().sampleRate, 48000.0);

    const std::uint32_t count = controller->lifecycle ().count;
    std::strcpy (facts.hostName, "another copy");
    hostFactsMessage (facts);
    // A message that differs only in the host name counts as unchanged and logs nothing.
    EXPECT_EQ (controller->lifecycle ().count, count);
}

TEST_F (ControllerMessages, HostChangedOnlyAfterTheHello)
{
    hostFactsMessage (configuredFacts ());
    // Before the hello the change is logged, from 0 to 48000, but not sent to the editor.
    EXPECT_EQ (lastEvent ().kind, DiagnosticLifecycleKind::sampleRateChanged);
    EXPECT_EQ (lastEvent ().fields[0].number, 48000.0);
    EXPECT_EQ (lastEvent ().fields[1].number, 0.0);
    EXPECT_TRUE (takeOfType ("tevlo.hostChanged").empty ());

    sendEditor ({{"type", "tevlo.ready"}});
    const auto hello = takeOfType ("tevlo.hello");
    ASSERT_EQ (hello.size (), 1u);
    // The hello carries the current facts, so the editor still learns of changes made before it.
    EXPECT_EQ (hello[0]["host"]["sampleRate"], 48000.0);

    HostFacts facts = configuredFacts ();
    facts.latencySamples = 64;
    hostFactsMessage (facts);
    EXPECT_EQ (lastEvent ().kind, DiagnosticLifecycleKind::latencyChanged);
    EXPECT_TRUE (lastEvent ().fields[2].flag);
    const auto changed = takeOfType ("tevlo.hostChanged");
    ASSERT_EQ (changed.size (), 1u);
    EXPECT_EQ (changed[0]["host"]["latencySamples"], 64);
    // Numbering starts with the first change sent after the hello; the earlier sample rate change
    // used no number.
    EXPECT_EQ (changed[0]["event"]["seq"], 1);
    EXPECT_EQ (changed[0]["event"]["kind"], "latencyChanged");

    hostFactsMessage (facts); // nothing changed: no message, no sequence number used
    facts.bypassKnown = 1;
    facts.bypassed = 1;
    hostFactsMessage (facts);
    const auto bypass = takeOfType ("tevlo.hostChanged");
    ASSERT_EQ (bypass.size (), 1u);
    EXPECT_EQ (bypass[0]["event"]["seq"], 2);
    EXPECT_EQ (lastEvent ().kind, DiagnosticLifecycleKind::bypassChanged);
}

TEST_F (ControllerMessages, HostFactsImageMustBeExactlyItsSize)
{
    const HostFacts facts = configuredFacts ();
    unsigned char bytes[sizeof facts + 1] = {};
    std::memcpy (bytes, &facts, sizeof facts);
    deliver (processorMessage ("tevlo.diag.hostFacts", bytes, sizeof facts + 1));
    deliver (processorMessage ("tevlo.diag.hostFacts", bytes, sizeof facts - 1));
    // Neither image was taken, so the rate is still the initial 0.
    EXPECT_EQ (controller->currentHostFacts ().sampleRate, 0.0);
}

TEST_F (ControllerMessages, RuntimeReportIsStoredForwardedAndGreeted)
{
    const std::string report = "{\"format\":\"tevlo-runtime-health/v1\",\"ok\":true}";
    deliver (processorMessage ("tevlo.runtimeDiagnostics", report));
    const auto forwarded = takeOfType ("tevlo.runtimeDiagnostics");
    ASSERT_EQ (forwarded.size (), 1u);
    // The report is embedded as parsed JSON, not as a quoted string.
    EXPECT_EQ (forwarded[0]["report"], json::parse (report));
    EXPECT_EQ (lastEvent ().kind, DiagnosticLifecycleKind::runtimeDiagnostic);
    // The log entry records the report's length in bytes.
    EXPECT_EQ (lastEvent ().fields[0].number, static_cast<double> (report.size ()));

    sendEditor ({{"type", "tevlo.ready"}});
    const auto hello = takeOfType ("tevlo.hello");
    ASSERT_EQ (hello.size (), 1u);
    // The report is also kept, so an editor that becomes ready later receives it in the hello.
    EXPECT_EQ (hello[0]["runtimeHealth"], json::parse (report));
}

struct ReportCase
{
    std::size_t size;
    bool kept;
};

class RuntimeReportSize : public ControllerMessages, public testing::WithParamInterface<ReportCase>
{
};

TEST_P (RuntimeReportSize, IsKeptOnlyWithinTheLimit)
{
    // A JSON string of exactly the given size.
    std::string report (GetParam ().size, 'r');
    // The empty case has no front or back to write to. At 65536 the result is two quotes around
    // 65534 letters, which is valid JSON, so only the size can decide.
    if (report.size () >= 2)
        report.front () = report.back () = '"';
    deliver (processorMessage ("tevlo.runtimeDiagnostics", report));
    EXPECT_EQ (takeOfType ("tevlo.runtimeDiagnostics").size (), GetParam ().kept ? 1u : 0u);
}

// 65536 bytes is the largest report kept; one more byte, or none at all, and nothing is forwarded.
INSTANTIATE_TEST_SUITE_P (Table, RuntimeReportSize,
                          testing::Values (ReportCase{0, false}, ReportCase{65536, true},
                                           ReportCase{65537, false}));

TEST_F (ControllerMessages, RuntimeReportThatIsNotJsonIsIgnored)
{
    // The payload must be one complete JSON value: the first has text after a finished object, the
    // second breaks off early.
    deliver (processorMessage ("tevlo.runtimeDiagnostics", std::string ("{\"a\":1} trailing")));
    deliver (processorMessage ("tevlo.runtimeDiagnostics", std::string ("{\"a\":")));
    EXPECT_TRUE (takeTexts ().empty ());
    sendEditor ({{"type", "tevlo.ready"}});
    const auto hello = takeOfType ("tevlo.hello");
    ASSERT_EQ (hello.size (), 1u);
    // A refused report is not stored either, so the hello leaves the field out instead of sending
    // an empty one.
    EXPECT_FALSE (hello[0].contains ("runtimeHealth"));
}

} // namespace
} // namespace tevlo::test::controller
