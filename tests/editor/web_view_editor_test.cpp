#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "editor/web_view_editor.h"
#include "support/controller_harness.h"
#include "support/poll_run_loop.h"

namespace tevlo::test::editor
{
namespace
{

using namespace Steinberg;

TEST (EditorSize, LimitsKeepTheTopLeftCorner)
{
    // The arguments are edges, not sizes: 310 - 10 is a width of 300, raised to 640, and 2020 - 20
    // is a height of 2000, cut to 1000.
    ViewRect tooNarrowAndTall (10, 20, 310, 2020);
    limitEditorSize (tooNarrowAndTall);
    EXPECT_EQ (tooNarrowAndTall.left, 10);
    EXPECT_EQ (tooNarrowAndTall.top, 20);
    EXPECT_EQ (tooNarrowAndTall.getWidth (), 640);
    EXPECT_EQ (tooNarrowAndTall.getHeight (), 1000);

    // The largest width and the smallest height are themselves allowed, so both must come back
    // unchanged.
    ViewRect atTheLimits (0, 0, 1600, 420);
    limitEditorSize (atTheLimits);
    EXPECT_EQ (atTheLimits.right, 1600);
    EXPECT_EQ (atTheLimits.bottom, 420);

    // Far corners and inverted edges still give a representable rectangle.
    ViewRect inverted (0x7fffff00, 0x7fffff00, -5, 5);
    limitEditorSize (inverted);
    EXPECT_EQ (inverted.getWidth (), 640);
    EXPECT_EQ (inverted.getHeight (), 420);
    // The left edge came in only 255 below the largest 32-bit value, so adding 640 to it would
    // overflow. The right edge stops at the maximum and the left one moves back to keep the width.
    EXPECT_EQ (inverted.right, 0x7fffffff);
}

// A controller with a page folder that exists, and the views made for it.
class EditorView : public test::ControllerTest
{
  protected:
    // Reads the entry at count - 1, so at least one event must be in the log before this or the
    // two helpers below are called.
    const DiagnosticLifecycleEvent& lastEvent () const
    {
        return controller->lifecycle ().at (controller->lifecycle ().count - 1);
    }
    std::string lastKind () const { return diagnosticLifecycleKindName (lastEvent ().kind); }
    // Finds the field by name among the fieldCount in use. An event without a reason gives an
    // empty string, which then fails the comparison in the test.
    std::string lastReason () const
    {
        const DiagnosticLifecycleEvent& e = lastEvent ();
        for (std::uint32_t i = 0; i < e.fieldCount; ++i)
            if (std::strcmp (e.fields[i].name, "reason") == 0)
                return e.fields[i].text;
        return {};
    }
    // owned () takes over the reference the factory returns without adding one, so dropping the
    // IPtr is enough to release the view.
    IPtr<IPlugView> makeView (const std::string& helper)
    {
        return owned (createWebViewEditor (controller, TEVLO_TEST_UI_ROOT, helper));
    }
    // The frame is set first because the view gets its run loop through it. The parent is a window
    // id carried in the pointer's value, not an address to be read.
    tresult attach (IPlugView* view, IPlugFrame* frame)
    {
        view->setFrame (frame);
        return view->attached (reinterpret_cast<void*> (static_cast<uintptr_t> (0x400001)),
                               kPlatformTypeX11EmbedWindowID);
    }

