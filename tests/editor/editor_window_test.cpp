// The editor in a real X11 window (run under Xvfb): the helper embeds the
// web view into the window, the page loads over "tevlo-ui", greets the
// controller and edits parameters, and a screenshot of the window is written
// next to the test.
#include <algorithm>
#include <csignal>
#include <ostream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "display_test.h"
#include "editor/bridged_web_view.h"
#include "editor/web_view_editor.h"
#include "formats/state_chunk.h"
#include "probed_editor.h"
#include "process_table.h"
#include "processor/factory_presets.h"
#include "support/poll_run_loop.h"
#include "x11_test_window.h"

namespace tevlo::test::editor
{
namespace
{

using namespace Steinberg;

// Drives the editor through IPlugView as a host would. The view holds the loop as its frame, and
// loop is declared first, so it outlives the view.
class EditorWindow : public test::editor::DisplayTest<960, 600>
{
  protected:
    void TearDown () override
    {
        // A test that has already called removed () sets view to null, so it isn't called a second
        // time here.
        if (view)
            view->removed ();
        view = nullptr;
        test::ControllerTest::TearDown ();
    }

    // A failed ASSERT leaves only this function, not the test that called it.
    void open (const char* folder)
    {
        // owned () takes over the reference that createWebViewEditor () returns without adding
        // one, so clearing view gives it up.
        view = owned (createWebViewEditor (controller, folder, TEVLO_EDITOR_HELPER));
        ASSERT_TRUE (view);
        // A VST 3 view on Linux finds the host's run loop through its frame, so the frame is set
        // before attached ().
        view->setFrame (&loop);
        ASSERT_EQ (view->attached (window.parentHandle (), kPlatformTypeX11EmbedWindowID), kResultOk);
    }
    bool waitFor (const std::function<bool ()>& done, double seconds = 30.0)
    {
        return loop.runUntil (done, seconds);
    }
    // Takes the first edit recorded for id, not the latest. value is left as it was when there is
    // none, so callers start it at -1, outside the normalized range of 0 to 1.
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
    // The log must hold at least one entry, because the index is count - 1.
    std::string lastKind () const
    {
        const auto& log = controller->lifecycle ();
        return diagnosticLifecycleKindName (log.at (log.count - 1).kind);
    }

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
    // The condition is never true, so this runs the loop for the whole second. The timeout is
    // expected and its result is ignored.
    waitFor ([] { return false; }, 1.0);
    EXPECT_TRUE (window.writeScreenshot (TEVLO_SCREENSHOT_DIR "/editor_window.png"));

    // ViewRect takes left, top, right and bottom, so this is 1200 wide and 700 high. The width is
    // then polled, because the helper's window changes size only some time after onSize ()
    // returns.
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
    // 1000 on a linear range from 20 to 20000 is 980 / 19980, about 0.049.
    EXPECT_DOUBLE_EQ (freq, (1000.0 - 20.0) / (20000.0 - 20.0));

    // band1.gain 15 dB reaches the page, which answers with output.gain 7.5 dB.
    controller->setParamNormalized (4, 0.75);
    double output = -1.0;
    ASSERT_TRUE (waitFor ([&] { return performedFor (30, output); }));
    // 7.5 on a range from -24 to 24 is 31.5 / 48 = 0.65625.
    EXPECT_DOUBLE_EQ (output, (7.5 + 24.0) / 48.0);
}

TEST_F (EditorWindow, DestroyedHostWindowEndsTheHelperNotTheHost)
{
    open (TEVLO_TEST_UI_ROOT);
    ASSERT_TRUE (waitFor ([&] { return controller->helloWasSent (); }));
    // The window goes while the view is still attached. The loss must be logged as an error first,
    // and a later removed () must still succeed and log the close after it.
    window.destroy ();
    ASSERT_TRUE (waitFor ([&] { return lastKind () == "editorError"; }));
    EXPECT_EQ (view->removed (), kResultOk);
    EXPECT_EQ (lastKind (), "editorClosed");
    // Keeps TearDown () from calling removed () again.
    view = nullptr;
}

// The product page with the test script, in a window as large as the
// largest view, through a bridge host that hears the script's answers.
class ProbedEditor : public test::editor::DisplayTest<1600, 1000>
{
  protected:
    void SetUp () override
    {
        test::editor::DisplayTest<1600, 1000>::SetUp ();
        // A skip in the base SetUp () returns only from that function, so it has to be checked
        // here before going on.
        if (IsSkipped ())
            return;
        // Must come before open (), since the probing host passes the page's messages and the
        // editor events on through this pointer.
        probing.controller = controller;
        std::string name = testing::UnitTest::GetInstance ()->current_test_info ()->name ();
        // Names of parameterized tests contain a slash:
        // "EveryBandsControlsAreOnThePageAndReachable/960x600" ends in "_960x600" here. The folder
        // stays a single path component, and tests don't overwrite each other's page.
        std::replace (name.begin (), name.end (), '/', '_');
        folder = test::editor::makeProbedPage (TEVLO_TEST_UI_ROOT, TEVLO_PAGE_PROBE,
                                               TEVLO_SCREENSHOT_DIR "/probed_ui_" + name);
        ASSERT_FALSE (folder.empty ());
    }
    // Also runs after a skipped or failed SetUp (), when view is still null. The view is detached
    // from probing before the base class tears down.
    void TearDown () override
    {
        if (view)
            tevloDetachBridgedWebView (view, &probing);
        view = nullptr;
        test::ControllerTest::TearDown ();
    }

