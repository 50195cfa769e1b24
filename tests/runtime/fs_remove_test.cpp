// Removal of files, links, directories and trees: forced and retrying modes,
// the first error of an attempt, and links that are removed, never followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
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

// The tests drive the runtime's removal calls on real files under the per-test directory and check
// two things: the error text left behind and what remains on disk. Most of them build a small
// tree, call one entry point with a temporary owned string, read the error through take_error and
// then look at the paths again. Two tests call the tree walker with an error record instead, to
// see the errno, call name and path it stores. The tests that need a crash, a full descriptor
// table or a read-only directory confine that state to a child process or restore it before
// checking.
bool exists (const std::string& path)
{
    struct stat st
    {
    };
    // lstat looks at the link itself, so a dangling link still counts as present and a link is
    // never mistaken for its target.
    return ::lstat (path.c_str (), &st) == 0;
}

class FsRemove : public fs_test::FsTest
{
  protected:
    // tree/{a, sub/{b, deeper/{c}}, empty/}
    void make_tree ()
    {
        // Directories come first because put_file only opens a stream and cannot create missing
        // parents.
        std::filesystem::create_directories (at ("tree/sub/deeper"));
        std::filesystem::create_directories (at ("tree/empty"));
        put_file (at ("tree/a"), "a");
        put_file (at ("tree/sub/b"), "b");
        put_file (at ("tree/sub/deeper/c"), "c");
    }
};

TEST_F (FsRemove, UnlinkAndRmdir)
{
    put_file (at ("f"), "x");
    kvr_fs_unlink (str (at ("f")).get ());
    EXPECT_EQ (take_error (), "");
    EXPECT_FALSE (exists (at ("f")));
    // The same path again: a missing name is an error for unlink, not a silent success.
    kvr_fs_unlink (str (at ("f")).get ());
    EXPECT_EQ (take_error (), fs_error ("ENOENT", "no such file or directory", "unlink '" + at ("f") + "'"));

    ::mkdir (at ("d").c_str (), 0700);
    // One entry is enough to make rmdir refuse. Once it is unlinked by hand, the same call must
    // succeed.
    put_file (at ("d/x"), "x");
    kvr_fs_rmdir (str (at ("d")).get ());
    EXPECT_EQ (take_error (), fs_error ("ENOTEMPTY", "directory not empty", "rmdir '" + at ("d") + "'"));
    ::unlink (at ("d/x").c_str ());
    kvr_fs_rmdir (str (at ("d")).get ());
    EXPECT_EQ (take_error (), "");
    EXPECT_FALSE (exists (at ("d")));
}

TEST_F (FsRemove, RmTakesFilesAndLinksButNotDirectories)
{
    put_file (at ("f"), "x");
    ::mkdir (at ("d").c_str (), 0700);
    put_file (at ("d/kept"), "kept");
    // The link points at a directory with a file in it, so a removal that followed the link would
    // either fail with EISDIR or lose d/kept.
    ASSERT_EQ (::symlink (at ("d").c_str (), at ("l").c_str ()), 0);

    kvr_fs_rm (str (at ("f")).get ());
    kvr_fs_rm (str (at ("l")).get ());
    EXPECT_EQ (take_error (), "");
    EXPECT_FALSE (exists (at ("f")));
    EXPECT_FALSE (exists (at ("l")));
    EXPECT_EQ (file_text (at ("d/kept")), "kept");

    kvr_fs_rm (str (at ("d")).get ());
    EXPECT_EQ (take_error (),
               fs_error ("EISDIR", "illegal operation on a directory", "rm '" + at ("d") + "'"));
    // A missing path is reported under lstat rather than rm, because the lookup of the path's type
    // is the step that fails.
    kvr_fs_rm (str (at ("none")).get ());
    EXPECT_EQ (take_error (),
               fs_error ("ENOENT", "no such file or directory", "lstat '" + at ("none") + "'"));
}

