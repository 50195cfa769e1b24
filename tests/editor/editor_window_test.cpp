// The editor in a real X11 window (run under Xvfb): the helper embeds the
// web view into the window, the page loads over "tevlo-ui", greets the
// controller and edits parameters, and a screenshot of the window is written
// next to the test.
#include <string>

#include <gtest/gtest.h>

#include "controller_harness.h"
#include "editor/web_view_editor.h"
#include "poll_run_loop.h"
#include "x11_test_window.h"

namespace tevlo
{
namespace
{

using namespace Steinberg;

class EditorWindow : public test::ControllerTest
{
  protected:
    void SetUp () override
    {
        if (!window.valid ())
            GTEST_SKIP () << "no X display";
        test::ControllerTest::SetUp ();
    }
    void TearDown () override
    {
        if (view)
            view->removed ();
        view = nullptr;
        test::ControllerTest::TearDown ();
    }

    void open (const char* folder)
    {
        view = owned (createWebViewEditor (controller, folder, TEVLO_EDITOR_HELPER));
        ASSERT_TRUE (view);
        view->setFrame (&loop);
        ASSERT_EQ (view->attached (window.parentHandle (), kPlatformTypeX11EmbedWindowID), kResultOk);
    }
    bool waitFor (const std::function<bool ()>& done, double seconds = 30.0)
    {
        return loop.runUntil (done, seconds);
    }
    bool performedFor (std::uint32_t id, double& value) const
    {
        for (const test::Edit& e : handler.performed ())
            if (e.id == id)
            {
                value = e.value;
                return true;
            }
        return false;
    }
    std::string lastKind () const
    {
        const auto& log = controller->lifecycle ();
        return diagnosticLifecycleKindName (log.at (log.count - 1).kind);
    }

    test::X11TestWindow window{960, 600};
    test::PollRunLoop loop;
    IPtr<IPlugView> view;
};

TEST_F (EditorWindow, ProductPageGreetsTheControllerAndShowsHostEdits)
{
    open (TEVLO_TEST_UI_ROOT);
    ASSERT_TRUE (waitFor ([&] { return controller->helloWasSent (); }))
        << "the page never posted tevlo.ready";
    EXPECT_EQ (window.childWidth (), 960u);
    // Host edits reach the page; give it a moment to draw.
    controller->setParamNormalized (9, 0.75);
    controller->setParamNormalized (22, 0.2);
    waitFor ([] { return false; }, 1.0);
    EXPECT_TRUE (window.writeScreenshot (TEVLO_SCREENSHOT_DIR "/editor_window.png"));

    ViewRect larger (0, 0, 1200, 700);
    ASSERT_EQ (view->onSize (&larger), kResultOk);
    EXPECT_TRUE (waitFor ([&] { return window.childWidth () == 1200u; }, 10.0));
}

TEST_F (EditorWindow, PageEditsReachTheHostBothWays)
{
    open (TEVLO_ROUNDTRIP_PAGE);
    ASSERT_TRUE (waitFor ([&] { return controller->helloWasSent (); }));
    double freq = -1.0;
    ASSERT_TRUE (waitFor ([&] { return performedFor (2, freq); }))
        << "the page's edit after its navigation attempt";
    EXPECT_DOUBLE_EQ (freq, (1000.0 - 20.0) / (20000.0 - 20.0));

    // band1.gain 15 dB reaches the page, which answers with output.gain 7.5 dB.
    controller->setParamNormalized (4, 0.75);
    double output = -1.0;
    ASSERT_TRUE (waitFor ([&] { return performedFor (30, output); }));
    EXPECT_DOUBLE_EQ (output, (7.5 + 24.0) / 48.0);
}

TEST_F (EditorWindow, DestroyedHostWindowEndsTheHelperNotTheHost)
{
    open (TEVLO_TEST_UI_ROOT);
    ASSERT_TRUE (waitFor ([&] { return controller->helloWasSent (); }));
    window.destroy ();
    ASSERT_TRUE (waitFor ([&] { return lastKind () == "editorError"; }));
    EXPECT_EQ (view->removed (), kResultOk);
    EXPECT_EQ (lastKind (), "editorClosed");
    view = nullptr;
}

} // namespace
} // namespace tevlo
