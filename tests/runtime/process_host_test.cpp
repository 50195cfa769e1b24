// The process services: environment, ids, signals and kill, the working
// directory, exit and its hook, clocks and resource usage, the mask, the
// network setting, the wait and the terminal. Anything that changes the
// process for good (exit, signal masks, ids, terminal modes) runs in a child.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "kvr_runtime.h"
#include "stdio_child.h"
#include "support/case_name.h"
#include "trap_child.h"

// The pairs test points this global at an array of its own for one call, so it has to name the C
// library's real variable and not a copy.
extern "C" char** environ;

namespace
{

using kvr_test::run_with_stdio;
using kvr_test::str_of;
using kvr_test::take_text;
using kvr_test::take_thrown;
using kvr_test::Thrown;
using tevlo::test::CaseName;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();

// ---------------------------------------------------------------- environment

TEST (Environment, SetReplacesAndUnsetRemoves)
{
    kvr_str* name = str_of ("KVR_TEST_ENV");
    kvr_str* one = str_of ("one");
    // The value holds an equals sign of its own. It must come back whole, since only the first "="
    // of an environment entry separates name from value.
    kvr_str* two = str_of ("two=2");
    EXPECT_EQ (kvr_env_set (name, one), 0);
    EXPECT_EQ (take_text (kvr_env_get (name)), "one");
    EXPECT_EQ (kvr_env_set (name, two), 0);
    EXPECT_EQ (take_text (kvr_env_get (name)), "two=2");
    // Reading through the C library shows that the set reached the process environment itself,
    // where child processes and other libraries look, and not just a table private to the runtime.
    EXPECT_STREQ (std::getenv ("KVR_TEST_ENV"), "two=2");
    kvr_env_unset (name);
    // A missing variable reads as null, which keeps it apart from a variable that is set to an
    // empty string.
    EXPECT_EQ (kvr_env_get (name), nullptr);
    EXPECT_EQ (std::getenv ("KVR_TEST_ENV"), nullptr);
    kvr_str_release (name);
    kvr_str_release (one);
    kvr_str_release (two);
}

TEST (Environment, SetGivesThePlatformResultForABadName)
{
    // The C library's setenv refuses a name that is empty or contains "=", returning -1. The
    // runtime is expected to hand that result on.
    kvr_str* bad = str_of ("A=B");
    kvr_str* empty = str_of ("");
    kvr_str* v = str_of ("v");
    EXPECT_EQ (kvr_env_set (bad, v), -1);
    EXPECT_EQ (kvr_env_set (empty, v), -1);
    kvr_str_release (bad);
    kvr_str_release (empty);
    kvr_str_release (v);
}

// One call whose name or value contains a NUL byte. The texts are std::string because a plain C
// string would lose everything from the NUL on. The get and unset cases leave the value empty and
// do not use it.
struct EnvNulCase
{
    const char* name;
    std::string var;
    std::string value; // for set
    const char* call;  // get, set or unset
};

class EnvironmentNul : public ::testing::TestWithParam<EnvNulCase>
{
};

// The C calls would stop at the NUL and touch KVR_T instead.
TEST_P (EnvironmentNul, IsRefusedAndChangesNothing)
{
    const EnvNulCase& c = GetParam ();
    setenv ("KVR_T", "kept", 1);
    kvr_str* name = str_of (c.var);
    kvr_str* value = str_of (c.value);
    const std::string call = c.call;
    if (call == "get")
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (kvr_env_get (name), nullptr);
    }
    else if (call == "set")
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (kvr_env_set (name, value), -1);
    }
    else
    {
        kvr_env_unset (name);
    }
    const Thrown t = take_thrown ();
    EXPECT_EQ (t.code, "EINVAL");
    // The message quotes the name only up to its NUL and builds the call's name from the case: for
    // "set" it reads "EINVAL: invalid argument, setenv 'KVR_T'".
    EXPECT_EQ (t.message, "EINVAL: invalid argument, " + call + "env 'KVR_T'");
    EXPECT_STREQ (std::getenv ("KVR_T"), "kept");
    // Guards against the other wrong handling of a NUL, dropping it and joining the halves:
    // "KVR_T" and "EXTRA" would then create KVR_TEXTRA.
    EXPECT_EQ (std::getenv ("KVR_TEXTRA"), nullptr);
    unsetenv ("KVR_T");
    kvr_str_release (name);
    kvr_str_release (value);
}

// The explicit lengths keep the bytes after the NUL: "KVR_T", NUL and "EXTRA" make 5 + 1 + 5 = 11.
// Change a literal and its length must change with it, or the case is cut short or reads past the
// end.
INSTANTIATE_TEST_SUITE_P (Cases, EnvironmentNul,
                          ::testing::Values (EnvNulCase{"SetName", std::string ("KVR_T\0EXTRA", 11), "x",
                                                        "set"},
                                             EnvNulCase{"SetValue", "KVR_T", std::string ("a\0b", 3), "set"},
                                             EnvNulCase{"Get", std::string ("KVR_T\0X", 7), "", "get"},
                                             EnvNulCase{"Unset", std::string ("KVR_T\0X", 7), "", "unset"}),
                          CaseName{});

TEST (Environment, ValuesThatAreNotUtf8BecomeReplacementCharacters)
{
    // The literal is split because "b" is a hexadecimal digit: written together, the escape would
    // take it in as well. The byte FF cannot occur in UTF-8, so it must come back as U+FFFD, the
    // bytes EF BF BD.
    setenv ("KVR_TEST_BYTES",
            "a\xFF"
            "b",
            1);
    kvr_str* name = str_of ("KVR_TEST_BYTES");
    EXPECT_EQ (take_text (kvr_env_get (name)), "a\xEF\xBF\xBD"
                                               "b");
    unsetenv ("KVR_TEST_BYTES");
    kvr_str_release (name);
}

