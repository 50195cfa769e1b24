// The uptime clock, CPU times and resource usage, and memory facts. A failing
// platform call is not an error here: it reads as 0.
#include <cfloat>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

#include "kvr_error.h"
#include "kvr_host_process.h"
#include "kvr_process.h"

namespace
{

double monotonic_ms ()
{
    struct timespec ts;
    // A failing clock reads as the start time, so both uptime and the performance clock come out
    // as 0. The start value must therefore be in milliseconds of this same clock.
    if (clock_gettime (CLOCK_MONOTONIC, &ts) != 0)
        return kvr_uptime_t0_ms;
    return static_cast<double> (ts.tv_sec) * 1000.0 + static_cast<double> (ts.tv_nsec) / 1e6;
}

double micros (const struct timeval& tv)
{
    // 2 seconds and 500 microseconds give 2000500.
    return static_cast<double> (tv.tv_sec) * 1e6 + static_cast<double> (tv.tv_usec);
}

// The usage of the process or (on this platform, in place of the thread
// statistics of a Mach kernel) of the calling thread; zeroed on failure.
struct rusage usage_of (int who)
{
    struct rusage ru
    {
    };
    // The structure is cleared again because its content is not to be relied on after a failed
    // call.
    if (getrusage (who, &ru) != 0)
        ru = {};
    return ru;
}

// NaN fails both comparisons and infinity fails the second, so only finite values from 0 upwards
// pass.
bool prev_valid (double value)
{
    return value >= 0.0 && value <= DBL_MAX;
}

void throw_prev_invalid (const char* which, double value)
{
    char number[KVR_F64_STR_BUF];
    kvr_f64_to_str (value, number);
    // snprintf returns the length of the full text even when it had to cut it, and that length is
    // passed on, so the message must stay below 96 bytes. The fixed part takes 53 with "system",
    // which leaves 42 for the number.
    char text[96];
    const int n = std::snprintf (text, sizeof text, "The property 'prevValue.%s' is invalid. Received %s",
                                 which, number);
    kvr_throw_error_msg_code (KVR_RANGE_ERROR, text, static_cast<size_t> (n), "ERR_INVALID_ARG_VALUE");
}

} // namespace

extern "C"
{

    double kvr_process_uptime (void)
    {
        // In seconds, while kvr_perf_now gives the same span in milliseconds.
        return (monotonic_ms () - kvr_uptime_t0_ms) / 1000.0;
    }

    double kvr_perf_now (void)
    {
        return monotonic_ms () - kvr_uptime_t0_ms;
    }

    double kvr_cpu_user (void)
    {
        // The user and system times are read by separate calls, so a pair of them does not
        // describe one single instant.
        return micros (usage_of (RUSAGE_SELF).ru_utime);
    }

    double kvr_cpu_system (void)
    {
        return micros (usage_of (RUSAGE_SELF).ru_stime);
    }

    double kvr_thread_cpu_user (void)
    {
        // RUSAGE_THREAD counts the calling thread only, so readings are comparable only when taken
        // on the same thread.
        return micros (usage_of (RUSAGE_THREAD).ru_utime);
    }

    double kvr_thread_cpu_system (void)
    {
        return micros (usage_of (RUSAGE_THREAD).ru_stime);
    }

    double kvr_cpu_user_diff (double previous)
    {
        // The previous value must be a reading of this same counter in microseconds: 1500000 now
        // and 1200000 before give 300000.
        return kvr_cpu_user () - previous;
    }

    double kvr_cpu_system_diff (double previous)
    {
        return kvr_cpu_system () - previous;
    }

    double kvr_thread_cpu_user_diff (double previous)
    {
        return kvr_thread_cpu_user () - previous;
    }

    double kvr_thread_cpu_system_diff (double previous)
    {
        return kvr_thread_cpu_system () - previous;
    }

    void kvr_cpu_prev_validate (double user, double system)
    {
        if (!prev_valid (user))
            throw_prev_invalid ("user", user);
        // A throw only leaves an error pending and returns, so this keeps a second error from
        // being raised over the first. When both values are bad, the one for "user" is reported.
        if (kvr_exc_pending ())
            return;
        if (!prev_valid (system))
            throw_prev_invalid ("system", system);
    }

    double kvr_process_rusage (double index)
    {
        const struct rusage ru = usage_of (RUSAGE_SELF);
        // The index follows the field order of struct rusage and loses its fraction, so 2.9
        // selects field 2. Each call takes a new reading; an index outside 0 to 15 gives 0.
        switch (kvr_f64_trunc_i64 (index))
        {
        case 0:
            return micros (ru.ru_utime);
        case 1:
            return micros (ru.ru_stime);
        case 2:
            // Linux already counts it in kilobytes.
            return static_cast<double> (ru.ru_maxrss);
        case 3:
            // Linux does not maintain this field nor the two after it, the swap count, the message
            // counts or the signal count; they read as 0.
            return static_cast<double> (ru.ru_ixrss);
        case 4:
            return static_cast<double> (ru.ru_idrss);
        case 5:
            return static_cast<double> (ru.ru_isrss);
        case 6:
            return static_cast<double> (ru.ru_minflt);
        case 7:
            return static_cast<double> (ru.ru_majflt);
        case 8:
            return static_cast<double> (ru.ru_nswap);
        case 9:
            return static_cast<double> (ru.ru_inblock);
        case 10:
            return static_cast<double> (ru.ru_oublock);
        case 11:
            return static_cast<double> (ru.ru_msgsnd);
        case 12:
            return static_cast<double> (ru.ru_msgrcv);
        case 13:
            return static_cast<double> (ru.ru_nsignals);
        case 14:
            return static_cast<double> (ru.ru_nvcsw);
        case 15:
            return static_cast<double> (ru.ru_nivcsw);
        default:
            return 0.0;
        }
    }

    double kvr_constrained_memory (void)
    {
        return 0.0;
    }

    // Free pages times the page size: the memory nothing holds at all, as a
    // Mach kernel's free page count reports it.
    double kvr_available_memory (void)
    {
        // Either value is -1 when the platform cannot tell it, and the result is then 0. The
        // product is formed in doubles, so it cannot overflow long.
        const long pages = sysconf (_SC_AVPHYS_PAGES);
        const long size = sysconf (_SC_PAGESIZE);
        return pages > 0 && size > 0 ? static_cast<double> (pages) * static_cast<double> (size) : 0.0;
    }

} // extern "C"
