// Whole-file reads and writes, access tests, rename, copy and path
// resolution, with their exact error texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>

#include "fs_test_support.h"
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

// Runs the whole-file calls on real files below dir_ and compares bytes, modes and exact error
// texts. A test prepares files with put_file, makes the call, takes the pending error if one is
// expected, and reads the disk back through file_text or mode_of. Many cases also check what a
// refused call must leave alone: no file created, no byte changed. Raw rename differs from the
// others in that it returns an error number and leaves raising to a second call.
class FsFiles : public fs_test::FsTest
{
};

// 131 is odd, so the values pass through all 256 bytes before repeating: 7, 138, 13 and so on. NUL
// and non-ASCII bytes are thus included, and a read that stopped at a NUL or changed the encoding
// would show up.
std::string mixed_bytes (size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back (static_cast<char> ((i * 131 + 7) % 256));
    return s;
}

// Drops the file type and keeps the permission, set-id and sticky bits. If stat fails, the test is
// marked as failed and the zeroed record gives 0.
mode_t mode_of (const std::string& path)
{
    struct stat st
    {
    };
    EXPECT_EQ (::stat (path.c_str (), &st), 0);
    return st.st_mode & 07777;
}

TEST_F (FsFiles, ReadFileKeepsEveryByte)
{
    // An empty file must give an empty string, not null, since null is the failure result.
    for (size_t size : {size_t{0}, size_t{5}, size_t{2049}, size_t{100000}})
    {
        const std::string bytes = mixed_bytes (size);
        put_file (at ("f"), bytes);
        kvr_str* got = kvr_fs_read_file (str (at ("f")).get ());
        ASSERT_NE (got, nullptr);
        EXPECT_EQ (text_of (got), bytes) << size;
        kvr_str_release (got);
    }
}

TEST_F (FsFiles, ReadFileErrors)
{
    EXPECT_EQ (kvr_fs_read_file (str (at ("none")).get ()), nullptr);
    EXPECT_EQ (take_error (), fs_error ("ENOENT", "no such file or directory", "open '" + at ("none") + "'"));
    // A directory can be opened for reading, so the failure comes from the read and the message
    // names that step. Opening one for writing fails at once, which is why the append to dir_ in a
    // later test names the open.
    EXPECT_EQ (kvr_fs_read_file (str (dir_).get ()), nullptr);
    EXPECT_EQ (take_error (), fs_error ("EISDIR", "illegal operation on a directory", "read '" + dir_ + "'"));
}

TEST_F (FsFiles, WriteReplacesAndAppendAdds)
{
    kvr_fs_write_file (str (at ("f")).get (), str ("first line\n").get ());
    // Shorter than the first text on purpose: without truncation the file would hold "onest line"
    // and a newline.
    kvr_fs_write_file (str (at ("f")).get (), str ("one").get ());
    // The explicit length keeps the leading NUL. Three bytes and four make the seven expected
    // below.
    kvr_fs_append_file (str (at ("f")).get (), str (std::string ("\0two", 4)).get ());
    EXPECT_EQ (take_error (), "");
    EXPECT_EQ (file_text (at ("f")), std::string ("one\0two", 7));
}

TEST_F (FsFiles, WriteErrorsNameTheOpen)
{
    kvr_fs_write_file (str (at ("no/f")).get (), str ("x").get ());
    EXPECT_EQ (take_error (), fs_error ("ENOENT", "no such file or directory", "open '" + at ("no/f") + "'"));
    kvr_fs_append_file (str (dir_).get (), str ("x").get ());
    EXPECT_EQ (take_error (), fs_error ("EISDIR", "illegal operation on a directory", "open '" + dir_ + "'"));
}

TEST_F (FsFiles, WriteFileModeCreatesWithTheMode)
{
    // With this mask a default of 0666 would give 0644, so 0600 below can only come from the mode
    // argument.
    const mode_t old = ::umask (022);
    kvr_fs_write_file_mode (str (at ("f")).get (), str ("secret").get (), 0600);
    ::umask (old);
    EXPECT_EQ (take_error (), "");
    EXPECT_EQ (file_text (at ("f")), "secret");
    EXPECT_EQ (mode_of (at ("f")), 0600u);
}