TEST (Environment, PairsSkipEntriesWithoutANameOrValue)
{
    // Each entry is one parsing case. "A=" is kept with an empty value, "=C:" has no name and
    // "NOEQUALS" no separator, so both are dropped, and "B=x=y" splits at its first "=" into "B"
    // and "x=y".
    char e0[] = "A=";
    char e1[] = "=C:";
    char e2[] = "NOEQUALS";
    char e3[] = "B=x=y";
    char e4[] = "PATH=/bin";
    char* fake[] = {e0, e1, e2, e3, e4, nullptr};
    // The swap spans just the one call and is undone before the first assertion. ASSERT_EQ returns
    // from the test when it fails, which would otherwise leave environ pointing into a dead stack
    // frame.
    char** saved = environ;
    environ = fake;
    kvr_arr* pairs = kvr_env_pairs ();
    environ = saved;
    ASSERT_EQ (pairs->kind, static_cast<uint32_t> (KVR_ARR_STRING));
    std::vector<std::string> got;
    // The result is one flat string array with names at even positions and values at odd ones, so
    // three surviving entries give six items.
    for (uint64_t i = 0; i < pairs->len; ++i)
        got.push_back (kvr_test::text_of (static_cast<kvr_str*> (pairs->items[i].ptr)));
    EXPECT_EQ (got, (std::vector<std::string>{"A", "", "B", "x=y", "PATH", "/bin"}));
    kvr_arr_release (pairs);
}

TEST (ProcessIds, AreThePlatformIds)
{
    EXPECT_EQ (kvr_process_pid (), static_cast<double> (getpid ()));
    EXPECT_EQ (kvr_process_getuid (), static_cast<double> (getuid ()));
    EXPECT_EQ (kvr_process_getgid (), static_cast<double> (getgid ()));
}

// ---------------------------------------------------------------- signals

void expect_kill_error (const Thrown& t, const char* name)
{
    // A kill error carries no description, unlike the file system and environment errors: for
    // EPERM the message is just "kill EPERM" and the code is "EPERM".
    EXPECT_EQ (t.name, "Error");
    EXPECT_EQ (t.message, std::string ("kill ") + name);
    EXPECT_EQ (t.code, name);
}

// Scripts use a numbering that differs from Linux's in places. SIGUSR1 is 30 to a script but 10 on
// common Linux targets, while a script's 10 means SIGBUS. A number passed straight to the system
// would therefore send the wrong signal, so each row records both.
struct SignalRow
{
    const char* name;
    int script; // the number scripts see
    int native; // Linux's number for the name, -1 when Linux has none
};

class SignalTable : public ::testing::TestWithParam<SignalRow>
{
};

TEST_P (SignalTable, NameAndNumberAreTheScriptsOnes)
{
    const SignalRow& row = GetParam ();
    kvr_str* name = str_of (row.name);
    EXPECT_EQ (kvr_signal_from_name (name), row.script);
    kvr_str_release (name);
    const char* back = kvr_signal_name (row.script);
    ASSERT_NE (back, nullptr);
    // SIGIOT and SIGABRT share number 6, so the way back from number to name can give just one of
    // them, and SIGABRT is the one expected.
    EXPECT_STREQ (back, std::strcmp (row.name, "SIGIOT") == 0 ? "SIGABRT" : row.name);
}

// The signal a script's number sends is Linux's signal of the same name.
TEST_P (SignalTable, KillSendsTheNativeSignalOfTheName)
{
    const SignalRow& row = GetParam ();
    if (row.native < 0)
    {
        // This branch needs no child: a refused number sends nothing, so the test process can
        // safely name itself as the target.
        EXPECT_FALSE (kvr_process_kill (getpid (), row.script));
        expect_kill_error (take_thrown (), "EINVAL");
        return;
    }
    if (row.native == SIGSTOP)
        return; // the child would stop: SigstopStopsTheProcess
    const auto r = run_with_stdio (
        [&row]
        {
            // With the signals blocked, the one sent stays pending instead of ending the child,
            // and can then be inspected. The exit status tells the outcomes apart: 0 when the
            // expected signal is pending, 1 when it is not, 2 when the kill was refused.
            sigset_t all;
            sigfillset (&all);
            sigprocmask (SIG_BLOCK, &all, nullptr);
            if (!kvr_process_kill (getpid (), row.script))
                _exit (2);
            sigset_t pending;
            sigpending (&pending);
            _exit (sigismember (&pending, row.native) == 1 ? 0 : 1);
        });
    // SIGKILL and SIGSTOP cannot be blocked: the child is killed or stopped.
    if (row.native == SIGKILL)
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (r.signal, SIGKILL);
    }
    else
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (r.exit_code, 0) << row.name;
    }
}

// The script numbers run from 1 to 31 with a gap at 7, which LookupsAreExact expects to have no
// name. SIGINFO is the row with native -1 and so takes the EINVAL path of the kill test.
INSTANTIATE_TEST_SUITE_P (
    Rows, SignalTable,
    ::testing::Values (
        SignalRow{"SIGHUP", 1, SIGHUP}, SignalRow{"SIGINT", 2, SIGINT}, SignalRow{"SIGQUIT", 3, SIGQUIT},
        SignalRow{"SIGILL", 4, SIGILL}, SignalRow{"SIGTRAP", 5, SIGTRAP}, SignalRow{"SIGABRT", 6, SIGABRT},
        SignalRow{"SIGIOT", 6, SIGABRT}, SignalRow{"SIGBUS", 10, SIGBUS}, SignalRow{"SIGFPE", 8, SIGFPE},
        SignalRow{"SIGKILL", 9, SIGKILL}, SignalRow{"SIGUSR1", 30, SIGUSR1},
        SignalRow{"SIGSEGV", 11, SIGSEGV}, SignalRow{"SIGUSR2", 31, SIGUSR2},
        SignalRow{"SIGPIPE", 13, SIGPIPE}, SignalRow{"SIGALRM", 14, SIGALRM},
        SignalRow{"SIGTERM", 15, SIGTERM}, SignalRow{"SIGCHLD", 20, SIGCHLD},
        SignalRow{"SIGCONT", 19, SIGCONT}, SignalRow{"SIGSTOP", 17, SIGSTOP},
        SignalRow{"SIGTSTP", 18, SIGTSTP}, SignalRow{"SIGTTIN", 21, SIGTTIN},
        SignalRow{"SIGTTOU", 22, SIGTTOU}, SignalRow{"SIGURG", 16, SIGURG}, SignalRow{"SIGXCPU", 24, SIGXCPU},
        SignalRow{"SIGXFSZ", 25, SIGXFSZ}, SignalRow{"SIGVTALRM", 26, SIGVTALRM},
        SignalRow{"SIGPROF", 27, SIGPROF}, SignalRow{"SIGWINCH", 28, SIGWINCH},
        SignalRow{"SIGSYS", 12, SIGSYS}, SignalRow{"SIGIO", 23, SIGIO}, SignalRow{"SIGINFO", 29, -1}),
    CaseName{});

