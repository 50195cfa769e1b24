// Figures of the editor in a real X11 window, printed, never asserted (run by
// hand under Xvfb; not part of the test suite):
//   - the time from attached () to the settled page (the last change of the
//     window's pixels), median over warm openings;
//   - RSS and PSS of the helper and each process below it, one editor open;
//   - CPU of the web process while the host sends one unchanged value 25
//     times a second.
// TEVLO_FIGURE_RUNS sets the number of warm openings (10).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "display_test.h"
#include "editor/web_view_editor.h"
#include "process_table.h"
#include "support/poll_run_loop.h"
#include "x11_test_window.h"

namespace tevlo::test::editor
{
namespace
{

using namespace Steinberg;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960;
constexpr int kHeight = 600;

std::uint64_t hashOf (const std::vector<std::uint32_t>& pixels)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint32_t p : pixels)
        h = (h ^ p) * 1099511628211ull;
    return h;
}

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now () - start).count ();
}

class EditorFigures : public test::editor::DisplayTest<kWidth, kHeight>
{
  protected:
    void TearDown () override
    {
        close ();
        test::ControllerTest::TearDown ();
    }

    // Opens the view and returns the seconds until the window's pixels last
    // changed, watched until they have held still for `quiet` seconds.
    double openAndSettle (double quiet = 2.5)
    {
        view = owned (createWebViewEditor (controller, TEVLO_TEST_UI_ROOT, TEVLO_EDITOR_HELPER));
        view->setFrame (&loop);
        const auto start = Clock::now ();
        if (view->attached (window.parentHandle (), kPlatformTypeX11EmbedWindowID) != kResultOk)
            return -1.0;
        std::uint64_t last = hashOf (window.grab (0, 0, kWidth, kHeight));
        double changedAt = 0.0;
        greetedAt = -1.0;
        while (secondsSince (start) < 15.0)
        {
            loop.runUntil ([] { return false; }, 0.01);
            if (greetedAt < 0.0 && controller->helloWasSent ())
                greetedAt = secondsSince (start);
            const std::uint64_t now = hashOf (window.grab (0, 0, kWidth, kHeight));
            if (now != last)
            {
                last = now;
                changedAt = secondsSince (start);
            }
            else if (controller->helloWasSent () && secondsSince (start) - changedAt > quiet)
                break;
        }
        return changedAt;
    }
    void close ()
    {
        if (!view)
            return;
        view->removed ();
        view->setFrame (nullptr);
        view = nullptr;
        // The last view's processes are gone before the next one starts.
        loop.runUntil ([] { return false; }, 0.3);
    }
    pid_t helperPid () const
    {
        auto* plug = static_cast<WebViewPlugView*> (view.get ());
        return plug->bridgedView () && plug->bridgedView ()->process
                   ? plug->bridgedView ()->process->processId ()
                   : 0;
    }

    test::PollRunLoop loop;
    IPtr<IPlugView> view;
    double greetedAt = -1.0; // when the page's "tevlo.ready" came
};

TEST_F (EditorFigures, OpeningMemoryAndIdleCpu)
{
    const char* runsText = std::getenv ("TEVLO_FIGURE_RUNS");
    const int runs = runsText ? std::max (1, std::atoi (runsText)) : 10;

    // One cold opening fills the caches; the warm ones are counted.
    openAndSettle ();
    close ();
    std::vector<double> settled;
    for (int i = 0; i < runs; ++i)
    {
        settled.push_back (openAndSettle ());
        std::printf ("figure: opening %d: page greeted after %.3f s, settled after %.3f s\n", i + 1,
                     greetedAt, settled.back ());
        std::fflush (stdout);
        if (i + 1 < runs)
            close ();
    }
    std::sort (settled.begin (), settled.end ());
    const double median = runs % 2 ? settled[runs / 2] : (settled[runs / 2 - 1] + settled[runs / 2]) / 2.0;
    std::printf ("figure: settled page, median of %d warm openings: %.3f s (min %.3f, max %.3f)\n", runs,
                 median, settled.front (), settled.back ());

    long long rss = 0, pss = 0;
    for (const test::editor::ProcessInfo& p : test::editor::processTree (helperPid ()))
    {
        const test::editor::Memory m = test::editor::memoryOf (p.pid);
        rss += m.rssKb;
        pss += m.pssKb;
        std::printf ("figure: %-16s pid %d: RSS %.1f MB, PSS %.1f MB\n", p.name.c_str (), p.pid,
                     m.rssKb / 1024.0, m.pssKb / 1024.0);
    }
    std::printf ("figure: helper and descendants: RSS %.1f MB, PSS %.1f MB\n", rss / 1024.0, pss / 1024.0);

    const pid_t web = test::editor::webProcessUnder (helperPid ());
    ASSERT_NE (web, 0) << "no web process below the helper";
    test::editor::ProcessInfo before, after;
    ASSERT_TRUE (test::editor::readProcess (web, before));
    const auto start = Clock::now ();
    constexpr double kSeconds = 10.0;
    // An automation lane in Play with the transport stopped: the same value
    // 25 times a second.
    for (int i = 0; secondsSince (start) < kSeconds; ++i)
    {
        controller->setParamNormalized (4, 0.75);
        loop.runUntil ([&] { return secondsSince (start) >= (i + 1) / 25.0; }, 1.0);
    }
    const double elapsed = secondsSince (start);
    ASSERT_TRUE (test::editor::readProcess (web, after));
    const double cpu = static_cast<double> (after.cpuTicks - before.cpuTicks) /
                       static_cast<double> (::sysconf (_SC_CLK_TCK));
    std::printf ("figure: web process CPU with 25 unchanged values/s: %.1f %% of a core (%.2f s in %.1f s)\n",
                 100.0 * cpu / elapsed, cpu, elapsed);
}

} // namespace
} // namespace tevlo::test::editor
