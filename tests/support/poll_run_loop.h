// A host run loop that really waits: file descriptors through poll() and the
// fake loop's timers by the monotonic clock, turned by the test until a
// condition holds. Also the plug frame that hands it to an editor view.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <poll.h>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"
#include "support/fake_run_loop.h"

namespace tevlo::test
{

// Runs descriptor and timer callbacks on the thread that calls runUntil, which repeats turn until
// its condition holds or time runs out. A turn polls the watched descriptors, calls the handlers
// of those that are ready, then calls the timers that have come due. Timers stay in the base
// class's list, while their next deadlines are kept apart in due, keyed by handler. The object is
// also the plug frame, so a view can query the frame it was given for the run loop.
class PollRunLoop : public FakeRunLoop, public Steinberg::IPlugFrame
{
  public:
    using Clock = std::chrono::steady_clock;

    // Turns the loop until `done` holds or `seconds` pass; true when it held.
    bool runUntil (const std::function<bool ()>& done, double seconds)
    {
        const auto end = Clock::now () + std::chrono::duration_cast<Clock::duration> (
                                             std::chrono::duration<double> (seconds));
        // The condition is tested before the deadline, so one that already holds gives true even
        // with zero seconds, and without a turn.
        while (!done ())
        {
            const auto now = Clock::now ();
            if (now >= end)
                return false;
            // The 20 ms cap has `done` tested again even when no descriptor wakes the poll. The
            // cast truncates, so 1 is added: with 0.4 ms left the wait is 1 ms instead of a
            // spinning 0, and with 5.7 ms left it is 6.
            turn (std::min<long long> (
                20, std::chrono::duration_cast<std::chrono::milliseconds> (end - now).count () + 1));
        }
        return true;
    }

    std::size_t timerCount () const { return timers.size (); }
    std::size_t watchCount () const { return watches.size (); }

    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler,
                                                        Steinberg::Linux::FileDescriptor fd) override
    {
        // This reference keeps the handler alive while it is watched; unregisterEventHandler gives
        // it back.
        handler->addRef ();
        watches.push_back ({handler, fd});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override
    {
        // Removes one watch per call, so a handler on two descriptors must be unregistered twice.
        auto it = std::find_if (watches.begin (), watches.end (),
                                [&] (const Watch& w) { return w.handler == handler; });
        if (it == watches.end ())
            return Steinberg::kResultFalse;
        watches.erase (it);
        handler->release ();
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView*, Steinberg::ViewRect*) override
    {
        return Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        // Only the frame's own id is answered here. FUnknown and IRunLoop fall through to the
        // base, so FUnknown resolves to the run loop side of the object.
        QUERY_INTERFACE (iid, obj, Steinberg::IPlugFrame::iid, Steinberg::IPlugFrame)
        return FakeRunLoop::queryInterface (iid, obj);
    }
    // Both bases declare the reference calls. The overrides in FakeRunLoop do not cover
    // IPlugFrame's, so without these two the class would stay abstract.
    Steinberg::uint32 PLUGIN_API addRef () override { return 1; }
    Steinberg::uint32 PLUGIN_API release () override { return 1; }

  private:
    struct Watch
    {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };

    // Compares addresses without dereferencing, so it can be asked about a handler that may
    // already be destroyed.
    bool registered (const void* handler) const
    {
        return std::any_of (
                   timers.begin (), timers.end (), [&] (const Timer& t) { return t.handler == handler; }) ||
               std::any_of (
                   watches.begin (), watches.end (), [&] (const Watch& w) { return w.handler == handler; });
    }

    // Handlers may register and unregister while they run: each is looked
    // up again before it is called.
    void turn (long long waitMs)
    {
        // A snapshot, since callbacks may change watches during the loop below. With nothing
        // watched, poll simply sleeps for waitMs, which paces the timers.
        std::vector<pollfd> fds;
        for (const Watch& w : watches)
            fds.push_back ({w.fd, POLLIN, 0});
        ::poll (fds.data (), fds.size (), static_cast<int> (waitMs));
        for (std::size_t i = 0; i < fds.size (); ++i)
        {
            // Any event counts, including the error and hang-up flags that poll reports unasked.
            // If poll fails, revents keeps its initial 0 and no handler is called.
            if (fds[i].revents == 0)
                continue;
            auto it = std::find_if (watches.begin (), watches.end (),
                                    [&] (const Watch& w) { return w.fd == fds[i].fd; });
            if (it == watches.end ())
                continue;
            Steinberg::Linux::IEventHandler* handler = it->handler;
            // Holds the handler through its own callback, in which it may unregister and lose the
            // loop's reference.
            handler->addRef ();
            handler->onFDIsSet (fds[i].fd);
            handler->release ();
        }
        const auto now = Clock::now ();
        std::vector<Steinberg::Linux::ITimerHandler*> fire;
        for (const Timer& t : timers)
        {
            // The first turn that sees a timer only sets its deadline. With a 16 ms period first
            // seen at 100, it is due at 116; a turn at 121 fires it once and sets 137, so lateness
            // is not caught up.
            auto [slot, fresh] = due.try_emplace (t.handler, now + std::chrono::milliseconds (t.ms));
            if (!fresh && slot->second <= now)
            {
                slot->second = now + std::chrono::milliseconds (t.ms);
                fire.push_back (t.handler);
            }
        }
        for (Steinberg::Linux::ITimerHandler* handler : fire)
        {
            // An earlier callback of this turn may have unregistered this handler, so the pointer
            // is looked up before it is used.
            if (!registered (handler))
                continue;
            handler->addRef ();
            handler->onTimer ();
            handler->release ();
        }
        // Forgets handlers that are gone; otherwise a new one at the same address would inherit an
        // old deadline.
        std::erase_if (due, [&] (const auto& entry) { return !registered (entry.first); });
    }

    std::vector<Watch> watches;
    std::map<const void*, Clock::time_point> due;
};

} // namespace tevlo::test