// This plain test can share the suite name with the parameterized ones because those are
// registered as "Rows/SignalTable". GoogleTest does not let one suite mix two fixture classes.
TEST (SignalTable, SigstopStopsTheProcess)
{
    const pid_t pid = fork ();
    if (pid == 0)
    {
        kvr_process_kill (getpid (), 17); // SIGSTOP as scripts number it
        // Reached only if the signal did not stop the child. Exiting then makes the wait below
        // return, so the test fails instead of hanging.
        _exit (0);
    }
    int status = 0;
    // WUNTRACED makes the wait return for a stopped child. Without it the call would block, since
    // a stopped process has not ended.
    waitpid (pid, &status, WUNTRACED);
    EXPECT_TRUE (WIFSTOPPED (status));
    EXPECT_EQ (WSTOPSIG (status), SIGSTOP);
    // The stopped child is still alive. SIGKILL works on a stopped process, and the second wait
    // then reaps it so that no zombie is left.
    kill (pid, SIGKILL);
    waitpid (pid, &status, 0);
}

TEST (SignalTable, LookupsAreExact)
{
    // These cover wrong case, a trailing space, a missing prefix, the empty name and names absent
    // from the scripts' table. SIGPWR does exist on Linux, so a lookup in the platform's own list
    // would wrongly accept it.
    for (const char* name : {"sigint", "SIGINT ", "INT", "", "SIGEMT", "SIGPWR"})
    {
        kvr_str* s = str_of (name);
        EXPECT_EQ (kvr_signal_from_name (s), -1.0) << name;
        kvr_str_release (s);
    }
    for (int n : {0, 7, 32, 64, -1})
        EXPECT_EQ (kvr_signal_name (n), nullptr) << n;
}

// A pid that cannot be an int32, with the text a script would print for it, as the error message
// must quote it.
struct PidCase
{
    const char* name;
    double pid;
    const char* received;
};

class KillPid : public ::testing::TestWithParam<PidCase>
{
};

TEST_P (KillPid, OutsideTheInt32IntegersIsATypeError)
{
    const PidCase& c = GetParam ();
    const std::string message =
        std::string ("The \"pid\" argument must be of type number. Received type number (") + c.received +
        ")";
    // Signal 0 delivers nothing, so a bad pid that slipped through the check could not harm a
    // process. That matters because 2147483648 wrapped to int32 is negative, and negative pids
    // address process groups.
    EXPECT_FALSE (kvr_process_kill (c.pid, 0));
    Thrown t = take_thrown ();
    EXPECT_EQ (t.name, "TypeError");
    EXPECT_EQ (t.message, message);
    EXPECT_EQ (t.code, "");
    // The named form checks the pid before the name.
    kvr_str* bogus = str_of ("SIGBOGUS");
    // Both arguments are wrong here, so the message shows which is checked first: the complaint
    // must be about the pid, not about the unknown name.
    EXPECT_FALSE (kvr_process_kill_named (bogus, c.pid));
    EXPECT_EQ (take_thrown ().message, message);
    kvr_str_release (bogus);
}

// The first two values lie one step outside the int32 range at either end. The fraction is in
// range but not whole, and must be refused rather than truncated to process 1.
INSTANTIATE_TEST_SUITE_P (Pids, KillPid,
                          ::testing::Values (PidCase{"TwoToThe31", 2147483648.0, "2147483648"},
                                             PidCase{"BelowInt32", -2147483649.0, "-2147483649"},
                                             PidCase{"Fraction", 1.5, "1.5"}, PidCase{"NaN", kNaN, "NaN"},
                                             PidCase{"Infinity", kInf, "Infinity"}),
                          CaseName{});

TEST (Kill, SignalZeroTestsThatTheProcessExists)
{
    EXPECT_TRUE (kvr_process_kill (getpid (), 0));
    EXPECT_FALSE (kvr_exc_pending ());
}

TEST (Kill, UnknownSignalNameIsATypeError)
{
    // The name ends in a two-byte UTF-8 character, and the message must repeat those bytes
    // unchanged.
    kvr_str* name = str_of ("SIGFOO\xC3\xA9");
    EXPECT_FALSE (kvr_process_kill_named (name, getpid ()));
    Thrown t = take_thrown ();
    EXPECT_EQ (t.name, "TypeError");
    EXPECT_EQ (t.message, "Unknown signal: SIGFOO\xC3\xA9");
    EXPECT_EQ (t.code, "");
    kvr_str_release (name);
}

TEST (Kill, NamedSignalReachesTheProcess)
{
    const auto r = run_with_stdio (
        []
        {
            // Blocking SIGUSR2 keeps it pending. Its default action would end the child before it
            // could report that the signal had arrived.
            sigset_t usr2;
            sigemptyset (&usr2);
            sigaddset (&usr2, SIGUSR2);
            sigprocmask (SIG_BLOCK, &usr2, nullptr);
            kvr_str* name = str_of ("SIGUSR2");
            const bool sent = kvr_process_kill_named (name, getpid ());
            sigset_t pending;
            sigpending (&pending);
            _exit (sent && sigismember (&pending, SIGUSR2) == 1 ? 0 : 1);
        });
    EXPECT_EQ (r.exit_code, 0);
}

// A pid that was just reaped names no process.
pid_t reaped_pid ()
{
    const pid_t pid = fork ();
    if (pid == 0)
        _exit (0);
    int status = 0;
    // The wait is what frees the pid. A child that has exited but not been reaped still holds it,
    // and a kill aimed at it would succeed instead of failing with ESRCH.
    waitpid (pid, &status, 0);
    return pid;
}

TEST (Kill, MissingProcessIsEsrch)
{
    EXPECT_FALSE (kvr_process_kill (reaped_pid (), 15));
    expect_kill_error (take_thrown (), "ESRCH");
}

// Script numbers without a signal of their name on Linux (SIGINFO, and
// numbers outside the table) are invalid signals, never some other signal.
TEST (Kill, NumberWithoutALinuxSignalIsEinval)
{
    // On common Linux targets 7 is SIGBUS and 64 a real-time signal. The target is this very
    // process, so a number passed through untranslated would end the test run and not merely fail
    // an expectation.
    for (double sig : {29.0, 7.0, 32.0, 64.0, -3.0})
    {
        EXPECT_FALSE (kvr_process_kill (getpid (), sig)) << sig;
        expect_kill_error (take_thrown (), "EINVAL");
    }
}

