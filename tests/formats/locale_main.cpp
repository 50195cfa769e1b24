// Test main that can run the whole binary under another process locale:
// --locale=NAME sets it before any test runs, and fails the run when the
// locale does not exist (a silently skipped locale would prove nothing).
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace
{
std::string requestedLocale;
}

// The run under a decimal-comma locale only means something when printf
// really writes a comma.
TEST (LocaleHarness, RequestedLocaleIsInEffect)
{
    if (requestedLocale.empty ())
        GTEST_SKIP () << "no --locale given";
    char buf[16];
    std::snprintf (buf, sizeof buf, "%.1f", 0.5);
    EXPECT_STREQ (buf, "0,5");
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--locale=", 9) == 0)
            requestedLocale = argv[i] + 9;
    if (!requestedLocale.empty () && std::setlocale (LC_ALL, requestedLocale.c_str ()) == nullptr)
    {
        std::fprintf (stderr, "locale %s is not available\n", requestedLocale.c_str ());
        return 1;
    }
    return RUN_ALL_TESTS ();
}
