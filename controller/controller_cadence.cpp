// The controller's polls of the processor's diagnostic feeds, driven by the
// cadence clocks.
#include "editor/cadence_clock.h"
#include "tevlo_controller.h"

namespace tevlo
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

void controllerTick (void* context)
{
    static_cast<TevloController*> (context)->tickCadence ();
}

} // namespace

void TevloController::startCadenceClock ()
{
    cadenceClockWanted_ = true;
    if (!cadenceClock_)
        cadenceClock_ = startCadenceClockOn (hostRunLoop (hostContext), &controllerTick, this, 1.0 / 30.0);
    cadenceClockEverRan_ = cadenceClockEverRan_ || cadenceClock_;
}

void TevloController::adoptRunLoop (Linux::IRunLoop* runLoop)
{
    // Some hosts (Ardour among them) offer their run loop only through an
    // editor's plug frame: the clock that could not start in initialize
    // starts there, and stays until terminate.
    if (!cadenceClockWanted_ || cadenceClock_ || !runLoop)
        return;
    cadenceClock_ = startCadenceClockOn (runLoop, &controllerTick, this, 1.0 / 30.0);
    cadenceClockEverRan_ = cadenceClockEverRan_ || cadenceClock_;
}

void TevloController::stopCadenceClock ()
{
    // Only at the end is it known that no run loop ever came.
    if (cadenceClockWanted_ && !cadenceClockEverRan_)
        reportNoCadenceRunLoop ();
    cadenceClockWanted_ = false;
    if (!cadenceClock_)
        return;
    tevloStopCadenceClock (cadenceClock_);
    cadenceClock_ = nullptr;
}

void TevloController::sendTransportPoll ()
{
    IMessage* message = allocateMessage ();
    if (!message)
        return;
    message->setMessageID ("tevlo.diag.transportPoll");
    if (IAttributeList* attributes = message->getAttributes ())
        attributes->setInt ("reset", pollResetPending_ ? 1 : 0);
    sendMessage (message);
    message->release ();
    pollResetPending_ = false;
}

void TevloController::tickCadence ()
{
    makePendingRestart ();
    sendTransportPoll ();
    drainProcessorFeeds ();
}

void TevloController::pollTransport ()
{
    sendTransportPoll ();
}

void TevloController::drainProcessorFeeds ()
{
    sendToProcessor ("tevlo.diag.feedDrain", nullptr, false);
}

void TevloController::sendResetCounters ()
{
    sendToProcessor ("tevlo.diag.resetCounters", nullptr, false);
}

double TevloController::cadenceIntervalSeconds () const
{
    double rate = feedRate_ > 0.0 ? feedRate_ : 30.0;
    if (rate > 30.0)
        rate = 30.0;
    if (rate < 1.0)
        rate = 1.0;
    return 1.0 / rate;
}

} // namespace tevlo
