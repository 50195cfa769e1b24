// A host run loop that tests turn by hand: it keeps the registered timers
// with their periods and fires them on request.
#pragma once

#include <algorithm>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"

namespace tevlo::test
{

// Stands in for a host's timer service: registerTimer records a handler with its period, and
// fireAll calls the recorded handlers without waiting, so the period is stored but has no effect
// here. Registration takes a reference on the handler and unregisterTimer gives it back. Event
// handlers are refused, whatever the descriptor.
class FakeRunLoop : public Steinberg::Linux::IRunLoop
{
  public:
    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        Steinberg::Linux::TimerInterval ms;
    };

    std::vector<Timer> timers;
    // Any value but kResultOk makes registerTimer return it, leaving the handler neither stored
    // nor referenced.
    Steinberg::tresult registerResult = Steinberg::kResultOk;

    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler*,
                                                        Steinberg::Linux::FileDescriptor) override
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler*) override
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler,
                                                 Steinberg::Linux::TimerInterval ms) override
    {
        if (registerResult != Steinberg::kResultOk)
            return registerResult;
        handler->addRef ();
        timers.push_back ({handler, ms});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override
    {
        // Finds the first match, so a handler registered twice needs two calls to be gone.
        auto it = std::find_if (timers.begin (), timers.end (),
                                [&] (const Timer& t) { return t.handler == handler; });
        if (it == timers.end ())
            return Steinberg::kResultFalse;
        timers.erase (it);
        handler->release ();
        return Steinberg::kResultOk;
    }

    // Every timer registered now fires once, in registration order.
    void fireAll ()
    {
        // Iterates over a copy because onTimer may register or unregister, which would invalidate
        // iterators into timers. A timer added during the round waits for the next call.
        const std::vector<Timer> now = timers;
        for (const Timer& t : now)
            t.handler->onTimer ();
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        QUERY_INTERFACE (iid, obj, Steinberg::FUnknown::iid, Steinberg::Linux::IRunLoop)
        QUERY_INTERFACE (iid, obj, Steinberg::Linux::IRunLoop::iid, Steinberg::Linux::IRunLoop)
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // Lives on the test's stack.
    Steinberg::uint32 PLUGIN_API addRef () override { return 1; }
    // Nothing is counted or deleted, so an unbalanced release cannot end the loop's life.
    Steinberg::uint32 PLUGIN_API release () override { return 1; }
};

} // namespace tevlo::test
