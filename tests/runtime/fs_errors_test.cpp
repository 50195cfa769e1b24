// The file-system error form: errno names, texts and numbers as scripts see
// them, and the messages of the one- and two-path forms.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "../../runtime/host/errno_names.h"
#include "fs_test_support.h"
#include "support/case_name.h"

namespace
{

using fs_test::fs_error;
using fs_test::take_error;
using tevlo::test::CaseName;

// Checks how native errno values map to the numbers, names and texts that scripts see, and the
// error messages built from them. A parameterized test takes one table row at a time and tries the
// mapping in both directions. Plain tests then cover a number outside the table, the uniqueness of
// the mapping, and messages with one or two paths. The throwing calls take a native errno and
// leave a pending error, which take_error collects.
struct ErrnoCase
{
    // The script's number is the same on each platform, while native is whatever the errno macro
    // says: EAGAIN is 35 to scripts but 11 on Linux.
    int32_t code;
    int native;
    const char* name;
    const char* text;
};

class ErrnoTable : public testing::TestWithParam<ErrnoCase>
{
};

TEST_P (ErrnoTable, NameTextAndNativeValueBelongTogether)
{
    const ErrnoCase& c = GetParam ();
    // Room for a name that has to be made from digits; the caller supplies it on each call.
    char other[KVR_ERRNO_NAME_BUF];
    EXPECT_STREQ (kvr_errno_name (c.code, other), c.name);
    EXPECT_STREQ (kvr_errno_text (c.code), c.text);
    EXPECT_EQ (kvr_errno_from_native (c.native), c.code);
    EXPECT_EQ (kvr_errno_to_native (c.code), c.native);
}

INSTANTIATE_TEST_SUITE_P (
    FsErrors, ErrnoTable,
    testing::Values (
        ErrnoCase{1, EPERM, "EPERM", "operation not permitted"},
        ErrnoCase{2, ENOENT, "ENOENT", "no such file or directory"}, ErrnoCase{5, EIO, "EIO", "i/o error"},
        ErrnoCase{9, EBADF, "EBADF", "bad file descriptor"},
        ErrnoCase{12, ENOMEM, "ENOMEM", "not enough memory"},
        ErrnoCase{13, EACCES, "EACCES", "permission denied"},
        ErrnoCase{16, EBUSY, "EBUSY", "resource busy or locked"},
        ErrnoCase{17, EEXIST, "EEXIST", "file already exists"},
        ErrnoCase{18, EXDEV, "EXDEV", "cross-device link not permitted"},
        ErrnoCase{20, ENOTDIR, "ENOTDIR", "not a directory"},
        ErrnoCase{21, EISDIR, "EISDIR", "illegal operation on a directory"},
        ErrnoCase{22, EINVAL, "EINVAL", "invalid argument"}, ErrnoCase{27, EFBIG, "EFBIG", "file too large"},
        ErrnoCase{28, ENOSPC, "ENOSPC", "no space left on device"},
        ErrnoCase{29, ESPIPE, "ESPIPE", "invalid seek"},
        ErrnoCase{30, EROFS, "EROFS", "read-only file system"}, ErrnoCase{32, EPIPE, "EPIPE", "broken pipe"},
        ErrnoCase{35, EAGAIN, "EAGAIN", "resource temporarily unavailable"},
        ErrnoCase{63, ENAMETOOLONG, "ENAMETOOLONG", "name too long"},
        ErrnoCase{66, ENOTEMPTY, "ENOTEMPTY", "directory not empty"}),
    CaseName{});

TEST (FsErrors, NumberOutsideTheTableIsNamedByItsDigitsWithThePlatformText)
{
    char other[KVR_ERRNO_NAME_BUF];
    EXPECT_STREQ (kvr_errno_name (60, other), "E60");
    EXPECT_STREQ (kvr_errno_text (60), std::strerror (kvr_errno_to_native (60)));
    // The longest name: 12 characters and a terminator. The value is written as a subtraction
    // because 2147483648 does not fit an int.
    EXPECT_STREQ (kvr_errno_name (-2147483647 - 1, other), "E-2147483648");
}

TEST (FsErrors, NativeNumbersMapOneToOne)
{
    std::set<int32_t> seen;
    for (int32_t native = 0; native < 300; ++native)
    {
        const int32_t code = kvr_errno_from_native (native);
        // Moving some numbers must not make two collide. On Linux native 11 becomes 35, so native
        // 35 needs another code. insert reports false for a repeat.
        EXPECT_TRUE (seen.insert (code).second) << "native " << native << " shares code " << code;
        EXPECT_EQ (kvr_errno_to_native (code), native);
    }
}

TEST (FsErrors, OnePathAndTwoPathForms)
{
    // Despite its name, the call returns normally and the error waits to be taken.
    kvr_fs_throw (ENOENT, "open", "/x/y");
    EXPECT_EQ (take_error (), fs_error ("ENOENT", "no such file or directory", "open '/x/y'"));
    kvr_fs_throw2 (EXDEV, "rename", "/a", "/b");
    EXPECT_EQ (take_error (), fs_error ("EXDEV", "cross-device link not permitted", "rename '/a' -> '/b'"));
}

TEST (FsErrors, LongPathsAreNotCut)
{
    // At 5001 characters the path is longer than Linux's own limit, yet the message must hold all
    // of it, down to the closing quote.
    const std::string path = "/" + std::string (5000, 'p');
    kvr_fs_throw (ENOTEMPTY, "rmdir", path.c_str ());
    EXPECT_EQ (take_error (), fs_error ("ENOTEMPTY", "directory not empty", "rmdir '" + path + "'"));
}

} // namespace