TEST (Kill, AnotherUsersProcessIsEperm)
{
    const auto r = run_with_stdio (
        []
        {
            // Root may signal any process, so a child running as root first drops to an
            // unprivileged user. Process 1 then belongs to someone else, and signal 0 still makes
            // the kernel check permission. Status 2 means the drop itself failed.
            if (geteuid () == 0 && setuid (65534) != 0)
                _exit (2);
            const bool sent = kvr_process_kill (1, 0);
            const Thrown t = take_thrown ();
            // The child prints what it saw and the parent compares the text, since a failed
            // assertion inside the child would not be counted in the parent's test.
            std::printf ("%d|%s|%s|%s", sent ? 1 : 0, t.name.c_str (), t.message.c_str (), t.code.c_str ());
        });
    EXPECT_EQ (r.out, "0|Error|kill EPERM|EPERM");
}

// ---------------------------------------------------------------- working directory

TEST (WorkingDirectory, CwdAndChdirFollowThePlatform)
{
    char before[4096];
    ASSERT_NE (getcwd (before, sizeof before), nullptr);
    EXPECT_EQ (take_text (kvr_process_cwd ()), before);

    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/kvr_cwd_XXXXXX";
    ASSERT_NE (mkdtemp (dir), nullptr);
    kvr_str* path = str_of (dir);
    kvr_process_chdir (path);
    EXPECT_FALSE (kvr_exc_pending ());
    // The working directory is reported with symbolic links resolved, so the expected path is
    // resolved too. Otherwise the test would fail where /tmp is a link.
    char* real = realpath (dir, nullptr);
    EXPECT_EQ (take_text (kvr_process_cwd ()), real);
    std::free (real);
    kvr_str* back = str_of (before);
    // This test changes the directory of the test process itself, so it goes back before
    // finishing. Later tests may rely on relative paths, and the temporary directory should not be
    // the current one when it is removed.
    kvr_process_chdir (back);
    EXPECT_EQ (take_text (kvr_process_cwd ()), before);
    rmdir (dir);
    kvr_str_release (path);
    kvr_str_release (back);
}

TEST (WorkingDirectory, ChdirFailureIsTheFileSystemError)
{
    kvr_str* missing = str_of ("/missing-kvr-dir");
    kvr_process_chdir (missing);
    Thrown t = take_thrown ();
    EXPECT_EQ (t.name, "Error");
    EXPECT_EQ (t.message, "ENOENT: no such file or directory, chdir '/missing-kvr-dir'");
    EXPECT_EQ (t.code, "ENOENT");
    kvr_str_release (missing);

    // An existing path that is not a directory takes the second error path, ENOTDIR in place of
    // ENOENT. The same variable is reused, which works because the earlier take_thrown cleared the
    // exception cell.
    kvr_str* file = str_of ("/etc/passwd");
    kvr_process_chdir (file);
    t = take_thrown ();
    EXPECT_EQ (t.message, "ENOTDIR: not a directory, chdir '/etc/passwd'");
    EXPECT_EQ (t.code, "ENOTDIR");
    kvr_str_release (file);
}

TEST (WorkingDirectory, ChdirRefusesAPathWithANulByte)
{
    char before[4096];
    ASSERT_NE (getcwd (before, sizeof before), nullptr);
    // The length 7 counts "/tmp", the NUL and "/x". Cut at the NUL, the path would be "/tmp",
    // which normally exists, so a change of directory would succeed unnoticed. Hence the
    // comparison of the directory before and after.
    kvr_str* path = kvr_str_new ("/tmp\0/x", 7);
    kvr_process_chdir (path);
    EXPECT_EQ (take_thrown ().code, "EINVAL");
    char after[4096];
    ASSERT_NE (getcwd (after, sizeof after), nullptr);
    EXPECT_STREQ (after, before);
    kvr_str_release (path);
}

TEST (WorkingDirectory, CwdOfARemovedDirectoryTraps)
{
    const kvr_test::ChildResult r = kvr_test::run_in_child (
        []
        {
            // Removing the directory the child stands in makes getcwd fail. Status 2 means that
            // this setup did not work, and status 3 that the call returned where it should have
            // trapped.
            char dir[] = "/tmp/kvr_gone_XXXXXX";
            if (mkdtemp (dir) == nullptr || chdir (dir) != 0 || rmdir (dir) != 0)
                _exit (2);
            kvr_str_release (kvr_process_cwd ());
            _exit (3);
        });
    EXPECT_TRUE (r.aborted);
    ASSERT_EQ (r.calls.size (), 1u);
    EXPECT_NE (r.calls[0].record.find ("kavric: process.cwd() failed"), std::string::npos);
}

// ---------------------------------------------------------------- exit

kvr_test::StdioChild exit_child (double code, bool hook)
{
    return run_with_stdio (
        [code, hook]
        {
            // The marker must not show up in the output, which proves that the runtime's exit
            // bypasses the C exit handlers. Text printed earlier must still arrive, so the runtime
            // has to flush stdout itself.
            std::atexit ([] { std::fputs ("atexit ran", stdout); });
            // The hook prints the exiting flag and the code it receives, so the output shows
            // whether the flag was raised before the hook ran and whether the code reached it
            // untruncated.
            if (hook)
                kvr_process_exit_hook = [] (double c)
                { std::printf ("hook %s %g;", kvr_process_exiting () ? "exiting" : "not-exiting", c); };
            std::printf ("%s;", kvr_process_exiting () ? "exiting" : "running");
            kvr_process_exit (code);
        });
}

struct ExitCase
{
    const char* name;
    double code;
    int status;
};

class ProcessExit : public ::testing::TestWithParam<ExitCase>
{
};

TEST_P (ProcessExit, EndsWithTheTruncatedCode)
{
    const ExitCase& c = GetParam ();
    const auto r = exit_child (c.code, false);
    EXPECT_EQ (r.exit_code, c.status);
    EXPECT_EQ (r.out, "running;"); // flushed; no exit handler ran
}