struct ModeCase
{
    const char* name;
    // A double, as scripts pass numbers, so fractions, NaN and values past 32 bits can reach the
    // call.
    double mode;
    // The tail of the message; the test puts the part common to all rows in front of it.
    std::string error;
};

// The fixture already brings in testing::Test, so the parameter comes through the interface class;
// TestWithParam would add a second copy of that base.
class FsFileMode : public fs_test::FsTest, public testing::WithParamInterface<ModeCase>
{
};

TEST_P (FsFileMode, OutOfRangeModesAreRefusedBeforeOpening)
{
    kvr_fs_write_file_mode (str (at ("f")).get (), str ("x").get (), GetParam ().mode);
    EXPECT_EQ (take_error (),
               "RangeError [ERR_OUT_OF_RANGE]: The value of \"mode\" is out of range. " + GetParam ().error);
    // The mode is checked before the open, so a refused call does not leave an empty file behind.
    EXPECT_FALSE (std::filesystem::exists (at ("f")));
}

// Fractions and NaN fail the integer test, whole numbers the range test. 4294967296 is one past
// the largest mode and is printed plainly, while 12345678901 gets underscores between its groups
// of three digits.
INSTANTIATE_TEST_SUITE_P (
    FsFiles, FsFileMode,
    testing::Values (
        ModeCase{"Fraction", 1.5, "It must be an integer. Received 1.5"},
        ModeCase{"NaN", std::numeric_limits<double>::quiet_NaN (), "It must be an integer. Received NaN"},
        ModeCase{"Negative", -1, "It must be >= 0 && <= 4294967295. Received -1"},
        ModeCase{"TooLarge", 4294967296.0, "It must be >= 0 && <= 4294967295. Received 4294967296"},
        ModeCase{"Grouped", 12345678901.0, "It must be >= 0 && <= 4294967295. Received 12_345_678_901"}),
    CaseName{});

TEST_F (FsFiles, ExistsAndAccess)
{
    put_file (at ("f"), "x");
    EXPECT_TRUE (kvr_fs_exists (str (at ("f")).get ()));
    EXPECT_FALSE (kvr_fs_exists (str (at ("none")).get ()));
    kvr_fs_access (str (at ("f")).get (), R_OK | W_OK);
    // Also shows that the exists call for a missing file, two lines up, left no error pending.
    EXPECT_EQ (take_error (), "");
    kvr_fs_access (str (at ("none")).get (), F_OK);
    EXPECT_EQ (take_error (),
               fs_error ("ENOENT", "no such file or directory", "access '" + at ("none") + "'"));
}

TEST_F (FsFiles, AccessRefusedWithoutPermission)
{
    if (fs_test::running_as_root ())
    {
        // Braced: the assertion expands to an if/else of its own.
        GTEST_SKIP () << "root passes every permission test";
    }
    put_file (at ("f"), "x");
    ::chmod (at ("f").c_str (), 0);
    // The file's owner is refused too, because mode 0 grants read permission to nobody.
    kvr_fs_access (str (at ("f")).get (), R_OK);
    EXPECT_EQ (take_error (), fs_error ("EACCES", "permission denied", "access '" + at ("f") + "'"));
}

TEST_F (FsFiles, RenameMovesAndReportsBothPaths)
{
    put_file (at ("a"), "moved");
    kvr_fs_rename (str (at ("a")).get (), str (at ("b")).get ());
    EXPECT_EQ (take_error (), "");
    EXPECT_EQ (file_text (at ("b")), "moved");
    // The first rename took "a" away, so repeating it finds no source. The message gives both
    // paths, though only one is missing.
    kvr_fs_rename (str (at ("a")).get (), str (at ("c")).get ());
    EXPECT_EQ (take_error (), fs_error ("ENOENT", "no such file or directory",
                                        "rename '" + at ("a") + "' -> '" + at ("c") + "'"));
}

