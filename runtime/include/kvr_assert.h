/*
 * Internal invariant checks. KVR_ASSERT(condition) is compiled in only when
 * the build defines TEVLO_ASSERTIONS (the debug and sanitizer builds; never a
 * release build). A failed check is a fatal internal-error trap (KV4018) that
 * names the condition and its place, so the host's sink still gets a record.
 * In other builds the condition is type-checked but never evaluated.
 *
 * The switch is the build's, not the runtime's: other layers key their own
 * checks on the same TEVLO_ASSERTIONS definition without including this file.
 *
 * Valid C11 and C++20.
 */
#ifndef KVR_ASSERT_H
#define KVR_ASSERT_H

#include "kvr_value.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* Traps "kavric: internal error: assertion failed: <condition> (<file>:<line>)\n".
     * A check that fails while a trap is being delivered aborts at once. */
    KVR_NORETURN __attribute__ ((visibility ("hidden"))) void kvr_assert_failed (const char* condition,
                                                                                 const char* file, int line);

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(TEVLO_ASSERTIONS)
#define KVR_ASSERT(condition) ((condition) ? (void)0 : kvr_assert_failed (#condition, __FILE__, __LINE__))
#else
#define KVR_ASSERT(condition) ((void)sizeof (!(condition)))
#endif

#endif /* KVR_ASSERT_H */
