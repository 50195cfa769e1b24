/*
 * Calls a callback at a steady interval from the host's Linux run loop. Starting finds a run loop,
 * turns the interval into whole milliseconds and registers a reference-counted timer, whose own
 * address is the handle given back. Stopping unregisters the timer and then gives up the handle's
 * reference, so a handle can be stopped only once. A start that fails returns null, and the caller
 * has nothing to release.
 */
#include "cadence_clock.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>

#include "formats/double_to_int.h"
#include "vst3/plugin_factory.h"

namespace tevlo
{

using namespace Steinberg;

namespace
{

constexpr double kDefaultInterval = 1.0 / 30.0;
constexpr double kLongestPeriodMs = 86400000.0;

// One scheduled timer. The run loop holds a reference while the timer is
// registered and the handle holds one until it is stopped.
class CadenceTimer final : public Linux::ITimerHandler
{
  public:
    CadenceTimer (Linux::IRunLoop* loop, TevloCadenceCallback cb, void* ctx)
        : runLoop_ (loop), callback_ (cb), context_ (ctx)
    {
    }
    virtual ~CadenceTimer () = default;

    void PLUGIN_API onTimer () override
    {
        // A host may still deliver a firing queued before the timer was
        // unregistered; a stopped clock calls nothing.
        if (!running_)
            return;
        // The callback may stop this clock, which releases the handle's reference; the extra one
        // keeps the object alive until this method returns.
        IPtr<CadenceTimer> keepAlive (this);
        callback_ (context_);
    }

    bool start (Linux::TimerInterval ms)
    {
        // Still false while the call runs, so a firing delivered from inside it is dropped.
        running_ = runLoop_->registerTimer (this, ms) == kResultOk;
        return running_;
    }

    void stop ()
    {
        if (running_)
            runLoop_->unregisterTimer (this);
        running_ = false;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        QUERY_INTERFACE (iid, obj, FUnknown::iid, Linux::ITimerHandler)
        QUERY_INTERFACE (iid, obj, Linux::ITimerHandler::iid, Linux::ITimerHandler)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef () override { return ++refs_; }
    uint32 PLUGIN_API release () override
    {
        const uint32 left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

  private:
    // Starts at 1 for the creator; that reference becomes the handle's.
    std::atomic<uint32> refs_{1};
    IPtr<Linux::IRunLoop> runLoop_;
    TevloCadenceCallback callback_;
    void* context_;
    bool running_ = false;
};

} // namespace

void reportNoCadenceRunLoop ()
{
    static std::atomic<bool> reported{false};
    if (!reported.exchange (true))
        std::fprintf (stderr, "tevlo-plugin-shell: the host offers no run loop; no cadence clock runs\n");
}

Linux::TimerInterval cadenceTimerMilliseconds (double intervalSeconds)
{
    // The negated test also catches NaN, which a plain <= 0.0 would let through.
    if (!(intervalSeconds > 0.0))
        intervalSeconds = kDefaultInterval;
    // 1/30 s is 33.33 ms and becomes 33; 0.0001 s rounds to 0 and is raised to 1.
    const double ms = clampDouble (std::round (intervalSeconds * 1000.0), 1.0, kLongestPeriodMs);
    return static_cast<Linux::TimerInterval> (toInt64 (ms));
}

IPtr<Linux::IRunLoop> hostRunLoop (FUnknown* context)
{
    if (context)
    {
        Linux::IRunLoop* loop = nullptr;
        // queryInterface hands over a reference, which owned adopts without adding another.
        if (context->queryInterface (Linux::IRunLoop::iid, reinterpret_cast<void**> (&loop)) == kResultOk &&
            loop)
            return owned (loop);
    }
    if (auto* factory = dynamic_cast<CPluginFactory*> (gPluginFactory))
        return factory->getRunLoop ();
    return nullptr;
}

void* startCadenceClockOn (Linux::IRunLoop* runLoop, TevloCadenceCallback callback, void* context,
                           double intervalSeconds)
{
    if (!callback)
        return nullptr;
    if (!runLoop)
        return nullptr;
    auto* timer = new (std::nothrow) CadenceTimer (runLoop, callback, context);
    if (!timer)
        return nullptr;
    if (!timer->start (cadenceTimerMilliseconds (intervalSeconds)))
    {
        // Gives up the creator's reference, as no handle will exist to do it.
        timer->release ();
        return nullptr;
    }
    return timer;
}

} // namespace tevlo

extern "C"
{

    void* tevloStartCadenceClock (TevloCadenceCallback callback, void* context, double intervalSeconds)
    {
        // Tested before the lookup, so a null callback never causes a report about the run loop.
        if (!callback)
            return nullptr;
        const auto runLoop = tevlo::hostRunLoop (nullptr);
        if (!runLoop)
            tevlo::reportNoCadenceRunLoop ();
        return tevlo::startCadenceClockOn (runLoop, callback, context, intervalSeconds);
    }

    void tevloStopCadenceClock (void* handle)
    {
        if (!handle)
            return;
        auto* timer = static_cast<tevlo::CadenceTimer*> (handle);
        timer->stop ();
        timer->release ();
    }

} // extern "C"