TEST_F (FsFiles, RawRenameGivesTheScriptsErrnoNumber)
{
    ::mkdir (at ("d").c_str (), 0700);
    ::mkdir (at ("full").c_str (), 0700);
    put_file (at ("full/x"), "x");
    // The raw form returns the script's errno number, here 2 for ENOENT, and 0 for success.
    EXPECT_EQ (kvr_fs_rename_raw (str (at ("none")).get (), str (at ("z")).get ()), 2.0);
    // A directory can be renamed over an empty one, but "full" holds a file.
    const double code = kvr_fs_rename_raw (str (at ("d")).get (), str (at ("full")).get ());
    EXPECT_EQ (code, 66.0); // ENOTEMPTY as scripts number it, whatever the platform's value
    EXPECT_FALSE (kvr_exc_pending ());
    // Turns the number from the raw call back into the usual error. It takes the script's 66, not
    // the native value, which is 39 on Linux.
    kvr_fs_rename_error (code, str (at ("d")).get (), str (at ("full")).get ());
    EXPECT_EQ (take_error (), fs_error ("ENOTEMPTY", "directory not empty",
                                        "rename '" + at ("d") + "' -> '" + at ("full") + "'"));
    put_file (at ("a"), "x");
    EXPECT_EQ (kvr_fs_rename_raw (str (at ("a")).get (), str (at ("b")).get ()), 0.0);
}

TEST_F (FsFiles, CopyfileCopiesBytesAndPermissionBits)
{
    const std::string bytes = mixed_bytes (200000);
    put_file (at ("src"), bytes);
    ::chmod (at ("src").c_str (), 0640);
    // The destination is 100000 bytes longer than the source, so a copy that did not shorten it
    // would leave a tail of z.
    put_file (at ("longer"), std::string (300000, 'z'));
    kvr_fs_copyfile (str (at ("src")).get (), str (at ("dst")).get ());
    kvr_fs_copyfile (str (at ("src")).get (), str (at ("longer")).get ());
    EXPECT_EQ (take_error (), "");
    EXPECT_EQ (file_text (at ("dst")), bytes);
    EXPECT_EQ (file_text (at ("longer")), bytes);
    // The umask in force could lower the mode at creation, but the copy must carry over the
    // source's 0640 exactly.
    EXPECT_EQ (mode_of (at ("dst")), 0640u);
}

TEST_F (FsFiles, CopyfileOntoItselfFailsAndKeepsTheBytes)
{
    put_file (at ("a"), "keep me");
    // Both names reach the same file as "a", so comparing path strings would not reveal it.
    ASSERT_EQ (::symlink (at ("a").c_str (), at ("link").c_str ()), 0);
    ASSERT_EQ (::link (at ("a").c_str (), at ("hard").c_str ()), 0);
    for (const std::string& dest : {at ("a"), at ("link"), at ("hard")})
    {
        kvr_fs_copyfile (str (at ("a")).get (), str (dest).get ());
        EXPECT_EQ (take_error (),
                   fs_error ("EINVAL", "invalid argument", "copyfile '" + at ("a") + "' -> '" + dest + "'"));
        // Truncating the destination before noticing that it is the source would have emptied the
        // file.
        EXPECT_EQ (file_text (at ("a")), "keep me");
    }
}

TEST_F (FsFiles, CopyfileErrorsNameBothPaths)
{
    kvr_fs_copyfile (str (at ("none")).get (), str (at ("dst")).get ());
    EXPECT_EQ (take_error (), fs_error ("ENOENT", "no such file or directory",
                                        "copyfile '" + at ("none") + "' -> '" + at ("dst") + "'"));
    // The missing source has to be noticed before the destination is created.
    EXPECT_FALSE (std::filesystem::exists (at ("dst")));
    put_file (at ("src"), "x");
    kvr_fs_copyfile (str (at ("src")).get (), str (dir_).get ());
    EXPECT_EQ (take_error (), fs_error ("EISDIR", "illegal operation on a directory",
                                        "copyfile '" + at ("src") + "' -> '" + dir_ + "'"));
}

