// A wait on a typed-array element for a runtime with one thread: nothing can
// notify the caller, so an equal element always sleeps out the timeout.
#include <cerrno>
#include <cmath>
#include <ctime>

#include "kvr_host_process.h"

namespace
{

void sleep_ms (double timeout)
{
    struct timespec left;
    left.tv_sec = static_cast<time_t> (kvr_f64_trunc_i64 (timeout / 1000.0));
    const int64_t ns = kvr_f64_trunc_i64 (std::fmod (timeout, 1000.0) * 1e6);
    left.tv_nsec = static_cast<long> (ns > 999999999 ? 999999999 : ns);
    while (nanosleep (&left, &left) != 0 && errno == EINTR)
    {
    }
}

} // namespace

extern "C"
{

    kvr_str* kvr_atomics_wait (kvr_bytes* array, double index, double value, double timeout_ms)
    {
        const double element = kvr_bytes_get (array, index);
        const auto expected = static_cast<int32_t> (kvr_to_uint32 (value));
        if (element != static_cast<double> (expected))
            return kvr_str_new ("not-equal", 9);
        if (timeout_ms > 0.0)
            sleep_ms (timeout_ms);
        return kvr_str_new ("timed-out", 9);
    }

} // extern "C"
