// The cadence clock: a repeating timer on the host's main run loop that calls
// one callback with one context pointer.
//
// On Linux the main run loop is the host's Steinberg::Linux::IRunLoop. The
// exported pair finds it through the plug-in factory's host context; callers
// that hold a run loop of their own (the controller's host context, an
// editor's plug frame) start a clock on it directly.
#pragma once

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

extern "C"
{

    typedef void (*TevloCadenceCallback) (void* context);

    // Null for a null callback or when no run loop is known; otherwise a handle
    // owning the scheduled timer. An interval that is not above 0 (NaN included)
    // means 1/30 s.
    void* tevloStartCadenceClock (TevloCadenceCallback callback, void* context, double intervalSeconds);

    // Unschedules the timer and releases the handle; null does nothing. The
    // handle must not be used afterwards.
    void tevloStopCadenceClock (void* handle);

} // extern "C"

namespace tevlo
{

// The same as tevloStartCadenceClock on a given run loop (null: no clock,
// silently; the caller knows whether a run loop may still come).
void* startCadenceClockOn (Steinberg::Linux::IRunLoop* runLoop, TevloCadenceCallback callback, void* context,
                           double intervalSeconds);

// "the host offers no run loop; no cadence clock runs" on standard error,
// once per process.
void reportNoCadenceRunLoop ();

// The host's run loop: the one `context` offers, else the one the plug-in
// factory was given by its host; null when neither has one.
Steinberg::IPtr<Steinberg::Linux::IRunLoop> hostRunLoop (Steinberg::FUnknown* context);

// The run loop's timer period for an interval: whole milliseconds from 1 to
// one day; 33 ms for 1/30 s and for intervals that are not above 0.
Steinberg::Linux::TimerInterval cadenceTimerMilliseconds (double intervalSeconds);

} // namespace tevlo