TEST_F (FsFiles, RealpathResolvesLinksAndLongPaths)
{
    // The temporary directory may itself lie behind a link, so the expected paths start from its
    // resolved form.
    const std::string real = std::filesystem::canonical (dir_).string ();
    ::mkdir (at ("d").c_str (), 0700);
    ASSERT_EQ (::symlink ("d", at ("l").c_str ()), 0);
    // The path steps into d through the link, back up to its parent, in again and stays there,
    // which leaves just "/d".
    kvr_str* got = kvr_fs_realpath (str (at ("l/../l/.")).get ());
    EXPECT_EQ (text_of (got), real + "/d");
    kvr_str_release (got);

    // Deeper than a 1024-byte buffer could hold.
    std::string deep = dir_;
    for (int i = 0; i < 8; ++i)
    {
        // Eight components of 200 characters, each with a slash, add 1608 characters to dir_,
        // while each name stays within the usual limit of 255.
        deep += "/" + std::string (200, static_cast<char> ('a' + i));
        ASSERT_EQ (::mkdir (deep.c_str (), 0700), 0);
    }
    got = kvr_fs_realpath (str (deep).get ());
    // The unresolved prefix dir_ is swapped for its real path; the made directories contain no
    // links and stay as they are.
    EXPECT_EQ (text_of (got), real + deep.substr (dir_.size ()));
    kvr_str_release (got);

    EXPECT_EQ (kvr_fs_realpath (str (at ("none")).get ()), nullptr);
    // The error names lstat, not realpath.
    EXPECT_EQ (take_error (),
               fs_error ("ENOENT", "no such file or directory", "lstat '" + at ("none") + "'"));
}

TEST_F (FsFiles, PathsWithANulAreRefusedUntouched)
{
    put_file (at ("a"), "old");
    // Cut at the NUL, this path would name the existing file "a", so each call below could succeed
    // by mistake or damage it.
    const auto nul = str (at ("a") + std::string ("\0b", 2));
    const std::string invalid = "EINVAL: invalid argument, ";
    const std::string shown = "'" + at ("a") + "'";

    EXPECT_EQ (kvr_fs_read_file (nul.get ()), nullptr);
    EXPECT_EQ (take_error (), "Error [EINVAL]: " + invalid + "open " + shown);
    kvr_fs_write_file (nul.get (), str ("new").get ());
    EXPECT_EQ (take_error (), "Error [EINVAL]: " + invalid + "open " + shown);
    kvr_fs_write_file_mode (nul.get (), str ("new").get (), 0600);
    EXPECT_EQ (take_error (), "Error [EINVAL]: " + invalid + "open " + shown);
    kvr_fs_copyfile (str (at ("a")).get (), nul.get ());
    // Only the destination holds a NUL, but both are shown as "a", since the message ends each
    // path at its NUL.
    EXPECT_EQ (take_error (), "Error [EINVAL]: " + invalid + "copyfile " + shown + " -> " + shown);
    kvr_fs_rename (nul.get (), str (at ("c")).get ());
    EXPECT_EQ (take_error (), "Error [EINVAL]: " + invalid + "rename " + shown + " -> '" + at ("c") + "'");
    // The raw form reports the refusal as 22, the script's number for EINVAL.
    EXPECT_EQ (kvr_fs_rename_raw (nul.get (), str (at ("c")).get ()), 22.0);
    EXPECT_EQ (kvr_fs_realpath (nul.get ()), nullptr);
    EXPECT_EQ (take_error (), "Error [EINVAL]: " + invalid + "lstat " + shown);
    // The file before the NUL does exist, yet the answer is false, and no error is left pending.
    EXPECT_FALSE (kvr_fs_exists (nul.get ()));
    EXPECT_FALSE (kvr_exc_pending ());

    // The writes would have put "new" here, and the renames would have moved the file to "c".
    EXPECT_EQ (file_text (at ("a")), "old");
    EXPECT_FALSE (std::filesystem::exists (at ("c")));
}

} // namespace