// The fraction is dropped first, then the system keeps the low eight bits: 3.7 gives 3, -1 gives
// 255, and 263 = 256 + 7 gives 7. NaN counts as 0.
INSTANTIATE_TEST_SUITE_P (Codes, ProcessExit,
                          ::testing::Values (ExitCase{"Zero", 0.0, 0}, ExitCase{"Fraction", 3.7, 3},
                                             ExitCase{"MinusOne", -1.0, 255}, ExitCase{"NaN", kNaN, 0},
                                             ExitCase{"AboveAByte", 263.0, 7}),
                          CaseName{});

TEST (ProcessExitHook, RunsWithTheCodeWhileExitingThenOutputIsFlushed)
{
    // One code shows both views: the hook is given 4.5 as passed in, while the process status is
    // the truncated 4.
    const auto r = exit_child (4.5, true);
    EXPECT_EQ (r.exit_code, 4);
    EXPECT_EQ (r.out, "running;hook exiting 4.5;");
}

TEST (StdinDestroy, CallsTheHookOnlyWhenSet)
{
    // Static storage lets the lambda below use the counter without capturing it, and only a lambda
    // without captures converts to a plain function pointer. The reset on the next line keeps the
    // count right when the test is repeated in one process.
    static int calls;
    calls = 0;
    kvr_process_stdin_destroy ();
    kvr_stdin_destroy_hook = [] { ++calls; };
    kvr_process_stdin_destroy ();
    // The hook is a global, so it is cleared again here. A later destroy in this process would
    // otherwise still call this test's lambda.
    kvr_stdin_destroy_hook = nullptr;
    EXPECT_EQ (calls, 1);
    kvr_note_abandoned_fibers (nullptr);
}

// ---------------------------------------------------------------- clocks and usage

double monotonic_ms ()
{
    timespec ts{};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return static_cast<double> (ts.tv_sec) * 1000.0 + static_cast<double> (ts.tv_nsec) / 1e6;
}

TEST (Uptime, CountsFromTheAnchor)
{
    // The runtime's readings are taken between two of the test's own, measured from the same
    // anchor, so they must fall within them. kvr_perf_now is in milliseconds and the uptime in
    // seconds, hence the factor of 1000 below.
    const double before = monotonic_ms () - kvr_uptime_t0_ms;
    const double perf = kvr_perf_now ();
    const double uptime = kvr_process_uptime ();
    const double after = monotonic_ms () - kvr_uptime_t0_ms;
    EXPECT_GE (perf, before);
    EXPECT_LE (perf, after);
    EXPECT_GE (uptime * 1000.0, perf);
    // The small allowance covers rounding when the uptime goes from milliseconds to seconds and
    // back.
    EXPECT_LE (uptime * 1000.0, after + 1e-6);
}

double micros (const timeval& tv)
{
    // Two seconds and 500 microseconds, for example, become 2000500, the unit the runtime's CPU
    // times are compared in.
    return static_cast<double> (tv.tv_sec) * 1e6 + static_cast<double> (tv.tv_usec);
}

void burn_cpu ()
{
    // The volatile variable keeps the compiler from removing the additions. The loop spins for 20
    // ms of wall time so that the user CPU time has something to count.
    volatile double x = 0;
    const double end = monotonic_ms () + 20.0;
    while (monotonic_ms () < end)
        x = x + 1.0;
}

TEST (CpuTime, ProcessAndThreadTimesFollowGetrusage)
{
    burn_cpu ();
    // CPU times do not run backwards, so each runtime reading must lie between the two snapshots.
    // The process and the calling thread are snapshotted separately because their counters differ
    // once other threads have run.
    rusage self_before{}, thread_before{};
    getrusage (RUSAGE_SELF, &self_before);
    getrusage (RUSAGE_THREAD, &thread_before);
    const double user = kvr_cpu_user ();
    const double system = kvr_cpu_system ();
    const double thread_user = kvr_thread_cpu_user ();
    const double thread_system = kvr_thread_cpu_system ();
    rusage self_after{}, thread_after{};
    getrusage (RUSAGE_SELF, &self_after);
    getrusage (RUSAGE_THREAD, &thread_after);
    EXPECT_GE (user, micros (self_before.ru_utime));
    EXPECT_LE (user, micros (self_after.ru_utime));
    EXPECT_GE (system, micros (self_before.ru_stime));
    EXPECT_LE (system, micros (self_after.ru_stime));
    EXPECT_GE (thread_user, micros (thread_before.ru_utime));
    EXPECT_LE (thread_user, micros (thread_after.ru_utime));
    EXPECT_GE (thread_system, micros (thread_before.ru_stime));
    EXPECT_LE (thread_system, micros (thread_after.ru_stime));
    EXPECT_GT (user, 0.0);
}

TEST (CpuTime, DiffsSubtractThePreviousValue)
{
    const double user = kvr_cpu_user ();
    const double d = kvr_cpu_user_diff (user);
    EXPECT_GE (d, 0.0);
    EXPECT_LE (d, kvr_cpu_user () - user);
    EXPECT_GE (kvr_cpu_system_diff (kvr_cpu_system ()), 0.0);
    EXPECT_GE (kvr_thread_cpu_user_diff (kvr_thread_cpu_user ()), 0.0);
    EXPECT_GE (kvr_thread_cpu_system_diff (kvr_thread_cpu_system ()), 0.0);
    // Subtracting a negative previous value adds to the result: the current time minus -1000000 is
    // at least 1000000. The diff does not reject such values; kvr_cpu_prev_validate is a separate
    // call.
    EXPECT_GE (kvr_cpu_user_diff (-1e6), 1e6);
}

struct PrevCase
{
    const char* name;
    double user;
    double system;
    const char* message; // "" when both are valid
};

class CpuPrevValidate : public ::testing::TestWithParam<PrevCase>
{
};

TEST_P (CpuPrevValidate, RejectsTheFirstInvalidValue)
{
    const PrevCase& c = GetParam ();
    kvr_cpu_prev_validate (c.user, c.system);
    const Thrown t = take_thrown ();
    // With nothing pending, take_thrown returns empty strings, so an expected message of "" also
    // checks that no error was thrown.
    EXPECT_EQ (t.message, c.message);
    if (c.message[0] != '\0')
    {
        EXPECT_EQ (t.name, "RangeError");
        EXPECT_EQ (t.code, "ERR_INVALID_ARG_VALUE");
    }
}

