// Descriptors: the open-flags table, close, positional reads and writes with
// their range texts, signal-safe writes and reading a descriptor to its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <limits>
#include <string>

#include "bytes_test_support.h"
#include "fs_test_support.h"
#include "kvr_bytes.h"
#include "support/case_name.h"

namespace
{

using fs_test::file_text;
using fs_test::fs_error;
using fs_test::put_file;
using fs_test::str;
using fs_test::take_error;
using fs_test::text_of;
using tevlo::test::CaseName;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();

using kvr_test::bytes_text;
using Bytes = kvr_test::OwnedBytes;

// The returned owner releases the buffer at the end of its scope, so the tests never do it by
// hand.
Bytes buffer_of (const std::string& text)
{
    return Bytes (kvr_test::buffer_of_text (text));
}

class FsDescriptors : public fs_test::FsTest
{
};

// The label is kept apart from the flags because a test name can't contain a plus sign: "r+" is
// labelled r_plus.
struct FlagsCase
{
    const char* name;
    const char* flags;
    int expected;
};

class FsOpenFlags : public fs_test::FsTest, public testing::WithParamInterface<FlagsCase>
{
};

// The flags a descriptor reports, the creation flags aside.
constexpr int kReported = O_ACCMODE | O_APPEND | O_SYNC;

// The expected flags also decide which failures to try. With O_EXCL an existing file must be
// refused, so the successful open uses a new path. Without O_CREAT a missing file must be refused.
TEST_P (FsOpenFlags, OpensWithTheTablesFlags)
{
    const FlagsCase& c = GetParam ();
    put_file (at ("old"), "abc");
    const std::string target = (c.expected & O_EXCL) != 0 ? at ("new") : at ("old");
    if ((c.expected & O_EXCL) != 0)
    {
        // A failed open returns 0.0 and leaves the reason as a pending exception, which take_error
        // collects.
        EXPECT_EQ (kvr_fs_open (str (at ("old")).get (), str (c.flags).get ()), 0.0);
        EXPECT_EQ (take_error (), fs_error ("EEXIST", "file already exists", "open '" + at ("old") + "'"));
    }
    if ((c.expected & O_CREAT) == 0)
    {
        EXPECT_EQ (kvr_fs_open (str (at ("none")).get (), str (c.flags).get ()), 0.0);
        EXPECT_EQ (take_error (),
                   fs_error ("ENOENT", "no such file or directory", "open '" + at ("none") + "'"));
    }
    const double fd = kvr_fs_open (str (target).get (), str (c.flags).get ());
    ASSERT_EQ (take_error (), "");
    // Descriptors 0 to 2 are the standard streams, and 0 is also the failure value, so a fresh
    // descriptor lies above them.
    ASSERT_GT (fd, 2.0);
    EXPECT_EQ (::fcntl (static_cast<int> (fd), F_GETFL) & kReported, c.expected & kReported);
    kvr_fs_close (fd);
    EXPECT_EQ (take_error (), "");
    // A file is empty afterwards if it was truncated or has just been created. With "r+" or "a"
    // the old "abc" must still be there.
    const bool emptied = (c.expected & (O_TRUNC | O_EXCL)) != 0;
    EXPECT_EQ (file_text (target), emptied ? "" : "abc");
    struct stat st
    {
    };
    ASSERT_EQ (::stat (target.c_str (), &st), 0);
    if ((c.expected & O_EXCL) != 0)
    {
        // The mask can only be read by setting it, so it is set to 0 and put back at once. New
        // files ask for 0666: a mask of 022 leaves 0644.
        const mode_t mask = ::umask (0);
        ::umask (mask);
        EXPECT_EQ (st.st_mode & 0777, 0666u & ~static_cast<unsigned> (mask));
    }
}

// Spellings with x or s appear in both letter orders, such as "wx" and "xw", and both orders must
// give the same flags.
INSTANTIATE_TEST_SUITE_P (FsDescriptors, FsOpenFlags,
                          testing::Values (FlagsCase{"r", "r", O_RDONLY},
                                           FlagsCase{"rs", "rs", O_RDONLY | O_SYNC},
                                           FlagsCase{"sr", "sr", O_RDONLY | O_SYNC},
                                           FlagsCase{"r_plus", "r+", O_RDWR},
                                           FlagsCase{"rs_plus", "rs+", O_RDWR | O_SYNC},
                                           FlagsCase{"sr_plus", "sr+", O_RDWR | O_SYNC},
                                           FlagsCase{"w", "w", O_WRONLY | O_CREAT | O_TRUNC},
                                           FlagsCase{"wx", "wx", O_WRONLY | O_CREAT | O_TRUNC | O_EXCL},
                                           FlagsCase{"xw", "xw", O_WRONLY | O_CREAT | O_TRUNC | O_EXCL},
                                           FlagsCase{"w_plus", "w+", O_RDWR | O_CREAT | O_TRUNC},
                                           FlagsCase{"wx_plus", "wx+", O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
                                           FlagsCase{"xw_plus", "xw+", O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
                                           FlagsCase{"a", "a", O_WRONLY | O_APPEND | O_CREAT},
                                           FlagsCase{"ax", "ax", O_WRONLY | O_APPEND | O_CREAT | O_EXCL},
                                           FlagsCase{"xa", "xa", O_WRONLY | O_APPEND | O_CREAT | O_EXCL},
                                           FlagsCase{"as", "as", O_WRONLY | O_APPEND | O_CREAT | O_SYNC},
                                           FlagsCase{"sa", "sa", O_WRONLY | O_APPEND | O_CREAT | O_SYNC},
                                           FlagsCase{"a_plus", "a+", O_RDWR | O_APPEND | O_CREAT},
                                           FlagsCase{"ax_plus", "ax+", O_RDWR | O_APPEND | O_CREAT | O_EXCL},
                                           FlagsCase{"xa_plus", "xa+", O_RDWR | O_APPEND | O_CREAT | O_EXCL},
                                           FlagsCase{"as_plus", "as+", O_RDWR | O_APPEND | O_CREAT | O_SYNC},
                                           FlagsCase{"sa_plus", "sa+", O_RDWR | O_APPEND | O_CREAT | O_SYNC}),
                          CaseName{});

TEST_F (FsDescriptors, UnknownFlagsAreATypeErrorBeforeOpening)
{
    EXPECT_EQ (kvr_fs_open (str (at ("f")).get (), str ("ra").get ()), 0.0);
    EXPECT_EQ (take_error (), "TypeError: The argument 'flags' is invalid. Received 'ra'");
    // The flags are checked before the path is touched, so no file may appear.
    EXPECT_FALSE (std::filesystem::exists (at ("f")));
    // Cut to 127 bytes, never inside a character.
    EXPECT_EQ (kvr_fs_open (str (at ("f")).get (),
                            str ("w" + std::string (40, 'x') + "\xc3\xa9" + std::string (200, 'y')).get ()),
               0.0);
    // The fixed text with its quote and the w takes 44 bytes, the x run 40 and the two-byte
    // character 2, so this part ends at byte 86 of the message and the cut comes later, within the
    // y run.
    const std::string head =
        "TypeError: The argument 'flags' is invalid. Received 'w" + std::string (40, 'x') + "\xc3\xa9";
    const std::string got = take_error ();
    // The class name in front doesn't count towards the limit: 11 + 127 bytes in all.
    EXPECT_EQ (got.size (), std::string ("TypeError: ").size () + 127);
    EXPECT_EQ (got.substr (0, head.size ()), head);
}

TEST_F (FsDescriptors, ClosingTwiceIsBadDescriptor)
{
    const double fd = kvr_fs_open (str (at ("f")).get (), str ("w").get ());
    kvr_fs_close (fd);
    EXPECT_EQ (take_error (), "");
    kvr_fs_close (fd);
    EXPECT_EQ (take_error (), "Error [EBADF]: EBADF: bad file descriptor, close");
    // 2^32 + 1 would become 1 if it were cut to 32 bits, and standard output would be closed.
    kvr_fs_close (4294967296.0 + 1); // never wraps onto descriptor 1
    EXPECT_EQ (take_error (), "Error [EBADF]: EBADF: bad file descriptor, close");
}

TEST_F (FsDescriptors, ReadsAtAPositionOrFromTheCurrentOne)
{
    put_file (at ("f"), "0123456789");
    const double fd = kvr_fs_open (str (at ("f")).get (), str ("r").get ());
    Bytes buffer = buffer_of ("........");
    // The arguments after the descriptor are buffer offset, length and file position: 3 bytes from
    // position 5 land at offset 2.
    EXPECT_EQ (kvr_fs_read_sync (buffer.get (), fd, 2, 3, 5), 3.0);
    EXPECT_EQ (bytes_text (buffer.get ()), "..567...");
    // A position of -1 reads at the descriptor's own position. It starts at 0 here, which shows
    // that the positional read above didn't move it.
    EXPECT_EQ (kvr_fs_read_sync (buffer.get (), fd, 0, 4, -1), 4.0);
    EXPECT_EQ (kvr_fs_read_sync (buffer.get (), fd, 4, 4, -1), 4.0);
    EXPECT_EQ (bytes_text (buffer.get ()), "01234567");
    // Only "89" is left of the ten bytes, so a request for 8 returns 2 rather than an error.
    EXPECT_EQ (kvr_fs_read_sync (buffer.get (), fd, 0, 8, -1), 2.0);
    // A fractional length is truncated, so 2.9 reads 2 bytes.
    EXPECT_EQ (kvr_fs_read_sync (buffer.get (), fd, 0, 2.9, 0), 2.0);
    // Nothing to read: no range test on the offset at all.
    EXPECT_EQ (kvr_fs_read_sync (buffer.get (), fd, 100, 0.5, 0), 0.0);
    EXPECT_EQ (take_error (), "");
    kvr_fs_close (fd);

    // Opened for appending, the descriptor can only write, so the failure comes from the read
    // itself.
    const double write_only = kvr_fs_open (str (at ("f")).get (), str ("a").get ());
    EXPECT_EQ (kvr_fs_read_sync (buffer.get (), write_only, 0, 1, -1), 0.0);
    EXPECT_EQ (take_error (), "Error [EBADF]: EBADF: bad file descriptor, read");
    kvr_fs_close (write_only);
}

struct RangeCase
{
    const char* name;
    double offset;
    double length;
    double position;
    // Holds only the part after "The value of "; out_of_range puts the common start in front.
    std::string error;
};

std::string out_of_range (const std::string& text)
{
    return "RangeError [ERR_OUT_OF_RANGE]: The value of " + text;
}

class FsReadRanges : public fs_test::FsTest, public testing::WithParamInterface<RangeCase>
{
};

TEST_P (FsReadRanges, RefusedBeforeReading)
{
    const RangeCase& c = GetParam ();
    Bytes buffer = buffer_of ("12345678");
    // Descriptor 0 is standard input. Each case must be refused before any read, or the test could
    // wait for input.
    EXPECT_EQ (kvr_fs_read_sync (buffer.get (), 0, c.offset, c.length, c.position), 0.0);
    EXPECT_EQ (take_error (), out_of_range (c.error));
}

// The limits follow from the 8-byte buffer: an offset may reach 8, and a length may reach 8 minus
// the offset, so offset 3 leaves 5. There is no case for a fractional length, since reads truncate
// it. Above 2^53 - 1 the position is printed with grouped digits, but the offset is not.
INSTANTIATE_TEST_SUITE_P (
    FsDescriptors, FsReadRanges,
    testing::Values (
        RangeCase{"OffsetFraction", 1.5, 1, -1,
                  "\"offset\" is out of range. It must be an integer. Received 1.5"},
        RangeCase{"OffsetNaN", kNaN, 1, -1,
                  "\"offset\" is out of range. It must be an integer. Received NaN"},
        RangeCase{"OffsetNegative", -1, 1, -1,
                  "\"offset\" is out of range. It must be >= 0 && <= 9007199254740991. Received -1"},
        // Plain Number text here, not the grouped one.
        RangeCase{
            "OffsetAboveSafe", 9007199254740992.0, 1, -1,
            "\"offset\" is out of range. It must be >= 0 && <= 9007199254740991. Received 9007199254740992"},
        RangeCase{"OffsetPastEnd", 9, 1, -1, "\"offset\" is out of range. It must be <= 8. Received 9"},
        RangeCase{"LengthNegative", 0, -2, -1, "\"length\" is out of range. It must be >= 0. Received -2"},
        RangeCase{"LengthPastRoom", 3, 6, -1, "\"length\" is out of range. It must be <= 5. Received 6"},
        RangeCase{"LengthInfinite", 0, kInf, -1,
                  "\"length\" is out of range. It must be <= 8. Received Infinity"},
        RangeCase{"PositionFraction", 0, 1, 0.5,
                  "\"position\" is out of range. It must be an integer. Received 0.5"},
        RangeCase{"PositionBelowMinusOne", 0, 1, -2,
                  "\"position\" is out of range. It must be >= -1 && <= 9007199254740991. Received -2"},
        RangeCase{"PositionAboveSafe", 0, 1, 9007199254740992.0,
                  "\"position\" is out of range. It must be >= -1 && <= 9007199254740991. Received "
                  "9_007_199_254_740_992"}),
    CaseName{});

class FsWriteRanges : public fs_test::FsTest, public testing::WithParamInterface<RangeCase>
{
};

TEST_P (FsWriteRanges, RefusedBeforeWriting)
{
    const RangeCase& c = GetParam ();
    Bytes buffer = buffer_of ("12345678");
    // position carries the descriptor here.
    EXPECT_EQ (kvr_fs_write_sync (buffer.get (), c.position, c.offset, c.length, -1), 0.0);
    EXPECT_EQ (take_error (), out_of_range (c.error));
}

// Writes differ from reads in two ways: a length must be an integer, so 1.5 is refused instead of
// truncated, and a too large offset is printed with grouped digits. The descriptor is checked as
// well, up to 2147483647, the largest 32-bit int. Minus infinity counts as negative, not as a
// non-integer.
INSTANTIATE_TEST_SUITE_P (
    FsDescriptors, FsWriteRanges,
    testing::Values (
        RangeCase{"OffsetFraction", 1.5, 1, 1,
                  "\"offset\" is out of range. It must be an integer. Received 1.5"},
        RangeCase{"OffsetAboveSafe", 9007199254740992.0, 1, 1,
                  "\"offset\" is out of range. It must be >= 0 && <= 9007199254740991. Received "
                  "9_007_199_254_740_992"},
        RangeCase{"OffsetPastEnd", 9, 0, 1, "\"offset\" is out of range. It must be <= 8. Received 9"},
        RangeCase{"LengthNegative", 0, -kInf, 1,
                  "\"length\" is out of range. It must be >= 0. Received -Infinity"},
        RangeCase{"LengthPastRoom", 2, 7, 1, "\"length\" is out of range. It must be <= 6. Received 7"},
        RangeCase{"LengthFraction", 0, 1.5, 1,
                  "\"length\" is out of range. It must be an integer. Received 1.5"},
        RangeCase{"LengthNaN", 0, kNaN, 1, "\"length\" is out of range. It must be an integer. Received NaN"},
        RangeCase{"FdFraction", 0, 1, 1.5, "\"fd\" is out of range. It must be an integer. Received 1.5"},
        RangeCase{"FdNegative", 0, 1, -1,
                  "\"fd\" is out of range. It must be >= 0 && <= 2147483647. Received -1"},
        RangeCase{"FdTooLarge", 0, 1, 2147483648.0,
                  "\"fd\" is out of range. It must be >= 0 && <= 2147483647. Received 2147483648"}),
    CaseName{});

TEST_F (FsDescriptors, WritesAtAPositionOrAtTheCurrentOne)
{
    const double fd = kvr_fs_open (str (at ("f")).get (), str ("w+").get ());
    Bytes buffer = buffer_of ("abcdefgh");
    // Writes "cde", the 3 bytes from offset 2, at the current position.
    EXPECT_EQ (kvr_fs_write_sync (buffer.get (), fd, 2, 3, -1), 3.0);
    // NaN also means the current position, so "XY" follows and the file holds "cdeXY".
    EXPECT_EQ (kvr_fs_write_str_sync (str ("XY").get (), fd, kNaN), 2.0);
    // Position 0 overwrites the first byte only, which gives "ZdeXY".
    EXPECT_EQ (kvr_fs_write_str_sync (str ("Z").get (), fd, 0), 1.0);
    // An offset equal to the buffer's length is allowed when the length is 0; nothing is written.
    EXPECT_EQ (kvr_fs_write_sync (buffer.get (), fd, 8, 0, -1), 0.0);
    EXPECT_EQ (take_error (), "");
    kvr_fs_close (fd);
    EXPECT_EQ (file_text (at ("f")), "ZdeXY");

    const double read_only = kvr_fs_open (str (at ("f")).get (), str ("r").get ());
    EXPECT_EQ (kvr_fs_write_str_sync (str ("x").get (), read_only, -1), 0.0);
    EXPECT_EQ (take_error (), "Error [EBADF]: EBADF: bad file descriptor, write");
    kvr_fs_close (read_only);
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The caller
// must see only the EPIPE error.
TEST_F (FsDescriptors, WriteToAPipeWithoutReaderFailsAndTheProcessLives)
{
    int ends[2];
    ASSERT_EQ (::pipe (ends), 0);
    ::close (ends[0]);
    EXPECT_EQ (kvr_fs_write_str_sync (str ("lost").get (), ends[1], -1), 0.0);
    EXPECT_EQ (take_error (), "Error [EPIPE]: EPIPE: broken pipe, write");
    sigset_t pending;
    ASSERT_EQ (sigpending (&pending), 0);
    // The signal must not be left pending either, or it would strike as soon as it was unblocked.
    EXPECT_EQ (sigismember (&pending, SIGPIPE), 0);
    sigset_t mask;
    // With a null set this call changes nothing and only reads the current mask.
    ASSERT_EQ (pthread_sigmask (SIG_SETMASK, nullptr, &mask), 0);
    EXPECT_EQ (sigismember (&mask, SIGPIPE), 0) << "the old mask is restored";
    ::close (ends[1]);
}

TEST_F (FsDescriptors, WritePastTheFileSizeLimitFailsAndTheProcessLives)
{
    const std::string path = at ("limited");
    // The limit applies to a whole process and the hard limit can't normally be raised again, so
    // only a child gets it.
    const pid_t child = ::fork ();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        const rlimit limit{16, 16};
        ::setrlimit (RLIMIT_FSIZE, &limit);
        const double fd = kvr_fs_open (str (path).get (), str ("w").get ());
        // Position 16 is already at the limit, so not even one byte fits. The system then raises
        // SIGXFSZ, which ends a process by default, next to the EFBIG error. The child passes its
        // verdict on through its exit status.
        kvr_fs_write_str_sync (str ("past the limit").get (), fd, 16);
        ::_exit (take_error () == "Error [EFBIG]: EFBIG: file too large, write" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    // A child killed by the signal fails here, with the signal's number in the message.
    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << WTERMSIG (status);
    EXPECT_EQ (WEXITSTATUS (status), 0);
}

TEST_F (FsDescriptors, ReadFdTakesEverythingToTheEnd)
{
    std::string bytes;
    // The pattern repeats every 251 bytes, which doesn't line up with power-of-two block sizes, so
    // a lost or repeated block would show. It also contains NUL bytes and bytes above 127, which
    // must come through unchanged.
    for (int i = 0; i < 30000; ++i)
        bytes.push_back (static_cast<char> (i % 251));
    put_file (at ("f"), bytes);
    double fd = kvr_fs_open (str (at ("f")).get (), str ("r").get ());
    kvr_str* text = kvr_fs_read_fd (fd);
    EXPECT_EQ (text_of (text), bytes);
    kvr_str_release (text);
    kvr_fs_close (fd);

    fd = kvr_fs_open (str (at ("f")).get (), str ("r").get ());
    // Moves the position on by 10, so the read to the end must return the other 29990 bytes and
    // not start again at the front.
    EXPECT_EQ (kvr_fs_read_sync (Bytes (kvr_bytes_new (KVR_BYTES_U8, 10)).get (), fd, 0, 10, -1), 10.0);
    Bytes rest (kvr_fs_read_fd_bytes (fd));
    ASSERT_NE (rest, nullptr);
    EXPECT_EQ (rest->kind, static_cast<uint32_t> (KVR_BYTES_U8));
    EXPECT_EQ (bytes_text (rest.get ()), bytes.substr (10));
    kvr_fs_close (fd);

    // The descriptor is closed by now. Both forms return null on failure, unlike the empty result
    // that a file already at its end could give.
    EXPECT_EQ (kvr_fs_read_fd (fd), nullptr);
    EXPECT_EQ (take_error (), "Error [EBADF]: EBADF: bad file descriptor, read");
    EXPECT_EQ (kvr_fs_read_fd_bytes (fd), nullptr);
    EXPECT_EQ (take_error (), "Error [EBADF]: EBADF: bad file descriptor, read");
}

TEST_F (FsDescriptors, OpenRefusesANulInThePath)
{
    // The explicit length of 2 keeps the NUL and the x in the path. Taken as a C string it would
    // end at the NUL and create "f", so the test also checks that no such file exists.
    EXPECT_EQ (kvr_fs_open (str (at ("f") + std::string ("\0x", 2)).get (), str ("w").get ()), 0.0);
    EXPECT_EQ (take_error (), "Error [EINVAL]: EINVAL: invalid argument, open '" + at ("f") + "'");
    EXPECT_FALSE (std::filesystem::exists (at ("f")));
}

} // namespace
