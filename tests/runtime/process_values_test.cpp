// The cached process facts: built on first use, shared until a library reset
// releases them, and the uptime anchor taken at load.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include "kvr_runtime.h"
#include "support/case_name.h"

namespace
{

using tevlo::test::CaseName;

// Checks that cached process values are built by the first getter call, kept in a global slot and
// let go by kvr_lib_session_cleanup. A getter hands its caller a counted reference, so the tests
// release what they get and read the count to tell who still holds the object. The caching tests
// start with a cleanup so that a value left by an earlier test cannot change the counts.
std::string text (const kvr_str* s)
{
    return std::string (s->bytes, s->len);
}

struct Fact
{
    const char* name;
    kvr_str* (*get) ();
    // The global cache variable itself, so the test can see it filled and emptied without calling
    // the getter.
    kvr_str** slot;
    const char* expected;
};

class ProcessFact : public ::testing::TestWithParam<Fact>
{
};

TEST_P (ProcessFact, IsCachedAndReleasedByTheSessionCleanup)
{
    const Fact& f = GetParam ();
    kvr_lib_session_cleanup ();
    ASSERT_EQ (*f.slot, nullptr);
    kvr_str* a = f.get ();
    kvr_str* b = f.get ();
    EXPECT_EQ (a, b);
    EXPECT_EQ (*f.slot, a);
    EXPECT_EQ (a->rc, 3); // the cache and our two
    EXPECT_EQ (text (a), f.expected);
    // Only b goes back: the count falls from 3 to 2, the cleanup drops the cache's reference, and
    // the 1 left keeps a readable after the slot is null.
    kvr_str_release (b);
    kvr_lib_session_cleanup ();
    EXPECT_EQ (*f.slot, nullptr);
    EXPECT_EQ (a->rc, 1);
    kvr_str* c = f.get ();
    EXPECT_EQ (text (c), f.expected);
    kvr_str_release (c);
    kvr_str_release (a);
    kvr_lib_session_cleanup ();
}

INSTANTIATE_TEST_SUITE_P (
    Cache, ProcessFact,
    ::testing::Values (Fact{"Platform", kvr_process_platform, &kvr_platform_str, "darwin"},
                       Fact{"Arch", kvr_process_arch, &kvr_arch_str, "arm64"},
                       Fact{"VersionsNode", kvr_process_versions_node, &kvr_versions_node_str, "24.0.0"},
                       Fact{"VersionsOpenssl", kvr_process_versions_openssl, &kvr_versions_openssl_str,
                            "3.5.5"}),
    CaseName{});

TEST (ProcessFacts, ArgvHoldsTheOneProgramName)
{
    kvr_lib_session_cleanup ();
    kvr_arr* argv = kvr_process_argv ();
    ASSERT_EQ (argv->kind, static_cast<uint32_t> (KVR_ARR_STRING));
    ASSERT_EQ (argv->len, 1u);
    EXPECT_EQ (text (static_cast<kvr_str*> (argv->items[0].ptr)), "kavric");
    EXPECT_EQ (argv->rc, 2);
    kvr_lib_session_cleanup ();
    EXPECT_EQ (kvr_argv_arr, nullptr);
    EXPECT_EQ (argv->rc, 1);
    kvr_arr_release (argv);
}

TEST (ProcessFacts, ExecPathIsTheResolvedExecutable)
{
    kvr_lib_session_cleanup ();
    // With a null buffer realpath allocates the result, hence the free below.
    char* expected = realpath ("/proc/self/exe", nullptr);
    ASSERT_NE (expected, nullptr);
    kvr_str* p = kvr_process_exec_path ();
    EXPECT_EQ (text (p), expected);
    std::free (expected);
    kvr_str_release (p);
    kvr_lib_session_cleanup ();
    EXPECT_EQ (kvr_exec_path_str, nullptr);
}

TEST (ProcessFacts, UptimeAnchorWasTakenAtLoadFromTheMonotonicClock)
{
    timespec ts{};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    const double now = static_cast<double> (ts.tv_sec) * 1000.0 + static_cast<double> (ts.tv_nsec) / 1e6;
    EXPECT_GT (kvr_uptime_t0_ms, 0.0);
    EXPECT_LE (kvr_uptime_t0_ms, now);
    const double before = kvr_uptime_t0_ms;
    // Running the init again may move the anchor forward but not back, as the clock is monotonic.
    kvr_uptime_anchor_init ();
    EXPECT_GE (kvr_uptime_t0_ms, before);
}

} // namespace