// The largest finite double passes, so there is no upper limit short of infinity. When both values
// are bad, the message names the user one, which fixes the order of the checks.
INSTANTIATE_TEST_SUITE_P (
    Values, CpuPrevValidate,
    ::testing::Values (
        PrevCase{"BothValid", 0.0, DBL_MAX, ""},
        PrevCase{"NegativeUser", -1.0, 0.0, "The property 'prevValue.user' is invalid. Received -1"},
        PrevCase{"NaNUser", kNaN, 0.0, "The property 'prevValue.user' is invalid. Received NaN"},
        PrevCase{"InfiniteSystem", 5.0, kInf,
                 "The property 'prevValue.system' is invalid. Received Infinity"},
        PrevCase{"BothInvalidNamesUser", -2.5, -1.0,
                 "The property 'prevValue.user' is invalid. Received -2.5"}),
    CaseName{});

// The peak resident size in kilobytes as the kernel reports it for the
// process (VmHWM), or -1.
double peak_resident_kb ()
{
    std::FILE* f = std::fopen ("/proc/self/status", "r");
    if (f == nullptr)
        return -1.0;
    char line[256];
    double kb = -1.0;
    while (std::fgets (line, sizeof line, f) != nullptr)
        if (std::strncmp (line, "VmHWM:", 6) == 0)
            kb = std::strtod (line + 6, nullptr);
    std::fclose (f);
    return kb;
}

TEST (ResourceUsage, MaximumResidentSizeIsTheKernelsKilobytes)
{
    // 64 MiB touched, so this process's own peak is the one reported.
    std::vector<char> touched (64u << 20, 1);
    const double before = peak_resident_kb ();
    // The index follows the field order of struct rusage: user time is 0, system time 1 and the
    // maximum resident size 2. By the same count the minor faults are 6 and the voluntary context
    // switches 14.
    const double maxrss = kvr_process_rusage (2);
    const double after = peak_resident_kb ();
    ASSERT_GT (before, 0.0);
    // The two counts are kept apart in the kernel and may differ by a few
    // pages; a figure in mebibytes would be a thousandth of either.
    EXPECT_NEAR (maxrss, before, 1024.0);
    EXPECT_LE (maxrss, after + 1024.0);
    // The vector alone fills 64 * 1024 = 65536 kilobytes, which gives a lower bound that does not
    // depend on the kernel's own report.
    EXPECT_GT (maxrss, 64.0 * 1024.0);
    EXPECT_EQ (touched[touched.size () / 2], 1);
}

TEST (ResourceUsage, FieldsComeFromGetrusage)
{
    burn_cpu ();
    rusage before{};
    getrusage (RUSAGE_SELF, &before);
    const double minflt = kvr_process_rusage (6);
    const double nvcsw = kvr_process_rusage (14.9); // truncated to 14
    rusage after{};
    getrusage (RUSAGE_SELF, &after);
    EXPECT_GE (minflt, static_cast<double> (before.ru_minflt));
    EXPECT_LE (minflt, static_cast<double> (after.ru_minflt));
    EXPECT_GE (nvcsw, static_cast<double> (before.ru_nvcsw));
    EXPECT_LE (nvcsw, static_cast<double> (after.ru_nvcsw));
    EXPECT_GT (kvr_process_rusage (0), 0.0);
    // There are 16 fields, so 16 is the first index past the end. Infinity and 1e300 do not fit an
    // integer, and converting them is undefined in C++, so the range has to be checked on the
    // double before it is truncated.
    for (double index : {16.0, -1.0, -0.5 - 1.0, kInf, 1e300})
        EXPECT_EQ (kvr_process_rusage (index), 0.0) << index;
}

TEST (Memory, AvailableIsTheFreePagesAndConstrainedIsZero)
{
    const double pages_before = static_cast<double> (sysconf (_SC_AVPHYS_PAGES));
    const double available = kvr_available_memory ();
    const double page = static_cast<double> (sysconf (_SC_PAGESIZE));
    const double total = static_cast<double> (sysconf (_SC_PHYS_PAGES)) * page;
    EXPECT_GT (available, 0.0);
    EXPECT_LE (available, total);
    // The amount is a page count times the page size, so it must divide evenly by the page size.
    EXPECT_EQ (std::fmod (available, page), 0.0);
    // Free memory moves; a tenth of it is room enough between two readings.
    EXPECT_NEAR (available, pages_before * page, pages_before * page / 10.0);
    EXPECT_EQ (kvr_constrained_memory (), 0.0);
}

// ---------------------------------------------------------------- mask and setting

TEST (Umask, NegativeReadsAndOtherValuesSet)
{
    // umask has no way to read without setting. This call puts in a known mask and at the same
    // time yields the original, which the last line restores.
    const mode_t original = umask (022);
    EXPECT_EQ (kvr_process_umask (-1), 022);
    EXPECT_EQ (kvr_process_umask (-1), 022);   // unchanged by the read
    EXPECT_EQ (kvr_process_umask (63.9), 022); // 077, fraction dropped
    // The sign is tested before the fraction is dropped, so -0.5 is a read and leaves 077 in
    // place. NaN is not negative: it sets the mask to 0 and returns the old 077, which is why the
    // read after it gives 0.
    EXPECT_EQ (kvr_process_umask (-0.5), 077);
    EXPECT_EQ (kvr_process_umask (kNaN), 077);
    EXPECT_EQ (kvr_process_umask (-1), 0);
    umask (original);
}

struct TimeoutCase
{
    const char* name;
    double value;
    double stored;       // when valid
    const char* message; // "" when valid
};

class AutoselTimeout : public ::testing::TestWithParam<TimeoutCase>
{
};

TEST_P (AutoselTimeout, StoresAtLeastTenOrThrows)
{
    const TimeoutCase& c = GetParam ();
    // A known value is written straight into the variable, so a rejected call can be shown to have
    // left it alone.
    kvr_net_autosel_timeout_ms = 250.0;
    kvr_net_set_autosel_timeout (c.value);
    const Thrown t = take_thrown ();
    EXPECT_EQ (t.message, c.message);
    if (c.message[0] == '\0')
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (kvr_net_get_autosel_timeout (), c.stored);
    }
    else
    {
        EXPECT_EQ (t.name, "RangeError");
        EXPECT_EQ (t.code, "ERR_OUT_OF_RANGE");
        EXPECT_EQ (kvr_net_get_autosel_timeout (), 250.0);
    }
}

