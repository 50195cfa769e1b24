// Every exported entry runs inside the runtime's entry frame: called from
// inside a host callback it traps naming its own exported symbol, and a
// script exception still pending when it ends becomes a trap record that
// reaches the installed panic sink. One scenario per child process.
#include <functional>
#include <string>
#include <vector>

#include "kernel_harness.h"
#include "kvr_runtime.h"

namespace tevlo::test::kernel
{
namespace
{

// Pairs one exported entry, named without the common prefix, with a call of it. Nothing runs until
// the test invokes call in its child process, after that child has set up its own kernel.
struct EntryCall
{
    // Forms the end of the symbol expected in the trap record and also names the test case, so it
    // must match the export exactly and be unique.
    const char* suffix;
    std::function<void ()> call;
};

// GoogleTest finds this by argument-dependent lookup; without it a parameter would be printed as
// raw bytes.
void PrintTo (const EntryCall& e, std::ostream* os)
{
    *os << e.suffix;
}

// The instance calls use handle 1, which the test creates first, so a bad handle cannot be the
// reason an entry stops.
std::vector<EntryCall> entries ()
{
    return {
        {"runtime_init", [] { kvpr_tevlo_parametric_eq_e7710c60c2d2_runtime_init (); }},
        {"set_panic_sink",
         [] { kvpr_tevlo_parametric_eq_e7710c60c2d2_set_panic_sink (&visibleRecordSink, nullptr); }},
        {"collect", [] { kvpr_tevlo_parametric_eq_e7710c60c2d2_collect (); }},
        {"abi_version", [] { kvpr_tevlo_parametric_eq_e7710c60c2d2_abi_version (); }},
        {"create", [] { kvpr_tevlo_parametric_eq_e7710c60c2d2_create (128, 2, 2, 48000); }},
        {"input_view",
         []
         {
             float* d = nullptr;
             size_t n = 0;
             kvpr_tevlo_parametric_eq_e7710c60c2d2_input_view (1, &d, &n);
         }},
        {"output_view",
         []
         {
             float* d = nullptr;
             size_t n = 0;
             kvpr_tevlo_parametric_eq_e7710c60c2d2_output_view (1, &d, &n);
         }},
        {"push_event", [] { kvpr_tevlo_parametric_eq_e7710c60c2d2_push_event (1, 1, 0, 0, 1); }},
        {"process", [] { kvpr_tevlo_parametric_eq_e7710c60c2d2_process (1, 128); }},
        {"reset", [] { kvpr_tevlo_parametric_eq_e7710c60c2d2_reset (1); }},
        {"destroy", [] { kvpr_tevlo_parametric_eq_e7710c60c2d2_destroy (1); }},
    };
}

class EntryFrame : public ::testing::TestWithParam<EntryCall>
{
  protected:
    void SetUp () override { GTEST_FLAG_SET (death_test_style, "threadsafe"); }
};

TEST_P (EntryFrame, CalledFromAHostCallbackTrapsNamingItself)
{
    const EntryCall& e = GetParam ();
    const std::string symbol = std::string ("kvpr_tevlo_parametric_eq_e7710c60c2d2_") + e.suffix;
    // The symbol is expected twice, in the message and as the last field. The characters <, ~ and
    // | are how visibleRecordSink prints the record's framing bytes.
    const std::string expected = "record\\[<kavric: library entry '" + symbol +
                                 "' invoked from a host callback~\\|KV4026\\|" + symbol + "\\]";
    // create has to come before the callback begins: it is an entry too and would trap under its
    // own name.
    EXPECT_DEATH (
        {
            startWithVisibleSink ();
            ASSERT_EQ (create (), 1);
            kvr_library_callback_begin ();
            e.call ();
        },
        expected);
}

INSTANTIATE_TEST_SUITE_P (Kernel, EntryFrame, ::testing::ValuesIn (entries ()),
                          [] (const auto& info) { return std::string (info.param.suffix); });

// The exception is raised after create and outside any entry, so process is the first entry to end
// with it pending and the one the record must name.
TEST (KernelTraps, ExceptionPendingAtTheExitCheckReachesTheSinkWithTheEntryName)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_DEATH (
        {
            startWithVisibleSink ();
            ASSERT_EQ (create (), 1);
            kvr_throw_error_msg (KVR_TYPE_ERROR, "stray", 5);
            process (1, 128);
        },
        "record\\[<Uncaught TypeError: stray~\\|KV4013\\|kvpr_tevlo_parametric_eq_e7710c60c2d2_process\\]");
}

TEST (KernelTraps, EntryAfterATrapStopsWithoutAnotherRecord)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so it covers the child's whole error output: a trap
    // record or the line "returned" would fail the match. Printing "poisoned" first shows that the
    // child got as far as the call of process.
    EXPECT_EXIT (
        {
            startWithVisibleSink ();
            ASSERT_EQ (create (), 1);
            kvr_library_poisoned = 1; // what a trap leaves behind
            std::fprintf (stderr, "poisoned\n");
            process (1, 128);
            std::fprintf (stderr, "returned\n");
        },
        ::testing::KilledBySignal (SIGABRT), "^poisoned\n$");
}

} // namespace
} // namespace tevlo::test::kernel
