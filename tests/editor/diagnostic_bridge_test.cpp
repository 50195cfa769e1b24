/*
 * Plays the part of the editor's page through plain C functions: it installs a sink on the
 * controller, delivers JSON messages as text and looks at what the sink receives. The functions
 * answer 1 when they accept the controller and the arguments, and 0 when they refuse. Replies
 * arrive before the call returns, so the tests check them at once without running an event loop.
 * The fixture's own earlier sink fills texts, which must stay empty once another is installed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/diagnostic_bridge.h"
#include "support/controller_harness.h"

namespace tevlo::test::editor
{
namespace
{

using namespace Steinberg;

// The text comes with its length, so the string is built from both and does not rely on a
// terminating zero. The context must be the vector that was passed when the sink was installed.
void record (void* context, const char* json, size_t length)
{
    static_cast<std::vector<std::string>*> (context)->emplace_back (json, length);
}

class DiagnosticBridge : public test::ControllerTest
{
  protected:
    // The controller inherits FUnknown through several interfaces, so the conversion has to go
    // through one of them to be unambiguous.
    FUnknown* editController () { return static_cast<Vst::IEditController*> (controller); }
    int deliver (const std::string& text)
    {
        return tevloDeliverDiagnosticBridgeMessage (editController (), text.data (), text.size ());
    }

    // Its address is the sink's context, so it has to live as long as the sink may be called.
    std::vector<std::string> received;
};

TEST (DiagnosticBridgeAbi, VersionIsTwo)
{
    EXPECT_EQ (tevloDiagnosticBridgeAbiVersion (), 2);
}

// Installing a sink sends nothing by itself; the greeting is the answer to the page's ready
// message.
TEST_F (DiagnosticBridge, ReadyIsAnsweredByOneHelloBeforeTheCallReturns)
{
    ASSERT_EQ (tevloInstallDiagnosticBridgeSink (editController (), &record, &received), 1);
    EXPECT_TRUE (received.empty ()) << "installing does not greet";
    ASSERT_EQ (deliver ("{\"type\":\"tevlo.ready\"}"), 1);
    ASSERT_EQ (received.size (), 1u);
    EXPECT_EQ (test::json::parse (received[0]).at ("type"), "tevlo.hello");
    EXPECT_TRUE (texts.empty ()) << "the installed sink replaced the earlier one";
}

// The page sends plain values and the host gets normalized ones: 1000 on a linear range from 20 to
// 20000 is 980 / 19980, about 0.049. In the other direction a normalized 0.75 set by the host
// reaches the page as 15. Only the second is reported to the sink, as the page already knows its
// own edit.
TEST_F (DiagnosticBridge, MessagesDriveTheControllerLikeAPage)
{
    ASSERT_EQ (tevloInstallDiagnosticBridgeSink (editController (), &record, &received), 1);
    ASSERT_EQ (deliver ("{\"type\":\"tevlo.setParam\",\"path\":\"band1.freq\",\"value\":1000}"), 1);
    const auto performed = handler.performed ();
    ASSERT_EQ (performed.size (), 1u);
    EXPECT_EQ (performed[0].id, 2u);
    EXPECT_DOUBLE_EQ (performed[0].value, (1000.0 - 20.0) / (20000.0 - 20.0));
    EXPECT_TRUE (received.empty ()) << "the page's own edit is not echoed";

    controller->setParamNormalized (4, 0.75);
    ASSERT_EQ (received.size (), 1u);
    const auto changed = test::json::parse (received[0]);
    EXPECT_EQ (changed.at ("type"), "tevlo.paramChanged");
    EXPECT_EQ (changed.at ("path"), "band1.gain");
    EXPECT_DOUBLE_EQ (changed.at ("value").get<double> (), 15.0);
}

// The result 1 says that the text was handed over, not that it was understood. The complaint goes
// to standard error with the size, 8 bytes for "not json", and the page gets no reply.
TEST_F (DiagnosticBridge, TextThatIsNotJsonIsDeliveredWithoutAnswer)
{
    ASSERT_EQ (tevloInstallDiagnosticBridgeSink (editController (), &record, &received), 1);
    testing::internal::CaptureStderr ();
    EXPECT_EQ (deliver ("not json"), 1);
    EXPECT_NE (testing::internal::GetCapturedStderr ().find ("malformed bridge message (8 bytes)"),
               std::string::npos);
    EXPECT_TRUE (received.empty ());
}

// A null pointer is refused whatever length comes with it.
TEST_F (DiagnosticBridge, NullTextIsRefused)
{
    EXPECT_EQ (tevloDeliverDiagnosticBridgeMessage (editController (), nullptr, 4), 0);
}

// The list is cleared first so that messages sent while the fixture was set up are not counted.
TEST_F (DiagnosticBridge, TickSendsOnePollAndOneDrain)
{
    processor.messages.clear ();
    ASSERT_EQ (tevloTickDiagnosticCadence (editController ()), 1);
    EXPECT_EQ (processor.withId ("tevlo.diag.transportPoll").size (), 1u);
    EXPECT_EQ (processor.withId ("tevlo.diag.feedDrain").size (), 1u);
}

// Installing a null callback is accepted and leaves no sink at all: neither the ready message nor
// a parameter change reaches the removed one, and the fixture's earlier sink does not come back.
TEST_F (DiagnosticBridge, NullCallbackStopsTheOldOne)
{
    ASSERT_EQ (tevloInstallDiagnosticBridgeSink (editController (), &record, &received), 1);
    ASSERT_EQ (tevloInstallDiagnosticBridgeSink (editController (), nullptr, nullptr), 1);
    deliver ("{\"type\":\"tevlo.ready\"}");
    controller->setParamNormalized (4, 0.25);
    EXPECT_TRUE (received.empty ());
    EXPECT_TRUE (texts.empty ());
}

TEST_F (DiagnosticBridge, AnythingButThisControllerIsRefused)
{
    // The processor stand-in has no IEditController; the SDK's own edit
    // controller is not this plug-in's.
    auto* foreign = new Vst::EditController ();
    const std::string ready = "{\"type\":\"tevlo.ready\"}";
    for (FUnknown* other : {static_cast<FUnknown*> (&processor),
                            static_cast<FUnknown*> (static_cast<Vst::IEditController*> (foreign)),
                            static_cast<FUnknown*> (nullptr)})
    {
        EXPECT_EQ (tevloInstallDiagnosticBridgeSink (other, &record, &received), 0);
        EXPECT_EQ (tevloDeliverDiagnosticBridgeMessage (other, ready.data (), ready.size ()), 0);
        EXPECT_EQ (tevloTickDiagnosticCadence (other), 0);
    }
    // Gives up the one reference that new created, which destroys the object.
    foreign->release ();
    EXPECT_TRUE (received.empty ());
    // The ready messages went to other objects, so this controller must not have greeted anyone.
    EXPECT_FALSE (controller->helloWasSent ());
}

} // namespace
} // namespace tevlo::test::editor