    // Plays both plug frame and run loop. As a fixture member it outlives the views, which are
    // locals of the test bodies, so its counts can be checked after a view is gone.
    test::PollRunLoop loop;
};

TEST_F (EditorView, OnlyTheX11EmbeddingIsSupported)
{
    auto view = makeView (TEVLO_FAKE_HELPER);
    ASSERT_TRUE (view);
    EXPECT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
    // The lower-case spelling shows that the match is exact, and the null entry that a missing
    // type is refused rather than read.
    for (FIDString other :
         {kPlatformTypeNSView, kPlatformTypeHWND, "x11embedwindowid", static_cast<FIDString> (nullptr)})
        EXPECT_EQ (view->isPlatformTypeSupported (other), kResultFalse);
    // One argument is wrong at a time: first a null parent with the right type, then a non-null
    // parent with the wrong type.
    EXPECT_EQ (view->attached (nullptr, kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ (view->attached (reinterpret_cast<void*> (1), kPlatformTypeNSView), kResultFalse);
}

TEST_F (EditorView, StartsAt960By600AndResizesWithinLimits)
{
    auto view = makeView (TEVLO_FAKE_HELPER);
    ViewRect size;
    ASSERT_EQ (view->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth (), 960);
    EXPECT_EQ (size.getHeight (), 600);
    EXPECT_EQ (view->canResize (), kResultTrue);
    EXPECT_EQ (view->checkSizeConstraint (nullptr), kInvalidArgument);
    EXPECT_EQ (view->onSize (nullptr), kResultFalse);
    // The constraint check corrects the rectangle in place and still answers true, so a host is
    // expected to read the proposal back.
    ViewRect proposed (0, 0, 300, 2000);
    EXPECT_EQ (view->checkSizeConstraint (&proposed), kResultTrue);
    EXPECT_EQ (proposed.getWidth (), 640);
    EXPECT_EQ (proposed.getHeight (), 1000);
    // Unlike the check above, onSize stores the size: a width of 5000 is accepted but reads back
    // from getSize as 1600.
    ViewRect wide (0, 0, 5000, 500);
    EXPECT_EQ (view->onSize (&wide), kResultOk);
    ASSERT_EQ (view->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth (), 1600);
}

TEST_F (EditorView, OnlyTheEditorNameMakesAView)
{
    EXPECT_EQ (controller->createView ("other"), nullptr);
    EXPECT_EQ (controller->createView (nullptr), nullptr);
}

TEST_F (EditorView, NoPageFolderMeansNoEditor)
{
    // A test program has no bundle around it.
    testing::internal::CaptureStderr ();
    // The name is the right one here, so the null result comes from the missing page folder. The
    // cause goes both to stderr and into the lifecycle log.
    EXPECT_EQ (controller->createView ("editor"), nullptr);
    EXPECT_NE (testing::internal::GetCapturedStderr ().find ("no UI bundle found; editor disabled"),
               std::string::npos);
    EXPECT_EQ (lastKind (), "editorError");
    EXPECT_EQ (lastReason (), "no ui bundle in plugin");
}

TEST_F (EditorView, HelperThatCannotStartLeavesNoTimer)
{
    auto view = makeView ("/nonexistent/tevlo-editor-helper");
    // Captured only to keep the failure's output out of the test log; the text is not checked.
    testing::internal::CaptureStderr ();
    EXPECT_EQ (attach (view, &loop), kResultFalse);
    testing::internal::GetCapturedStderr ();
    EXPECT_EQ (lastKind (), "editorError");
    EXPECT_EQ (lastReason (), "webview allocation failed");
    // A refused attach gets no matching removed (), so it has to take back its own timers and
    // watches.
    EXPECT_EQ (loop.timerCount (), 0u);
    EXPECT_EQ (loop.watchCount (), 0u);
}

TEST_F (EditorView, PageMessagesRoundTripThroughTheHelper)
{
    auto view = makeView (TEVLO_FAKE_HELPER);
    texts.clear ();
    ASSERT_EQ (attach (view, &loop), kResultOk);
    EXPECT_EQ (lastKind (), "editorOpened");
    EXPECT_EQ (loop.timerCount (), 1u) << "the view's cadence timer";
    // The stand-in posts ready, gets the hello and answers with an edit.
    ASSERT_TRUE (loop.runUntil ([&] { return !handler.performed ().empty (); }, 10.0));
    EXPECT_TRUE (controller->helloWasSent ());
    EXPECT_EQ (handler.performed ()[0].id, 2u);
    // The normalized value is linear over 20 to 20000, so an edit to 1000 gives 980 / 19980, about
    // 0.049.
    EXPECT_DOUBLE_EQ (handler.performed ()[0].value, (1000.0 - 20.0) / (20000.0 - 20.0));

    // Cleared first so that only a drain message sent from here on can end the wait.
    processor.messages.clear ();
    ASSERT_TRUE (loop.runUntil ([&] { return !processor.withId ("tevlo.diag.feedDrain").empty (); }, 2.0));

    EXPECT_EQ (view->removed (), kResultOk);
    EXPECT_EQ (lastKind (), "editorClosed");
    EXPECT_FALSE (controller->helloWasSent ());
    EXPECT_EQ (loop.timerCount (), 0u);
    EXPECT_EQ (loop.watchCount (), 0u);
    // The sink is gone with the view: host edits reach no page.
    controller->setParamNormalized (4, 0.75);
}

TEST_F (EditorView, HelperThatEndsClosesTheEditorCleanly)
{
    // The stand-in ends at once for this folder name.
    auto ending = owned (createWebViewEditor (controller, "exit", TEVLO_FAKE_HELPER));
    // Attaching still succeeds, because the helper's end is noticed only while the loop runs.
    ASSERT_EQ (attach (ending, &loop), kResultOk);
    ASSERT_TRUE (loop.runUntil ([&] { return lastKind () == "editorError"; }, 10.0));
    EXPECT_EQ (lastReason (), "editor process ended");
    EXPECT_EQ (loop.watchCount (), 0u);
    // A host edit that arrives between the helper's end and removed () must be harmless.
    controller->setParamNormalized (4, 0.75);
    // The host still owes the removed () call, and it logs its own close after the error.
    EXPECT_EQ (ending->removed (), kResultOk);
    EXPECT_EQ (lastKind (), "editorClosed");
}

TEST_F (EditorView, DestroyingAnAttachedViewDetachesIt)
{
    auto view = makeView (TEVLO_FAKE_HELPER);
    ASSERT_EQ (attach (view, &loop), kResultOk);
    // Drops the view without calling removed (). The loop lives on, so a timer or watch left
    // behind would still point at the destroyed view.
    view = nullptr;
    EXPECT_EQ (lastKind (), "editorClosed");
    EXPECT_EQ (loop.timerCount (), 0u);
    EXPECT_EQ (loop.watchCount (), 0u);
}

TEST_F (EditorView, KilledHelperComesBackAFewTimesThenShowsTheStop)
{
    auto view = makeView (TEVLO_FAKE_HELPER);
    ASSERT_EQ (attach (view, &loop), kResultOk);
    // The same process object starts each replacement, so this reference stays good across
    // restarts. It is not used after removed (), when the view lets go of the object.
    EditorHelperProcess& helper = *static_cast<WebViewPlugView*> (view.get ())->bridgedView ()->process;
    // Each helper's stand-in page greets and answers the hello with an edit.
    auto greetings = [&] { return handler.performed ().size (); };
    ASSERT_TRUE (loop.runUntil ([&] { return greetings () == 1; }, 10.0));

    // Three new helpers with the page, then one that only shows the stop.
    for (int round = 1; round <= 4; ++round)
    {
        const pid_t pid = helper.processId ();
        ASSERT_GT (pid, 0);
        ASSERT_EQ (::kill (pid, SIGKILL), 0);
        // The end must be seen before waiting for the restart; otherwise the next wait could be
        // met by the old process still counting as running.
        ASSERT_TRUE (loop.runUntil ([&] { return !helper.running (); }, 10.0));
        // Reaped when its channel ended: no zombie waits for the view to go.
        errno = 0;
        // WNOHANG keeps this from blocking. A result of 0 would mean a child still running and the
        // pid itself a zombie reaped only now; -1 with ECHILD means no such child is left.
        EXPECT_EQ (::waitpid (pid, nullptr, WNOHANG), -1);
        EXPECT_EQ (errno, ECHILD);
        EXPECT_EQ (lastReason (), "editor process ended");
        ASSERT_TRUE (loop.runUntil ([&] { return helper.running (); }, 10.0)) << "round " << round;
        EXPECT_NE (helper.processId (), pid);
        ASSERT_TRUE (
            loop.runUntil ([&] { return greetings () == static_cast<std::size_t> (round + 1); }, 10.0));
    }
    // Round 4 waits for greeting 5: one from the first helper and one from each of the four
    // restarts.
    EXPECT_EQ (helper.restarts (), 4);

    const pid_t last = helper.processId ();
    ASSERT_EQ (::kill (last, SIGKILL), 0);
    ASSERT_TRUE (loop.runUntil ([&] { return !helper.running (); }, 10.0));
    // An absence can only be shown by waiting, so the loop runs for a full second and the wait is
    // expected to time out.
    EXPECT_FALSE (loop.runUntil ([&] { return helper.running (); }, 1.0)) << "no fifth start";
    EXPECT_EQ (view->removed (), kResultOk);
    EXPECT_EQ (loop.timerCount (), 0u);
    EXPECT_EQ (loop.watchCount (), 0u);
}

TEST_F (EditorView, ClosingWhileAHelperIsDueToRestartStartsNone)
{
    auto view = makeView (TEVLO_FAKE_HELPER);
    ASSERT_EQ (attach (view, &loop), kResultOk);
    // Held here: the view lets go of its helper when it is removed.
    const std::shared_ptr<EditorHelperProcess> helper =
        static_cast<WebViewPlugView*> (view.get ())->bridgedView ()->process;
    ASSERT_TRUE (loop.runUntil ([&] { return controller->helloWasSent (); }, 10.0));
    ASSERT_EQ (::kill (helper->processId (), SIGKILL), 0);
    ASSERT_TRUE (loop.runUntil ([&] { return !helper->running (); }, 10.0));
    // Called before the loop is pumped again, so the restart is still pending when the view goes.
    EXPECT_EQ (view->removed (), kResultOk);
    EXPECT_EQ (loop.timerCount (), 0u) << "the restart was called off";
    EXPECT_FALSE (loop.runUntil ([&] { return helper->running (); }, 0.5));
}

// A host whose context offers no run loop, and the plug frame of an editor
// that does (as Ardour hands its run loop over).
class EditorCadence : public testing::Test
{
  protected:
    // The run loop is withdrawn before any initialize () call can ask for it. Each test calls
    // initialize () itself, after it has begun to capture stderr.
    void SetUp () override
    {
        host.offerRunLoop = false;
        controller = new TevloController ();
    }
    void TearDown () override { controller->release (); }

    test::TestHost host;
    TevloController* controller = nullptr;
    test::PollRunLoop frame;
};

TEST_F (EditorCadence, ClockStartsOnTheRunLoopOfTheEditorsFrameAndRunsToTerminate)
{
    testing::internal::CaptureStderr ();
    ASSERT_EQ (controller->initialize (&host), kResultOk);
    EXPECT_FALSE (controller->cadenceClockRunning ());
    {
        // The inner scope ends the view's life before the checks that the controller's clock goes
        // on without it.
        auto view = owned (createWebViewEditor (controller, TEVLO_TEST_UI_ROOT, TEVLO_FAKE_HELPER));
        view->setFrame (&frame);
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (static_cast<uintptr_t> (0x400001)),
                                   kPlatformTypeX11EmbedWindowID),
                   kResultOk);
        EXPECT_TRUE (controller->cadenceClockRunning ());
        EXPECT_EQ (frame.timerCount (), 2u) << "the controller's clock and the view's timer";
        view->removed ();
        view->setFrame (nullptr);
    }
    EXPECT_TRUE (controller->cadenceClockRunning ()) << "the controller's clock outlives the view";
    EXPECT_EQ (frame.timerCount (), 1u);
    controller->terminate ();
    // The timer count falls from 2 to 1 with the view and to 0 with terminate (), which shows who
    // owns which timer.
    EXPECT_EQ (frame.timerCount (), 0u);
    EXPECT_EQ (testing::internal::GetCapturedStderr ().find ("no run loop"), std::string::npos);
}

TEST_F (EditorCadence, HostWithoutAnyRunLoopIsToldOnceAtTheEnd)
{
    testing::internal::CaptureStderr ();
    ASSERT_EQ (controller->initialize (&host), kResultOk);
    // Two separate captures tell which call printed: initialize () must stay silent, and the
    // warning belongs to terminate ().
    EXPECT_EQ (testing::internal::GetCapturedStderr (), "") << "a run loop may still come";
    testing::internal::CaptureStderr ();
    controller->terminate ();
    // Comparing the whole output, not searching in it, also catches a warning printed twice.
    EXPECT_EQ (testing::internal::GetCapturedStderr (),
               "tevlo-plugin-shell: the host offers no run loop; no cadence clock runs\n");
}

} // namespace
} // namespace tevlo::test::editor
