#include "diagnostics/shell_assert.h"

#include <gtest/gtest.h>

namespace tevlo::test::diagnostics
{
namespace
{

// Debug and sanitizer builds compile the checks in; a failed one names its
// condition and place on standard error and aborts. Release builds never
// evaluate the condition.
TEST (ShellInvariantChecks, CompiledInExactlyWhenTheBuildAsksForThem)
{
    int evaluated = 0;
#if defined(TEVLO_ASSERTIONS)
    EXPECT_DEATH (TEVLO_ASSERT (++evaluated == 0),
                  "^tevlo: internal error: assertion failed: \\+\\+evaluated == 0 "
                  "\\([^)]*shell_assert_test\\.cpp:[0-9]+\\)\n$");
    TEVLO_ASSERT (++evaluated == 1);
    EXPECT_EQ (evaluated, 1);
#else
    TEVLO_ASSERT (++evaluated == 0);
    TEVLO_ASSERT (++evaluated == 1);
    EXPECT_EQ (evaluated, 0);
#endif
}

} // namespace
} // namespace tevlo::test::diagnostics
