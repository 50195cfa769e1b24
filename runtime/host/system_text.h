// Text the system hands out (environment, paths, user and interface names)
// becomes a script string through the lossy UTF-8 decoder: nothing checks
// those bytes, and a string must never hold ill-formed UTF-8.
#ifndef KVR_HOST_SYSTEM_TEXT_H
#define KVR_HOST_SYSTEM_TEXT_H

#include <cstdint>
#include <cstring>

#include "kvr_bytes.h"

namespace kvr_host __attribute__ ((visibility ("hidden")))
{

    inline kvr_str* system_text (const char* text, uint64_t length)
    {
        return kvr_str_from_utf8_lossy (reinterpret_cast<const uint8_t*> (text), length);
    }

    inline kvr_str* system_text (const char* text)
    {
        return system_text (text, std::strlen (text));
    }

} // namespace kvr_host

#endif
