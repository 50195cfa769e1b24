// The controller's cadence: its clock on the host's run loop and the polls
// each tick sends the processor.
#include <limits>

#include "support/controller_harness.h"

namespace tevlo::test::controller
{
namespace
{

using namespace Steinberg;

using ControllerCadence = ControllerTest;

// Checks the controller against a test host whose run loop holds timers the tests fire by hand,
// and against a processor that records what it is sent. Most tests start from a fixture whose
// controller is already initialized, so its clock is already in the host's timer list. From there
// a tick, an editor subscription or a direct call leads to recorded messages, whose order and
// reset flag are checked. The last two tests build their own host and controller, because they
// vary the setup or the teardown itself.
TEST_F (ControllerCadence, ClockRunsFromInitializeToTerminate)
{
    ASSERT_EQ (host.runLoop.timers.size (), 1u);
    EXPECT_EQ (host.runLoop.timers[0].ms, 33u);
    EXPECT_TRUE (controller->cadenceClockRunning ());
    controller->terminate ();
    EXPECT_TRUE (host.runLoop.timers.empty ());
    EXPECT_FALSE (controller->cadenceClockRunning ());
    controller->release ();
    controller = nullptr;
}

TEST_F (ControllerCadence, StartingTwiceKeepsOneClock)
{
    // Initialization has already started the clock, so this is the second start; a second timer
    // would double the polls.
    controller->startCadenceClock ();
    EXPECT_EQ (host.runLoop.timers.size (), 1u);
}

TEST_F (ControllerCadence, EachTickPollsAndDrains)
{
    host.runLoop.fireAll ();
    host.runLoop.fireAll ();
    // Two ticks give four messages: each tick sends a transport poll, then a feed drain.
    ASSERT_EQ (processor.messages.size (), 4u);
    EXPECT_EQ (processor.messages[0].id, "tevlo.diag.transportPoll");
    // The reset value is present even when it is 0, so a plain poll still carries the field.
    EXPECT_TRUE (processor.messages[0].hasReset);
    EXPECT_EQ (processor.messages[0].reset, 0);
    EXPECT_EQ (processor.messages[1].id, "tevlo.diag.feedDrain");
    EXPECT_FALSE (processor.messages[1].hasJson);
    EXPECT_EQ (processor.messages[2].id, "tevlo.diag.transportPoll");
}

TEST_F (ControllerCadence, SubscribePollsAtOnceWithReset)
{
    sendEditor ({{"type", "tevlo.diag.subscribe"}, {"feeds", {"transport"}}});
    host.runLoop.fireAll ();
    const auto polls = processor.withId ("tevlo.diag.transportPoll");
    // One poll comes from the subscription itself, before any tick, and one from the tick. The
    // reset is spent by the first, so the second carries 0.
    ASSERT_EQ (polls.size (), 2u);
    EXPECT_EQ (polls[0].reset, 1);
    EXPECT_EQ (polls[1].reset, 0);
}

TEST_F (ControllerCadence, ResetWaitsForAMessageObject)
{
    // With no message object to be had, neither the subscription's own poll nor the tick's can be
    // sent, so the reset has to stay pending.
    host.refuseMessages = true;
    sendEditor ({{"type", "tevlo.diag.subscribe"}, {"feeds", {"transport"}}});
    host.runLoop.fireAll ();
    EXPECT_TRUE (processor.messages.empty ());
    EXPECT_TRUE (controller->transportResetPending ());
    host.refuseMessages = false;
    host.runLoop.fireAll ();
    const auto polls = processor.withId ("tevlo.diag.transportPoll");
    // The failed polls are not queued up: one tick gives one poll, which delivers the held reset
    // and clears the flag.
    ASSERT_EQ (polls.size (), 1u);
    EXPECT_EQ (polls[0].reset, 1);
    EXPECT_FALSE (controller->transportResetPending ());
}

TEST_F (ControllerCadence, ResetCountersIsABareMessage)
{
    controller->sendResetCounters ();
    ASSERT_EQ (processor.messages.size (), 1u);
    EXPECT_EQ (processor.messages[0].id, "tevlo.diag.resetCounters");
    EXPECT_FALSE (processor.messages[0].hasJson);
}

struct RateCase
{
    double hz;
    double seconds;
};

class CadenceRate : public ControllerTest, public testing::WithParamInterface<RateCase>
{
};

TEST_P (CadenceRate, FollowsTheSubscribedRateWithinLimits)
{
    sendEditor ({{"type", "tevlo.diag.subscribe"}, {"feeds", json::array ()}, {"hz", GetParam ().hz}});
    EXPECT_DOUBLE_EQ (controller->cadenceIntervalSeconds (), GetParam ().seconds);
}

// The interval is 1/hz held between 1/30 s and 1 s: 0.25 Hz would be 4 s and becomes 1 s, 120 Hz
// becomes 1/30 s, and 10 Hz passes as 0.1 s. Zero and negative rates have no usable interval and
// give 1/30 s.
INSTANTIATE_TEST_SUITE_P (Table, CadenceRate,
                          testing::Values (RateCase{0.0, 1.0 / 30.0}, RateCase{0.25, 1.0},
                                           RateCase{120.0, 1.0 / 30.0}, RateCase{10.0, 0.1},
                                           RateCase{-4.0, 1.0 / 30.0}));

TEST (ControllerCadenceHost, NoRunLoopMeansNoClock)
{
    TestHost host;
    host.offerRunLoop = false;
    auto* controller = new TevloController ();
    // Captured text is dropped unchecked; this keeps anything printed on this path out of the test
    // log.
    testing::internal::CaptureStderr ();
    // A missing run loop does not fail initialization; the controller works on without a clock.
    ASSERT_EQ (controller->initialize (&host), kResultOk);
    testing::internal::GetCapturedStderr ();
    EXPECT_FALSE (controller->cadenceClockRunning ());
    controller->terminate ();
    controller->release ();
}

TEST (ControllerCadenceHost, ReleaseWithoutTerminateStopsTheClock)
{
    TestHost host;
    auto* controller = new TevloController ();
    ASSERT_EQ (controller->initialize (&host), kResultOk);
    ASSERT_EQ (host.runLoop.timers.size (), 1u);
    // The last release has to take the timer off the host's loop, or the loop would keep a
    // callback into a destroyed controller.
    controller->release ();
    EXPECT_TRUE (host.runLoop.timers.empty ());
}

} // namespace
} // namespace tevlo::test::controller
