// The shell's internal invariant checks. TEVLO_ASSERT(condition) is compiled
// in only when the build defines TEVLO_ASSERTIONS (the debug and sanitizer
// builds; never a release build), the switch the runtime's KVR_ASSERT keys on.
// A failed check writes "tevlo: internal error: assertion failed: <condition>
// (<file>:<line>)" to standard error and aborts. It stays off the runtime's
// trap path, whose sink reports kernel traps, and it neither allocates nor
// locks, so the audio path may use it. In other builds the condition is
// type-checked but never evaluated.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace tevlo
{

[[noreturn, gnu::cold, gnu::noinline]] inline void shellAssertFailed (const char* condition, const char* file,
                                                                      int line) noexcept
{
    // One write of a stack buffer: the line reaches the log whole, whatever
    // state the heap is in.
    char text[512];
    const int n = std::snprintf (text, sizeof text, "tevlo: internal error: assertion failed: %s (%s:%d)\n",
                                 condition, file, line);
    if (n > 0)
        (void)!::write (STDERR_FILENO, text, std::min (static_cast<std::size_t> (n), sizeof text - 1));
    std::abort ();
}

} // namespace tevlo

#if defined(TEVLO_ASSERTIONS)
#define TEVLO_ASSERT(condition)                                                                              \
    ((condition) ? (void)0 : ::tevlo::shellAssertFailed (#condition, __FILE__, __LINE__))
#else
#define TEVLO_ASSERT(condition) ((void)sizeof (!(condition)))
#endif