    // Opens the page at a size and waits until it has greeted and drawn.
    void open (int width, int height)
    {
        // The X11 window ID travels as a pointer value in the plug-in interface and is turned back
        // into a number for the frame.
        WebViewFrame frame;
        frame.parentWindow = reinterpret_cast<unsigned long> (window.parentHandle ());
        frame.width = width;
        frame.height = height;
        view = createBridgedWebView (&probing, folder.c_str (), frame, &loop, TEVLO_EDITOR_HELPER);
        ASSERT_NE (view, nullptr);
        // readyCount is never reset, so open () is for one call per test. The tests that kill a
        // process wait for the count to reach 2.
        ASSERT_TRUE (loop.runUntil ([&] { return probing.readyCount == 1; }, 30.0)) << "no tevlo.ready";
        settle ();
    }
    // Runs the loop for the full time, as its condition is never true. A plain sleep would leave
    // the loop's events unserved.
    void settle (double seconds = 0.6)
    {
        loop.runUntil ([] { return false; }, seconds);
    }
    // Sends the question and runs the loop until an answer of the same type is in. After 10
    // seconds it returns a null value instead, so callers check is_object () before reading
    // fields.
    nlohmann::json ask (const std::string& type)
    {
        probing.ask (type);
        if (!loop.runUntil ([&] { return probing.has (type); }, 10.0))
            return nullptr;
        return probing.take (type);
    }
    // Read afresh on each call, because the helper can be replaced while the view stays; an ID
    // kept from before then names the dead process. 0 means there is no view or no process.
    pid_t helperPid () const { return view && view->process ? view->process->processId () : 0; }
    // Returns -1 when the script doesn't answer, which can't pass for a real count.
    int draws ()
    {
        const nlohmann::json answer = ask ("probe.draws");
        return answer.is_object () ? answer.value ("draws", -1) : -1;
    }
    // "?" stands for a missing answer and equals no preset name the tests compare with, so silence
    // fails them.
    std::string shownPreset ()
    {
        const nlohmann::json answer = ask ("probe.preset");
        return answer.is_object () ? answer.value ("value", std::string ("?")) : "?";
    }