// These are macros and not constants so that the compiler can join them to the literal for the
// received value in each row.
#define KVR_INT_MSG "The value of \"value\" is out of range. It must be an integer. Received "
#define KVR_RANGE_MSG "The value of \"value\" is out of range. It must be >= 1 && <= 2147483647. Received "

// Valid values below 10 are raised to 10. Wholeness is judged before range, so NaN and Infinity
// get the integer message. In the range message 10000000000 is written with underscores between
// groups of three digits, while 2147483648 stays plain.
INSTANTIATE_TEST_SUITE_P (
    Values, AutoselTimeout,
    ::testing::Values (TimeoutCase{"FiveStoresTen", 5, 10, ""}, TimeoutCase{"OneStoresTen", 1, 10, ""},
                       TimeoutCase{"TenStaysTen", 10, 10, ""},
                       TimeoutCase{"Largest", 2147483647, 2147483647, ""},
                       TimeoutCase{"Zero", 0, 0, KVR_RANGE_MSG "0"},
                       TimeoutCase{"AboveInt32", 2147483648.0, 0, KVR_RANGE_MSG "2147483648"},
                       TimeoutCase{"HugeIsGrouped", 1e10, 0, KVR_RANGE_MSG "10_000_000_000"},
                       TimeoutCase{"Fraction", 1.5, 0, KVR_INT_MSG "1.5"},
                       TimeoutCase{"NaN", kNaN, 0, KVR_INT_MSG "NaN"},
                       TimeoutCase{"Infinity", kInf, 0, KVR_INT_MSG "Infinity"}),
    CaseName{});

// A fresh load of the runtime's shared object shows the values at load. A
// copy under a new name is loaded, since the object itself may already be
// (and stay) loaded in this process.
TEST (LoadTimeValues, HooksAreClearAndTheSettingIs250)
{
    char copy[] = "/tmp/kvr_runtime_XXXXXX";
    const int fd = mkstemp (copy);
    ASSERT_GE (fd, 0);
    close (fd);
    // mkstemp has already created an empty file under this name, so the copy must be allowed to
    // overwrite it.
    std::filesystem::copy_file (KVR_RUNTIME_SO, copy, std::filesystem::copy_options::overwrite_existing);
    const double before = monotonic_ms ();
    void* so = dlopen (copy, RTLD_NOW | RTLD_LOCAL);
    // The loaded library stays mapped after its file name is gone. Unlinking before the assertion
    // means a failed load leaves no file behind.
    unlink (copy);
    ASSERT_NE (so, nullptr) << dlerror ();
    const auto* timeout = static_cast<const double*> (dlsym (so, "kvr_net_autosel_timeout_ms"));
    const auto* in_exit = static_cast<const uint8_t*> (dlsym (so, "kvr_process_in_exit"));
    const auto* saved = static_cast<const uint8_t*> (dlsym (so, "kvr_stdin_cooked_saved"));
    // dlsym gives the address of the hook variable, not of a function. Reading through it yields
    // the stored pointer, which must be null at load.
    const auto* exit_hook = static_cast<void* const*> (dlsym (so, "kvr_process_exit_hook"));
    const auto* destroy_hook = static_cast<void* const*> (dlsym (so, "kvr_stdin_destroy_hook"));
    const auto* anchor = static_cast<const double*> (dlsym (so, "kvr_uptime_t0_ms"));
    ASSERT_TRUE (timeout && in_exit && saved && exit_hook && destroy_hook && anchor);
    EXPECT_EQ (*timeout, 250.0);
    EXPECT_EQ (*in_exit, 0);
    EXPECT_EQ (*saved, 0);
    EXPECT_EQ (*exit_hook, nullptr);
    EXPECT_EQ (*destroy_hook, nullptr);
    EXPECT_GE (*anchor, before); // the loader ran the anchor's initialiser
    dlclose (so);
}

// ---------------------------------------------------------------- wait

kvr_bytes* i32_holding (double v)
{
    // Two elements with the value in the second, so that a wait which ignored its index and looked
    // at element 0 would be noticed.
    kvr_bytes* a = kvr_bytes_new (KVR_BYTES_I32, 2);
    kvr_bytes_set (a, 1, v);
    return a;
}

TEST (AtomicsWait, DifferentElementIsNotEqual)
{
    kvr_bytes* a = i32_holding (7);
    // The timeout is a billion milliseconds, so a comparison that wrongly came out equal would
    // leave the test sleeping for days. A mismatch must return without waiting.
    EXPECT_EQ (take_text (kvr_atomics_wait (a, 1, 8, 1e9)), "not-equal");
    EXPECT_EQ (take_text (kvr_atomics_wait (a, 0, 7, 1e9)), "not-equal");
    kvr_bytes_release (a);
}

TEST (AtomicsWait, EqualElementTimesOutAtOnceWithoutATimeout)
{
    kvr_bytes* a = i32_holding (7);
    for (double timeout : {kNaN, 0.0, -5.0, -kInf})
        EXPECT_EQ (take_text (kvr_atomics_wait (a, 1, 7, timeout)), "timed-out") << timeout;
    // The value is compared as an int32: modulo 2^32, fraction dropped.
    EXPECT_EQ (take_text (kvr_atomics_wait (a, 1, 7.0 + 4294967296.0, 0)), "timed-out");
    EXPECT_EQ (take_text (kvr_atomics_wait (a, 1, 7.9, 0)), "timed-out");
    kvr_bytes_set (a, 1, -1);
    // The stored -1 and 4294967295 are the same 32 bits, since 4294967295 - 2^32 = -1, so they
    // compare equal.
    EXPECT_EQ (take_text (kvr_atomics_wait (a, 1, 4294967295.0, 0)), "timed-out");
    kvr_bytes_set (a, 1, 0);
    // Infinity converts to 0 as an int32, which is why the element is set to 0 just before.
    EXPECT_EQ (take_text (kvr_atomics_wait (a, 1, kInf, 0)), "timed-out");
    kvr_bytes_release (a);
}

TEST (AtomicsWait, EqualElementSleepsTheWholeTimeout)
{
    kvr_bytes* a = i32_holding (3);
    const double start = monotonic_ms ();
    EXPECT_EQ (take_text (kvr_atomics_wait (a, 1, 3, 25.5)), "timed-out");
    // Nothing wakes the waiter, so the full time must pass. The bound sits half a millisecond
    // below the requested 25.5.
    EXPECT_GE (monotonic_ms () - start, 25.0);
    kvr_bytes_release (a);
}

