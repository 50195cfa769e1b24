// Console lines and standard-stream writes, seen from the files a child's
// standard output and error are redirected to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "kvr_runtime.h"
#include "stdio_child.h"
#include "support/case_name.h"

namespace
{

using kvr_test::run_with_stdio;
using tevlo::test::CaseName;

// The record is zeroed before the tag and member are set, so no field is left indeterminate. The
// double is stored unchanged, which lets -0.0 reach the writer with its sign.
kvr_console_arg number (double x)
{
    kvr_console_arg a{};
    a.tag = KVR_CONSOLE_NUMBER;
    a.value.number = x;
    return a;
}

kvr_console_arg boolean (bool b)
{
    kvr_console_arg a{};
    a.tag = KVR_CONSOLE_BOOL;
    a.value.boolean = b ? 1 : 0;
    return a;
}

// The record only borrows the pointer. The strings it is used with, kA and kMulti, are not
// released here, so they stay valid for each test that reads the table.
kvr_console_arg string (kvr_str* s)
{
    kvr_console_arg a{};
    a.tag = KVR_CONSOLE_STRING;
    a.value.string = s;
    return a;
}

// Tag 7 is none of the three tags used above. The 1.0 is there so that a writer treating the
// record as a number would print a visible 1.
kvr_console_arg other_tag ()
{
    kvr_console_arg a{};
    a.tag = 7;
    a.value.number = 1.0;
    return a;
}

struct LineCase
{
    const char* name;
    std::vector<kvr_console_arg> args;
    const char* line;
};

class ConsoleLine : public ::testing::TestWithParam<LineCase>
{
};

TEST_P (ConsoleLine, LogWritesTheRecordsSpaceSeparated)
{
    const LineCase& c = GetParam ();
    const auto r = run_with_stdio ([&c] { kvr_console_log (c.args.size (), c.args.data ()); });
    EXPECT_EQ (r.out, c.line);
    EXPECT_EQ (r.err, "");
}

TEST_P (ConsoleLine, ErrorWritesTheSameLineToStandardError)
{
    const LineCase& c = GetParam ();
    const auto r = run_with_stdio ([&c] { kvr_console_error (c.args.size (), c.args.data ()); });
    EXPECT_EQ (r.err, c.line);
    EXPECT_EQ (r.out, "");
}

// The shared line writer, exported on its own, writes to the stream it is
// given and nowhere else.
TEST_P (ConsoleLine, WriteGoesToTheStreamGiven)
{
    const LineCase& c = GetParam ();
    // The stream is open for both writing and reading, and C requires a repositioning call between
    // the two, so the rewind must stay between the write and the fread.
    std::FILE* f = std::tmpfile ();
    ASSERT_NE (f, nullptr);
    kvr_console_write (f, c.args.size (), c.args.data ());
    std::rewind (f);
    char buffer[256];
    // The length comes from fread's count, so the buffer needs no terminator. A line longer than
    // 256 bytes would be cut short and fail the comparison.
    const std::string written (buffer, std::fread (buffer, 1, sizeof buffer, f));
    std::fclose (f);
    EXPECT_EQ (written, c.line);
}

kvr_str* const kA = kvr_str_new ("a", 1);
// The length counts bytes: three ASCII characters plus the two UTF-8 bytes of one accented letter
// make 5.
kvr_str* const kMulti = kvr_str_new ("x y\xC3\xA9", 5);

INSTANTIATE_TEST_SUITE_P (
    Records, ConsoleLine,
    ::testing::Values (
        LineCase{"NegativeZeroLetterAndTrue", {number (-0.0), string (kA), boolean (true)}, "-0 a true\n"},
        LineCase{"NoRecordsIsALoneNewline", {}, "\n"},
        LineCase{"NumbersUseNumberText",
                 {number (1.5), number (1e21), number (std::numeric_limits<double>::quiet_NaN ()),
                  number (-std::numeric_limits<double>::infinity ()), number (0.0)},
                 "1.5 1e+21 NaN -Infinity 0\n"},
        LineCase{"FalseAndStringBytes", {boolean (false), string (kMulti)}, "false x y\xC3\xA9\n"},
        LineCase{"OtherTagKeepsItsSeparator", {number (1), other_tag (), number (2)}, "1  2\n"}),
    CaseName{});

TEST (ConsoleError, FlushesBufferedStandardOutputFirst)
{
    // Both streams go to one file: the buffered "out" must land before the
    // error line.
    const auto r = run_with_stdio (
        []
        {
            // After dup2 both descriptors share one file offset, so the file shows the order in
            // which bytes really left the process. Without the flush, "true" would land ahead of
            // the buffered "out ".
            dup2 (STDOUT_FILENO, STDERR_FILENO);
            std::fputs ("out ", stdout);
            const kvr_console_arg arg = boolean (true);
            kvr_console_error (1, &arg);
        });
    EXPECT_EQ (r.out, "out true\n");
}

TEST (StdioWrite, ChoosesTheStreamByFd)
{
    const auto r = run_with_stdio (
        []
        {
            kvr_str* s = kvr_str_new ("one", 3);
            // Each step runs only while the earlier ones succeeded, so a failure shows up both in
            // the exit code and as missing text.
            bool ok = kvr_process_stdout_write (s) && kvr_process_stderr_write (s);
            ok = ok && kvr_stdio_write (1, "-1", 2) == 0;
            ok = ok && kvr_stdio_write (7, "-7", 2) == 0; // any fd but 2 is standard output
            ok = ok && kvr_stdio_write (2, "-2", 2) == 0;
            ok = ok && kvr_stdio_write (2, nullptr, 0) == 0;
            ok = ok && kvr_proc_stream_write (s, 2) && kvr_proc_stream_write (s, 1) &&
                 kvr_proc_stream_write (s, 5);
            kvr_str_release (s);
            // _exit does not flush stdio buffers, so anything still held for standard output would
            // be lost without this call.
            std::fflush (stdout);
            _exit (ok ? 0 : 1);
        });
    EXPECT_EQ (r.exit_code, 0);
    EXPECT_EQ (r.out, "one-1-7oneone");
    EXPECT_EQ (r.err, "one-2one");
}

TEST (StdioWrite, ToStandardErrorFlushesStandardOutputFirst)
{
    const auto r = run_with_stdio (
        []
        {
            dup2 (STDOUT_FILENO, STDERR_FILENO);
            std::fputs ("a", stdout);
            // This write must push out the buffered "a" before its own "b". The later "d" must in
            // turn follow the buffered "c", which gives abcd and not abdc.
            kvr_stdio_write (2, "b", 1);
            std::fputs ("c", stdout);
            kvr_stdio_write (1, "d", 1);
        });
    EXPECT_EQ (r.out, "abcd");
}

TEST (StdioWrite, KeepsEmbeddedNulBytes)
{
    const auto r = run_with_stdio (
        []
        {
            kvr_str* s = kvr_str_new ("a\0b", 3);
            kvr_process_stdout_write (s);
            kvr_str_release (s);
        });
    // The explicit length is needed because building the string from the literal alone would stop
    // at the NUL and expect just "a".
    EXPECT_EQ (r.out, std::string ("a\0b", 3));
}

} // namespace
