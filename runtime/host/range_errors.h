// The coded RangeError and TypeError texts that the buffer sources share.
#ifndef KVR_HOST_RANGE_ERRORS_H
#define KVR_HOST_RANGE_ERRORS_H

#include <cstdint>

#include "kvr_bytes.h"

namespace kvr_host __attribute__ ((visibility ("hidden")))
{

    // Throws an error of the kind with the code and a printf-formatted message
    // of at most 159 bytes, cut at a character boundary.
    void throw_coded (uint32_t kind, const char* code, const char* format, ...)
        __attribute__ ((format (printf, 3, 4)));

    // offset is an integer >= 0 that leaves room for size bytes.
    bool offset_in (const kvr_bytes* buffer, uint64_t size, double offset);

    // As offset_in, else the bounds error for it and false.
    bool offset_checked (const kvr_bytes* buffer, uint64_t size, double offset);

} // namespace kvr_host

#endif