TEST (AtomicsWait, SleepResumesAfterASignal)
{
    const auto r = run_with_stdio (
        []
        {
            struct sigaction sa
            {
            };
            sa.sa_handler = [] (int) {};
            sigaction (SIGALRM, &sa, nullptr); // no SA_RESTART: the sleep sees EINTR
            itimerval t{};
            // The alarm fires after 5 ms, well inside the 40 ms wait. A handler is installed first
            // because the default action of SIGALRM would end the child. A sleep that gave up when
            // interrupted would return early and print 0.
            t.it_value.tv_usec = 5000;
            setitimer (ITIMER_REAL, &t, nullptr);
            kvr_bytes* a = i32_holding (1);
            const double start = monotonic_ms ();
            kvr_str_release (kvr_atomics_wait (a, 1, 1, 40));
            std::printf ("%d", monotonic_ms () - start >= 40.0 ? 1 : 0);
        });
    EXPECT_EQ (r.out, "1");
}

TEST (AtomicsWait, IndexOutOfRangeTraps)
{
    const kvr_test::ChildResult r = kvr_test::run_in_child (
        []
        {
            kvr_bytes* a = i32_holding (1);
            // The array has two elements, so index 2 is the first one past the end. Status 3 would
            // mean that the call returned instead of trapping.
            kvr_str_release (kvr_atomics_wait (a, 2, 1, 0));
            _exit (3);
        });
    EXPECT_TRUE (r.aborted);
    EXPECT_EQ (r.calls.size (), 1u);
}

// ---------------------------------------------------------------- terminals

TEST (Terminal, PipesAreNotTerminals)
{
    int fds[2];
    ASSERT_EQ (pipe (fds), 0);
    EXPECT_FALSE (kvr_process_is_tty (fds[0]));
    EXPECT_EQ (kvr_process_columns (fds[1]), -1.0);
    // Values that cannot be a descriptor, here -1, NaN and 1e12, get the same plain answers as a
    // pipe does, not an error.
    EXPECT_FALSE (kvr_process_is_tty (-1));
    EXPECT_FALSE (kvr_process_is_tty (kNaN));
    EXPECT_EQ (kvr_process_columns (1e12), -1.0);
    close (fds[0]);
    close (fds[1]);
}

TEST (Terminal, RawModeOnANonTerminalIsATypeError)
{
    const auto r = run_with_stdio (
        []
        {
            // Standard input is replaced so that the outcome does not depend on whether the tests
            // were started from a terminal. The error has no code, so the expected text ends right
            // after the bar.
            const int null_fd = open ("/dev/null", O_RDONLY);
            dup2 (null_fd, STDIN_FILENO);
            kvr_process_stdin_set_raw_mode (true);
            const Thrown t = take_thrown ();
            std::printf ("%s: %s|%s", t.name.c_str (), t.message.c_str (), t.code.c_str ());
        });
    EXPECT_EQ (r.out, "TypeError: process.stdin.setRawMode is not a function|");
}

// Standard input becomes a pseudo-terminal's far end in the child.
TEST (Terminal, RawModeOnAPseudoTerminalAndBack)
{
    const auto r = run_with_stdio (
        []
        {
            // O_NOCTTY keeps the pseudo-terminal from becoming the child's controlling terminal.
            // The master end stays open throughout, because closing it would hang up the end used
            // as standard input.
            const int master = posix_openpt (O_RDWR | O_NOCTTY);
            if (master < 0 || grantpt (master) != 0 || unlockpt (master) != 0)
                _exit (2);
            const int slave = open (ptsname (master), O_RDWR | O_NOCTTY);
            if (slave < 0 || dup2 (slave, STDIN_FILENO) < 0)
                _exit (2);
            // A chosen width of 123 columns shows that the reported figure is read from the
            // terminal and is not a default.
            winsize ws{};
            ws.ws_col = 123;
            ws.ws_row = 40;
            ioctl (STDIN_FILENO, TIOCSWINSZ, &ws);
            termios cooked{};
            tcgetattr (STDIN_FILENO, &cooked);

            // The descriptor 0.5 is truncated to 0, so this asks for the width of standard input.
            std::printf ("tty %d cols %g;", kvr_process_is_tty (0) ? 1 : 0, kvr_process_columns (0.5));
            kvr_process_stdin_set_raw_mode (false); // nothing saved yet: no change
            termios t{};
            tcgetattr (STDIN_FILENO, &t);
            std::printf ("untouched %d;", t.c_lflag == cooked.c_lflag ? 1 : 0);

            kvr_process_stdin_set_raw_mode (true);
            tcgetattr (STDIN_FILENO, &t);
            // Raw mode here turns off echo, line editing, signal keys and input translation, but
            // keeps ONLCR so that printed newlines still return the carriage. VMIN 1 with VTIME 0
            // makes a read wait for at least one byte, with no time limit.
            const bool raw = (t.c_iflag & (BRKINT | ICRNL | INPCK | ISTRIP | IXON)) == 0 &&
                             (t.c_oflag & ONLCR) != 0 && (t.c_cflag & CS8) == CS8 &&
                             (t.c_lflag & (ECHO | ICANON | IEXTEN | ISIG)) == 0 && t.c_cc[VMIN] == 1 &&
                             t.c_cc[VTIME] == 0;
            std::printf ("raw %d saved %d;", raw ? 1 : 0, kvr_stdin_cooked_saved);

            kvr_process_stdin_set_raw_mode (true); // the saved settings stay the cooked ones
            kvr_process_stdin_set_raw_mode (false);
            tcgetattr (STDIN_FILENO, &t);
            // Input, output, control and local flags are compared with the snapshot taken before
            // the first switch. Had the second raw call saved its own settings, the restore would
            // bring back raw mode and this would be false.
            const bool restored = t.c_iflag == cooked.c_iflag && t.c_oflag == cooked.c_oflag &&
                                  t.c_cflag == cooked.c_cflag && t.c_lflag == cooked.c_lflag &&
                                  t.c_cc[VMIN] == cooked.c_cc[VMIN];
            std::printf ("restored %d pending %d", restored ? 1 : 0, kvr_exc_pending () ? 1 : 0);
        });
    EXPECT_EQ (r.out, "tty 1 cols 123;untouched 1;raw 1 saved 1;restored 1 pending 0");
}

} // namespace