// One row of the table below: the flags and target of a single kvr_fs_rm_opts call, and the error
// it must give.
struct OptsCase
{
    const char* name;
    bool recursive;
    bool force;
    const char* target; // under the test directory
    const char* error;  // code, or "" for success
    // Call named in the expected error. It stays empty in success rows, where the test returns
    // before reading it.
    const char* syscall;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one FsRemove already has.
class FsRmOpts : public FsRemove, public testing::WithParamInterface<OptsCase>
{
};

TEST_P (FsRmOpts, OneAttempt)
{
    const OptsCase& c = GetParam ();
    make_tree ();
    put_file (at ("file"), "x");
    kvr_fs_rm_opts (str (at (c.target)).get (), c.recursive, c.force);
    const std::string error = take_error ();
    // Success means no error and no target afterwards. For the rows that remove "none" the second
    // check holds from the start, so the missing error is what they really test.
    if (std::string (c.error).empty ())
    {
        EXPECT_EQ (error, "");
        EXPECT_FALSE (exists (at (c.target)));
        return;
    }
    // The table uses two codes, so whatever is not ENOENT gets the EISDIR text. A row with a third
    // code needs its text added here.
    const std::string texts =
        std::string (c.error) == "ENOENT" ? "no such file or directory" : "illegal operation on a directory";
    EXPECT_EQ (error, fs_error (c.error, texts, std::string (c.syscall) + " '" + at (c.target) + "'"));
    // A refused attempt must leave the tree whole, down to its deepest file. This holds for the
    // rows that target something else as well.
    EXPECT_TRUE (exists (at ("tree/sub/deeper/c")));
}

// Force excuses a missing path and nothing more: "TreeNeedsRecursive" sets it and still expects
// EISDIR, while the two forced "none" rows succeed. Recursive alone does not excuse a missing
// path, as the last row shows.
INSTANTIATE_TEST_SUITE_P (
    FsRemove, FsRmOpts,
    testing::Values (OptsCase{"File", false, false, "file", "", ""},
                     OptsCase{"Tree", true, false, "tree", "", ""},
                     OptsCase{"EmptyDirNeedsRecursive", false, false, "tree/empty", "EISDIR", "rm"},
                     OptsCase{"TreeNeedsRecursive", false, true, "tree", "EISDIR", "rm"},
                     OptsCase{"MissingWithForce", false, true, "none", "", ""},
                     OptsCase{"MissingRecursiveWithForce", true, true, "none", "", ""},
                     OptsCase{"MissingWithoutForce", true, false, "none", "ENOENT", "lstat"}),
    CaseName{});

TEST_F (FsRemove, TreeRemovalRemovesLinksAndNeverFollowsThem)
{
    make_tree ();
    std::filesystem::create_directories (at ("outside/inner"));
    put_file (at ("outside/inner/precious"), "precious");
    put_file (at ("outside/file"), "file");
    ASSERT_EQ (::symlink (at ("outside").c_str (), at ("tree/sub/to_dir").c_str ()), 0);
    // A relative target is resolved from the link's own directory: from tree/sub, two steps up
    // reach the test directory, so this link leads to outside/inner.
    ASSERT_EQ (::symlink ("../../outside/inner", at ("tree/sub/relative").c_str ()), 0);
    ASSERT_EQ (::symlink (at ("outside/file").c_str (), at ("tree/to_file").c_str ()), 0);
    // The target does not exist, so a removal that examined the target instead of the link would
    // report ENOENT.
    ASSERT_EQ (::symlink (at ("missing").c_str (), at ("tree/dangling").c_str ()), 0);

    kvr_fs_rm_opts (str (at ("tree")).get (), true, false);
    EXPECT_EQ (take_error (), "");
    EXPECT_FALSE (exists (at ("tree")));
    EXPECT_EQ (file_text (at ("outside/inner/precious")), "precious");
    EXPECT_EQ (file_text (at ("outside/file")), "file");
}

TEST_F (FsRemove, ALinkGivenAsTheTreeIsRemovedItself)
{
    make_tree ();
    ASSERT_EQ (::symlink (at ("tree").c_str (), at ("link").c_str ()), 0);
    kvr_fs_rm_opts (str (at ("link")).get (), true, false);
    EXPECT_EQ (take_error (), "");
    EXPECT_FALSE (exists (at ("link")));
    EXPECT_EQ (file_text (at ("tree/sub/deeper/c")), "c");
    // With the link gone, the real directory is removed under a name that ends in a slash, which
    // must be accepted.
    kvr_fs_rm_opts (str (at ("tree") + "/").get (), true, false);
    EXPECT_EQ (take_error (), "");
    EXPECT_FALSE (exists (at ("tree")));
}

TEST_F (FsRemove, TreeErrorNamesTheFirstFailingPath)
{
    if (fs_test::running_as_root ())
    {
        // Braced: the assertion expands to an if/else of its own.
        GTEST_SKIP () << "root removes entries of a read-only directory";
    }
    make_tree ();
    ::chmod (at ("tree/sub/deeper").c_str (), 0500);
    // Mode 0500 lets the walk list and enter the folder but not change it. Unlinking needs write
    // permission on the containing directory, not on the file, so c is the first entry that fails.
    kvr_fs_rm_opts (str (at ("tree")).get (), true, false);
    // The mode is restored before the checks because TearDown adds permissions to the top
    // directory only, and its remove_all ignores errors, so a closed folder would stay behind.
    const std::string error = take_error ();
    ::chmod (at ("tree/sub/deeper").c_str (), 0700);
    // The parents cannot be removed either while c remains, but the error must name c, where the
    // trouble began.
    EXPECT_EQ (error, fs_error ("EACCES", "permission denied", "unlink '" + at ("tree/sub/deeper/c") + "'"));
    EXPECT_TRUE (exists (at ("tree/sub/deeper/c")));
}

TEST_F (FsRemove, TreeWalkErrorsAreRecordedWithTheirSyscall)
{
    // An empty record: errno 0 and no strings, ready to take the first error.
    kvr_fs_rm_error error = {0, nullptr, nullptr};
    kvr_rm_tree_e (at ("none").c_str (), at ("none").size (), &error);
    // 2 is ENOENT.
    EXPECT_EQ (error.errno_code, 2);
    EXPECT_STREQ (error.syscall, "lstat");
    EXPECT_EQ (text_of (error.path), at ("none"));

    // Only the first error of an attempt is kept.
    kvr_fs_rm_attempt (str (at ("other")).get (), true, false, &error);
    // The second attempt failed on "other", yet the record still holds the path from the first.
    EXPECT_EQ (text_of (error.path), at ("none"));
    // The path in the record is an owned string that the caller releases; the call name is not
    // released.
    kvr_str_release (error.path);
}

TEST_F (FsRemove, RetryingWaitsLongerEachTimeThenThrows)
{
    // Files of /proc refuse unlink with EPERM, a retried errno, when the
    // caller may write to their directory (root); others get EACCES.
    if (::unlink ("/proc/version") == 0 || errno != EPERM)
    {
        // Braced: the assertion expands to an if/else of its own.
        GTEST_SKIP () << "no file here refuses unlink with EPERM";
    }
    const auto start = std::chrono::steady_clock::now ();
    // Two retries with a base delay of 20 ms: the first wait is 20 ms and the second 40 ms, so the
    // final error comes no sooner than 60 ms after the start. Only a lower bound is checked, since
    // a sleep may overrun.
    kvr_fs_rm_opts_retry (str ("/proc/version").get (), false, false, 2, 20);
    const auto waited = std::chrono::steady_clock::now () - start;
    EXPECT_EQ (take_error (), fs_error ("EPERM", "operation not permitted", "unlink '/proc/version'"));
    EXPECT_GE (waited, std::chrono::milliseconds (60)) << "20 ms, then 40 ms";
    // Negative retries are none.
    kvr_fs_rm_opts_retry (str ("/proc/version").get (), false, false, -3, 1e7);
    // With a delay of 1e7 ms, nearly three hours, even one retry would hang the test.
    EXPECT_EQ (take_error (), fs_error ("EPERM", "operation not permitted", "unlink '/proc/version'"));
}

TEST_F (FsRemove, RetryingThrowsAtOnceForOtherErrors)
{
    const double nan = std::numeric_limits<double>::quiet_NaN ();
    // A wait would take hours: ENOENT and EISDIR are not retried.
    kvr_fs_rm_opts_retry (str (at ("none")).get (), true, false, 5, 1e7);
    EXPECT_EQ (take_error (),
               fs_error ("ENOENT", "no such file or directory", "lstat '" + at ("none") + "'"));
    ::mkdir (at ("d").c_str (), 0700);
    // NaN as both the retry count and the delay must not hide the error or hold it back.
    kvr_fs_rm_opts_retry (str (at ("d")).get (), false, false, nan, nan);
    EXPECT_EQ (take_error (),
               fs_error ("EISDIR", "illegal operation on a directory", "rm '" + at ("d") + "'"));

    make_tree ();
    // A first attempt that succeeds must return without any wait too.
    kvr_fs_rm_opts_retry (str (at ("tree")).get (), true, false, 3, 1e7);
    EXPECT_EQ (take_error (), "");
    EXPECT_FALSE (exists (at ("tree")));
}

TEST_F (FsRemove, PathsWithANulRemoveNothing)
{
    put_file (at ("a"), "kept");
    // The explicit length keeps the NUL in the literal, and str passes the size on, so the runtime
    // receives the whole text.
    const auto nul = str (at ("a") + std::string ("\0b", 2));
    const std::string invalid = "Error [EINVAL]: EINVAL: invalid argument, ";
    kvr_fs_unlink (nul.get ());
    EXPECT_EQ (take_error (), invalid + "unlink '" + at ("a") + "'");
    kvr_fs_rm (nul.get ());
    EXPECT_EQ (take_error (), invalid + "rm '" + at ("a") + "'");
    // Force does not excuse an invalid path, although it excuses a missing one.
    kvr_fs_rm_opts (nul.get (), true, true);
    EXPECT_EQ (take_error (), invalid + "rm '" + at ("a") + "'");
    kvr_fs_rmdir (nul.get ());
    EXPECT_EQ (take_error (), invalid + "rmdir '" + at ("a") + "'");
    // A system call would stop reading at the NUL and see the path of this very file, so its
    // survival shows that the path was refused beforehand.
    EXPECT_EQ (file_text (at ("a")), "kept");
}

// A chain of `depth` folders "d" below `top`, made one level at a time
// through descriptors: its full path is far longer than PATH_MAX.
bool make_chain (const std::string& top, int depth)
{
    if (::mkdir (top.c_str (), 0700) != 0)
        return false;
    int fd = ::open (top.c_str (), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; ++i)
    {
        // The next level is opened before the current one is closed, so at most two descriptors
        // are held at a time. A failed step gives -1, which ends the loop after the current
        // descriptor is closed.
        const int next = ::mkdirat (fd, "d", 0700) == 0 ? ::openat (fd, "d", O_RDONLY | O_DIRECTORY) : -1;
        ::close (fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    // A file at the bottom, so that the deepest folder is not empty either.
    const int file = ::openat (fd, "leaf", O_WRONLY | O_CREAT, 0600);
    ::close (file);
    ::close (fd);
    return file >= 0;
}

// Carries the path into the thread and the error out of it. It lives on the child's main stack and
// outlasts the thread because of the join.
struct DeepRemoval
{
    std::string path;
    std::string error;
};

void* remove_deep (void* arg)
{
    auto* job = static_cast<DeepRemoval*> (arg);
    kvr_fs_rm_opts (str (job->path).get (), true, false);
    // The error is taken on the thread that made the removal, before that thread ends.
    job->error = take_error ();
    return nullptr;
}

// On a thread with a 256 KiB stack and a handful of descriptors, a chain of
// 10,000 folders is removed whole (or its error thrown): never a signal.
TEST_F (FsRemove, DeepChainOnASmallStackWithFewDescriptors)
{
    // The child keeps a stack overflow and the lowered limit away from the other tests. It leaves
    // through _exit, so it never runs TearDown on the directory it shares with the parent.
    const pid_t child = ::fork ();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        DeepRemoval job{at ("chain"), ""};
        if (!make_chain (job.path, 10000))
            ::_exit (3);
        const rlimit few{24, 24};
        pthread_attr_t attr;
        pthread_attr_init (&attr);
        // 262,144 bytes for 10,000 levels is about 26 bytes a level, so a walk that recursed once
        // per folder could not fit.
        pthread_attr_setstacksize (&attr, 256 * 1024);
        pthread_t thread;
        if (::setrlimit (RLIMIT_NOFILE, &few) != 0 || pthread_create (&thread, &attr, remove_deep, &job) != 0)
            ::_exit (4);
        pthread_join (thread, nullptr);
        ::_exit (job.error.empty () && !exists (job.path) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    // A crash shows up here as an end by signal, apart from the exit codes the child picks itself.
    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << WTERMSIG (status);
    EXPECT_EQ (WEXITSTATUS (status), 0) << "1: not removed, 3: chain not made, 4: no thread";
}

// With no descriptor left the walk cannot start: the error names the call
// and the top path, and the tree stays whole.
TEST_F (FsRemove, TreeWithoutDescriptorsFailsWithTheTopPath)
{
    // One removal first, so that a sanitizer's own checks of the walker
    // (which need descriptors of their own) are made before none are left.
    std::filesystem::create_directories (at ("warm/up"));
    kvr_fs_rm_opts (str (at ("warm")).get (), true, false);
    ASSERT_EQ (take_error (), "");
    make_tree ();
    // dup returns the lowest free number, and closing it frees that number again. RLIMIT_NOFILE is
    // one above the highest number allowed, so if 0 to 4 are open, the probe is 5 and a limit of 5
    // leaves nothing to open.
    const int probe = ::dup (0);
    ::close (probe);
    rlimit saved{};
    ::getrlimit (RLIMIT_NOFILE, &saved);
    rlimit none = saved;
    // Only the soft limit is lowered, so the saved value can be put back without privileges.
    none.rlim_cur = static_cast<rlim_t> (probe);
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &none), 0);
    kvr_fs_rm_error error = {0, nullptr, nullptr};
    kvr_rm_tree_e (at ("tree").c_str (), at ("tree").size (), &error);
    ::setrlimit (RLIMIT_NOFILE, &saved);
    // Checked after the limit is restored, since reading the file below needs a descriptor.
    EXPECT_EQ (error.errno_code, 24); // EMFILE
    EXPECT_STREQ (error.syscall, "scandir");
    EXPECT_EQ (text_of (error.path), at ("tree"));
    kvr_str_release (error.path);
    EXPECT_EQ (file_text (at ("tree/sub/deeper/c")), "c");
}

TEST_F (FsRemove, WideTreeIsRemovedWhole)
{
    // Each turn adds a folder, a folder inside it and a file: 900 entries below "wide", so the
    // walk must come back up and go on to the next sibling 300 times.
    for (int i = 0; i < 300; ++i)
    {
        const std::string sub = at ("wide/" + std::to_string (i) + "/x");
        std::filesystem::create_directories (sub);
        put_file (sub + "/f", "f");
    }
    kvr_fs_rm_opts (str (at ("wide")).get (), true, false);
    EXPECT_EQ (take_error (), "");
    EXPECT_FALSE (exists (at ("wide")));
}

} // namespace
