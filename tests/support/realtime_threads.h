// Audio threads as DAWs run them: pinned to CPUs and scheduled SCHED_FIFO.
// Shared by the processor's real-time tests and benchmarks.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace tevlo::test
{

// Pins the calling thread to `cpus`.
inline void pinTo (const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO (&set);
    for (int cpu : cpus)
        CPU_SET (cpu, &set);
    pthread_setaffinity_np (pthread_self (), sizeof set, &set);
}

// Moves the calling thread to SCHED_FIFO at `priority`; false when the
// process may not.
inline bool becomeFifo (int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam (pthread_self (), SCHED_FIFO, &param) == 0;
}

// Whether a thread of this process may become SCHED_FIFO at `priority`, tried
// on a thread of its own so the caller's scheduling stays as it is.
inline bool fifoAllowed (int priority)
{
    bool allowed = false;
    std::thread probe ([&] { allowed = becomeFifo (priority); });
    probe.join ();
    return allowed;
}

// Pins the calling thread to `cpus` for the scope, then gives it back the
// CPUs it had.
class PinnedForScope
{
  public:
    explicit PinnedForScope (const std::vector<int>& cpus)
    {
        pthread_getaffinity_np (pthread_self (), sizeof saved_, &saved_);
        pinTo (cpus);
    }
    ~PinnedForScope () { pthread_setaffinity_np (pthread_self (), sizeof saved_, &saved_); }
    PinnedForScope (const PinnedForScope&) = delete;
    PinnedForScope& operator= (const PinnedForScope&) = delete;

  private:
    cpu_set_t saved_;
};

} // namespace tevlo::test