    test::PollRunLoop loop;
    test::editor::ProbingHost probing;
    // A plain pointer: nothing is released by its going out of scope, and TearDown () has to
    // detach it.
    BridgedWebView* view = nullptr;
    std::string folder;
};

TEST_F (ProbedEditor, CoveredPageIsRepaintedWithoutInput)
{
    open (960, 600);
    // The picture must have come to rest before the first grab, as the last one is compared with
    // it pixel by pixel.
    settle (1.0);
    const int x = 200, y = 150, w = 420, h = 260;
    const std::vector<std::uint32_t> before = window.grab (x, y, w, h);
    ASSERT_FALSE (before.empty ());
    // A menu or dialog of the host over the page, then gone again.
    window.cover (x, y, w, h);
    settle (0.3);
    // Without this check the test would also pass if the cover had never appeared, since the two
    // grabs would then be equal anyway.
    EXPECT_NE (window.grab (x, y, w, h), before) << "the cover was not drawn";
    window.uncover ();
    settle (1.0);
    EXPECT_TRUE (window.grab (x, y, w, h) == before) << "the uncovered rectangle was not repainted";
    window.writeScreenshot (TEVLO_SCREENSHOT_DIR "/editor_uncovered.png");
}

struct ViewSize
{
    int width;
    int height;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ViewSize. Otherwise a failure would print the struct's raw bytes.
void PrintTo (const ViewSize& size, std::ostream* out)
{
    *out << size.width << " x " << size.height;
}

// The base is already a test fixture, so only the parameter interface is added.
class ProbedEditorSize : public ProbedEditor, public testing::WithParamInterface<ViewSize>
{
};

// Every band's switch, type list and three sliders lie inside the page and
// take the pointer; the curve's bitmap is its size on screen in device pixels.
void expectEverythingInReach (const nlohmann::json& layout, int width, int height)
{
    // Stops at the null value ask () gives on a timeout; indexing it below would throw.
    ASSERT_TRUE (layout.is_object ());
    EXPECT_EQ (layout["width"], width);
    EXPECT_EQ (layout["height"], height);
    // Five controls for each of six bands.
    ASSERT_EQ (layout["controls"].size (), 30u);
    for (const nlohmann::json& c : layout["controls"])
    {
        const std::string where = c["band"].get<std::string> () + " " + c["kind"].get<std::string> ();
        EXPECT_GE (c["left"].get<double> (), 0.0) << where;
        EXPECT_GE (c["top"].get<double> (), 0.0) << where;
        EXPECT_LE (c["right"].get<double> (), width) << where;
        EXPECT_LE (c["bottom"].get<double> (), height) << where;
        // A control squeezed to almost nothing would still lie inside the page, so a minimum width
        // is checked too.
        EXPECT_GT (c["right"].get<double> () - c["left"].get<double> (), 8.0) << where;
        EXPECT_TRUE (c["reachable"].get<bool> ()) << where << " is covered";
    }
    const nlohmann::json& canvas = layout["canvas"];
    const double ratio = canvas["ratio"].get<double> ();
    // A bitmap has whole pixels while the CSS size times the ratio may be fractional, hence the
    // tolerance of one pixel.
    EXPECT_NEAR (canvas["width"].get<double> (), canvas["cssWidth"].get<double> () * ratio, 1.0);
    EXPECT_NEAR (canvas["height"].get<double> (), canvas["cssHeight"].get<double> () * ratio, 1.0);
    EXPECT_LE (canvas["cssWidth"].get<double> (), width);
    EXPECT_GE (canvas["cssHeight"].get<double> (), 60.0);
}

TEST_P (ProbedEditorSize, EveryBandsControlsAreOnThePageAndReachable)
{
    const ViewSize size = GetParam ();
    open (size.width, size.height);
    expectEverythingInReach (ask ("probe.layout"), size.width, size.height);
    window.writeScreenshot (TEVLO_SCREENSHOT_DIR "/editor_" + std::to_string (size.width) + "x" +
                            std::to_string (size.height) + ".png");
}

INSTANTIATE_TEST_SUITE_P (Sizes, ProbedEditorSize,
                          testing::Values (ViewSize{640, 420}, ViewSize{960, 600}, ViewSize{1600, 1000}),
                          [] (const testing::TestParamInfo<ViewSize>& info) {
                              // Gives suffixes such as "640x420". GoogleTest accepts only letters,
                              // digits and underscores here, and each name must be unique.
                              return std::to_string (info.param.width) + "x" +
                                     std::to_string (info.param.height);
                          });

TEST_F (ProbedEditor, PageShrunkFromTheLargestSizeKeepsEverythingInReach)
{
    open (1600, 1000);
    resizeBridgedWebView (view, 640, 420);
    // The resize reaches the page later, so the page is asked until it reports the new size. The
    // condition calls ask (), which runs the loop again inside this run.
    ASSERT_TRUE (loop.runUntil (
        [&]
        {
            const nlohmann::json layout = ask ("probe.layout");
            return layout.is_object () && layout["width"] == 640 && layout["height"] == 420;
        },
        10.0));
    settle ();
    // Asked again after settling, because the layout that ended the wait was taken as soon as the
    // size matched.
    expectEverythingInReach (ask ("probe.layout"), 640, 420);
}

TEST_F (ProbedEditor, UnchangedValuesFromTheHostDrawNothing)
{
    open (960, 600);
    // Draws so far, taken as the base: the page has already drawn at least once by now, so only
    // the difference counts.
    const int start = draws ();
    ASSERT_GE (start, 1) << "the hello was drawn";
    // An automation lane in Play with the transport stopped: one value, 25
    // times a second, for two seconds.
    for (int i = 0; i < 50; ++i)
    {
        controller->setParamNormalized (4, 0.75);
        settle (0.04);
    }
    settle (0.3);
    // Of the 50 equal values the first changes the parameter and the other 49 must cause no
    // drawing.
    EXPECT_EQ (draws (), start + 1) << "only the first, which changed the value";
}

TEST_F (ProbedEditor, PresetListFollowsTheHost)
{
    open (960, 600);
    EXPECT_EQ (shownPreset (), "flat") << "the defaults are the flat preset";

    // A program change through the host.
    controller->setParamNormalized (kProgramChangeParamId, 2.0 / 6.0);
    settle ();
    // The program parameter is the preset's index divided by 6, so 2 / 6 picks index 2. Likewise 5
    // / 6 picks the telephone preset, which is TEVLO_FACTORY_PRESETS[5].
    EXPECT_EQ (shownPreset (), "vocal-air");

    // An edit afterwards: the values are no longer the preset's.
    controller->setParamNormalized (4, 0.6);
    settle ();
    EXPECT_EQ (shownPreset (), "");

    // A state restored with the telephone preset's values.
    double plain[TEVLO_PARAM_COUNT];
    // The preset table holds normalized values but the state is written from plain ones, so each
    // is converted with its own parameter's description.
    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
        plain[i] = tevlo_param_to_plain (TEVLO_PARAMS[i], TEVLO_FACTORY_PRESETS[5].values[i]);
    const std::string state =
        writeStateJson (plain, -1, nullptr, SAMPLER_ASSET_NONE, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ (controller->setComponentState (test::streamOf (state)), kResultOk);
    settle ();
    EXPECT_EQ (shownPreset (), "telephone");
}

TEST_F (ProbedEditor, PageComesBackAfterItsWebProcessIsKilled)
{
    open (960, 600);
    const pid_t web = test::editor::webProcessUnder (helperPid ());
    ASSERT_NE (web, 0);
    // Only the web process dies; the helper stays and has to load the page again, which shows as a
    // second greeting.
    ASSERT_EQ (::kill (web, SIGKILL), 0);
    ASSERT_TRUE (loop.runUntil ([&] { return probing.readyCount == 2; }, 30.0))
        << "the reloaded page never greeted the controller";
    EXPECT_TRUE (controller->helloWasSent ());
    settle (1.0);
    EXPECT_NE (test::editor::webProcessUnder (helperPid ()), 0);
    // The killed process must have been reaped by its parent, not just replaced.
    EXPECT_TRUE (test::editor::zombiesUnder (::getpid ()).empty ());
    // The new page shows host edits again.
    controller->setParamNormalized (kProgramChangeParamId, 5.0 / 6.0);
    settle ();
    EXPECT_EQ (shownPreset (), "telephone");
}

TEST_F (ProbedEditor, PageComesBackAfterTheHelperIsKilled)
{
    open (960, 600);
    // Kept to compare with the ID of the helper that takes over.
    const pid_t helper = helperPid ();
    ASSERT_GT (helper, 0);
    ASSERT_EQ (::kill (helper, SIGKILL), 0);
    // The host's container closes if what it embeds goes with the helper.
    ASSERT_TRUE (loop.runUntil (
        [&]
        {
            // Called on every check, so the container may close at any moment up to the second
            // greeting. If it is still open afterwards, it was not found empty in between.
            window.closeContainerWhenEmptied ();
            return probing.readyCount == 2;
        },
        30.0))
        << "no new helper greeted the controller";
    EXPECT_TRUE (window.containerOpen ());
    EXPECT_NE (helperPid (), helper);
    settle (1.0);
    // Reports each zombie by ID and name rather than only that there are some.
    for (const test::editor::ProcessInfo& z : test::editor::zombiesUnder (::getpid ()))
        ADD_FAILURE () << "zombie " << z.pid << " (" << z.name << ")";
    EXPECT_EQ (window.childWidth (), 960u);
    controller->setParamNormalized (kProgramChangeParamId, 1.0 / 6.0);
    settle ();
    EXPECT_EQ (shownPreset (), "low-cut-80");
}

} // namespace
} // namespace tevlo::test::editor
