// A script number as a C int for a system call: truncated toward zero and
// clamped to the int32 range (NaN gives 0), so no cast is out of range.
#ifndef KVR_HOST_INT32_OF_H
#define KVR_HOST_INT32_OF_H

#include <cstdint>

#include "kvr_str.h"

namespace kvr_host __attribute__ ((visibility ("hidden")))
{

    inline int32_t int32_of (double x)
    {
        const int64_t t = kvr_f64_trunc_i64 (x);
        return t < INT32_MIN ? INT32_MIN : t > INT32_MAX ? INT32_MAX : static_cast<int32_t> (t);
    }

} // namespace kvr_host

#endif
