/*
 * Starts and stops a periodic callback on a fake run loop whose timers are fired by hand, so no
 * test waits for real time. A successful start gives a handle that has to be passed to
 * tevloStopCadenceClock; null means that no clock runs. The last table checks how an interval in
 * seconds becomes the timer's milliseconds.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "editor/cadence_clock.h"
#include "support/fake_run_loop.h"

namespace tevlo::test::editor
{
namespace
{

using test::FakeRunLoop;

// The context is the test's own int, which must outlive the clock that counts into it.
void countTick (void* context)
{
    ++*static_cast<int*> (context);
}

TEST (CadenceClock, NullCallbackSchedulesNothing)
{
    FakeRunLoop loop;
    EXPECT_EQ (startCadenceClockOn (&loop, nullptr, nullptr, 0.1), nullptr);
    EXPECT_EQ (tevloStartCadenceClock (nullptr, nullptr, 0.1), nullptr);
    EXPECT_TRUE (loop.timers.empty ());
}

TEST (CadenceClock, StopOfNullDoesNothing)
{
    tevloStopCadenceClock (nullptr);
}

// 0.25 s becomes a 250 ms timer. Stopping takes the timer off the loop, so the third firing
// reaches nobody and the count stays at 2.
TEST (CadenceClock, FiringCallsTheCallbackWithItsContext)
{
    FakeRunLoop loop;
    int ticks = 0;
    void* clock = startCadenceClockOn (&loop, &countTick, &ticks, 0.25);
    ASSERT_NE (clock, nullptr);
    ASSERT_EQ (loop.timers.size (), 1u);
    EXPECT_EQ (loop.timers[0].ms, 250u);
    loop.fireAll ();
    loop.fireAll ();
    EXPECT_EQ (ticks, 2);

    tevloStopCadenceClock (clock);
    EXPECT_TRUE (loop.timers.empty ());
    loop.fireAll ();
    EXPECT_EQ (ticks, 2);
}

// When the loop refuses the timer the caller gets null, not a handle to a clock that would never
// tick.
TEST (CadenceClock, ARefusedTimerGivesNoClock)
{
    FakeRunLoop loop;
    loop.registerResult = Steinberg::kResultFalse;
    int ticks = 0;
    EXPECT_EQ (startCadenceClockOn (&loop, &countTick, &ticks, 0.1), nullptr);
}

// Both ways of starting are refused here and share a single notice, so two failures give at most
// one line.
TEST (CadenceClock, NoRunLoopMeansNoClockAndOneLine)
{
    int ticks = 0;
    testing::internal::CaptureStderr ();
    void* first = startCadenceClockOn (nullptr, &countTick, &ticks, 0.1);
    void* second = tevloStartCadenceClock (&countTick, &ticks, 0.1);
    const std::string err = testing::internal::GetCapturedStderr ();
    EXPECT_EQ (first, nullptr);
    EXPECT_EQ (second, nullptr);
    // Said once per process: only when no earlier test said it already.
    EXPECT_LE (std::count (err.begin (), err.end (), '\n'), 1);
}

TEST (CadenceClock, RunLoopComesFromTheContextFirst)
{
    FakeRunLoop loop;
    EXPECT_EQ (hostRunLoop (&loop).get (), &loop);
    EXPECT_EQ (hostRunLoop (nullptr).get (), nullptr);
}

struct IntervalCase
{
    double seconds;
    Steinberg::Linux::TimerInterval ms;
};

class CadenceInterval : public testing::TestWithParam<IntervalCase>
{
};

TEST_P (CadenceInterval, BecomesWholeMilliseconds)
{
    EXPECT_EQ (cadenceTimerMilliseconds (GetParam ().seconds), GetParam ().ms);
}

// A thirtieth of a second is 33.3 ms and becomes 33, which is also the fallback for zero, negative
// and NaN intervals. 0.0001 s is 0.1 ms and is raised to 1, so the timer never gets a zero
// interval; infinity is capped at 86400000 ms, one day.
INSTANTIATE_TEST_SUITE_P (Table, CadenceInterval,
                          testing::Values (IntervalCase{1.0 / 30.0, 33}, IntervalCase{0.0, 33},
                                           IntervalCase{-5.0, 33},
                                           IntervalCase{std::numeric_limits<double>::quiet_NaN (), 33},
                                           IntervalCase{1.0, 1000}, IntervalCase{0.0001, 1},
                                           IntervalCase{std::numeric_limits<double>::infinity (), 86400000}));

} // namespace
} // namespace tevlo::test::editor
