// The runtime's own fatal traps, named by category. Each writes the prefix of
// its row of kvr_library_trap_kinds ("kavric: internal error: " KV4018,
// "kavric: RangeError: " KV4014), the formatted text and a newline, so a call
// site states only what went wrong. Out of memory has no text of its own:
// "kavric: out of memory\n" (KV4017). Like kvr_trap_fmt they format into the
// static 512-byte buffer, allocate nothing, and hand the sink the caller's
// site.
#ifndef KVR_CORE_TRAP_CATEGORIES_H
#define KVR_CORE_TRAP_CATEGORIES_H

#include "kvr_value.h"

extern "C"
{
    KVR_NORETURN __attribute__ ((visibility ("hidden"), format (printf, 1, 2))) void
    kvr_trap_internal (const char* format, ...);
    KVR_NORETURN __attribute__ ((visibility ("hidden"), format (printf, 1, 2))) void
    kvr_trap_range (const char* format, ...);
    KVR_NORETURN __attribute__ ((visibility ("hidden"))) void kvr_trap_oom (void);
}

#endif
