// The one network setting: the family auto-selection attempt timeout.
#include <cmath>

#include "kvr_buffer.h"
#include "kvr_error.h"
#include "kvr_host_process.h"
#include "range_errors.h"

// Holds one process-wide timeout in milliseconds, which the getter reads and the setter replaces
// only after its checks, so a refused value leaves the previous one in force.
extern "C"
{
    double kvr_net_autosel_timeout_ms = 250.0;
}

extern "C"
{

    double kvr_net_get_autosel_timeout (void)
    {
        return kvr_net_autosel_timeout_ms;
    }

    void kvr_net_set_autosel_timeout (double value)
    {
        char received[KVR_NUM_RECEIVED_BUF];
        // NaN and the infinities are refused here, so the range test below sees only whole
        // numbers.
        if (!std::isfinite (value) || value != std::trunc (value))
        {
            kvr_num_received (received, value);
            kvr_host::throw_coded (
                KVR_RANGE_ERROR, "ERR_OUT_OF_RANGE",
                "The value of \"value\" is out of range. It must be an integer. Received %s", received);
            return;
        }
        if (value < 1.0 || value > 2147483647.0)
        {
            kvr_num_received (received, value);
            kvr_host::throw_coded (
                KVR_RANGE_ERROR, "ERR_OUT_OF_RANGE",
                "The value of \"value\" is out of range. It must be >= 1 && <= 2147483647. Received %s",
                received);
            return;
        }
        // Accepted values below 10 are raised to 10: 5 is stored as 10, while 250 is stored
        // unchanged.
        kvr_net_autosel_timeout_ms = value < 10.0 ? 10.0 : value;
    }

} // extern "C"
