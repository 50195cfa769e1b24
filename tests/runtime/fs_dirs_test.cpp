// Directory creation with parents, temporary directories, listings with entry
// types, stat records and permission and owner changes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../runtime/host/fs_listing.h"
#include "fs_test_support.h"

namespace
{

using fs_test::fs_error;
using fs_test::put_file;
using fs_test::str;
using fs_test::take_error;
using fs_test::text_of;

// Drives the directory, stat, mode and owner calls against a real directory, dir_, with at()
// building the paths inside it. A test sets up entries with put_file or plain POSIX calls, runs
// the call, then checks the disk, the result or the error text. Failing calls leave a pending
// error, which take_error collects and clears, so it is taken before the next call that may fail.
// The expected text comes from fs_error: code, message, then the call's name and path. Strings,
// arrays, listings and stat records that come back belong to the test, which gives them up through
// their own release or free calls.
class FsDirs : public fs_test::FsTest
{
};

// Follows links, so a link to a directory counts too. A path that stat cannot reach gives false,
// the same answer as one that is not a directory.
bool is_dir (const std::string& path)
{
    // The struct keyword is needed because the function stat hides the type of the same name; the
    // empty braces zero the record.
    struct stat st
    {
    };
    return ::stat (path.c_str (), &st) == 0 && S_ISDIR (st.st_mode);
}

// Runs in the test's directory, so relative paths land there.
class WorkingDir
{
  public:
    // The old directory is saved in the initializer list, before the body moves away from it.
    explicit WorkingDir (const std::string& dir) : old_ (std::filesystem::current_path ())
    {
        std::filesystem::current_path (dir);
    }
    // Also runs when a failed ASSERT returns early. The working directory belongs to the whole
    // process, so without this it would carry over into later tests.
    ~WorkingDir () { std::filesystem::current_path (old_); }

  private:
    std::filesystem::path old_;
};

TEST_F (FsDirs, MkdirAndItsErrors)
{
    // The holder from str lives until the end of the statement, so the pointer that get() hands
    // over stays valid through the call.
    kvr_fs_mkdir (str (at ("d")).get ());
    EXPECT_EQ (take_error (), "");
    EXPECT_TRUE (is_dir (at ("d")));
    kvr_fs_mkdir (str (at ("d")).get ());
    EXPECT_EQ (take_error (), fs_error ("EEXIST", "file already exists", "mkdir '" + at ("d") + "'"));
    // The plain form makes one level only: with "no" missing, nothing is created and the full path
    // is reported.
    kvr_fs_mkdir (str (at ("no/d")).get ());
    EXPECT_EQ (take_error (),
               fs_error ("ENOENT", "no such file or directory", "mkdir '" + at ("no/d") + "'"));

    // The mask is fixed so the result does not depend on the caller's environment, and put back at
    // once because it is process-wide. A default of 0777 would come out as 0755 here, so 0700
    // below shows that the mode was passed on.
    const mode_t old = ::umask (022);
    // The mode arrives as a double and its fraction is dropped: 448.9 becomes 448, which is 0700.
    // Rounding up would give 449, or 0701, and the check below would see it.
    kvr_fs_mkdir_mode (str (at ("m")).get (), 0700 + 0.9);
    ::umask (old);
    struct stat st
    {
    };
    ASSERT_EQ (::stat (at ("m").c_str (), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u);
}

TEST_F (FsDirs, RecursiveMkdirCreatesMissingParents)
{
    WorkingDir here (dir_);
    // The doubled and the trailing slash count as plain separators and make no empty component.
    kvr_fs_mkdir_recursive (str ("a//b/").get ());
    EXPECT_EQ (take_error (), "");
    EXPECT_TRUE (is_dir (at ("a/b")));
    kvr_fs_mkdir_recursive (str ("a//b/").get ());
    EXPECT_EQ (take_error (), "") << "an existing directory is success";

    kvr_fs_mkdir_recursive_mode (str (at ("x/y/z")).get (), 0750);
    EXPECT_EQ (take_error (), "");
    EXPECT_TRUE (is_dir (at ("x/y/z")));

    put_file (at ("a/f"), "file");
    // An existing last component is success only if it is a directory; a file there gives EEXIST,
    // while a file higher up, as in the next call, gives ENOTDIR.
    kvr_fs_mkdir_recursive (str ("a/f").get ());
    EXPECT_EQ (take_error (), fs_error ("EEXIST", "file already exists", "mkdir 'a/f'"));
    // The message shows the whole path that was asked for, not the inner component where the walk
    // stopped.
    kvr_fs_mkdir_recursive (str ("a/f/g/h").get ());
    EXPECT_EQ (take_error (), fs_error ("ENOTDIR", "not a directory", "mkdir 'a/f/g/h'"));
}

TEST_F (FsDirs, RecursiveMkdirWithNoParentLeftIsNotFound)
{
    ::mkdir (at ("gone").c_str (), 0700);
    // The directory has to be entered before it is removed, as a removed path can no longer be
    // entered.
    WorkingDir here (at ("gone"));
    ::rmdir (at ("gone").c_str ());
    // The working directory is gone, so a lone name has no parent to make.
    kvr_fs_mkdir_recursive (str ("x").get ());
    EXPECT_EQ (take_error (), fs_error ("ENOENT", "no such file or directory", "mkdir 'x'"));
    // Trailing slashes do not turn "x" into a parent, and the message keeps them as they were
    // passed.
    kvr_fs_mkdir_recursive (str ("x//").get ());
    EXPECT_EQ (take_error (), fs_error ("ENOENT", "no such file or directory", "mkdir 'x//'"));
}

TEST_F (FsDirs, MkdtempAddsSixCharacters)
{
    const std::string prefix = at ("t-");
    // The returned string is owned here, so its text is copied out before the release and the
    // checks use the copy.
    kvr_str* made = kvr_fs_mkdtemp (str (prefix).get ());
    ASSERT_NE (made, nullptr);
    const std::string path = text_of (made);
    kvr_str_release (made);
    EXPECT_EQ (path.size (), prefix.size () + 6);
    EXPECT_EQ (path.substr (0, prefix.size ()), prefix);
    EXPECT_TRUE (is_dir (path));

    EXPECT_EQ (kvr_fs_mkdtemp (str (at ("none/t-")).get ()), nullptr);
    // The template as the call left it: the platform may have filled it in.
    const std::string error = take_error ();
    // The closing quote is left off, since the six characters that follow the prefix cannot be
    // predicted.
    const std::string head = fs_error ("ENOENT", "no such file or directory", "mkdtemp '" + at ("none/t-"));
    EXPECT_EQ (error.substr (0, head.size ()), head);
    // Seven more characters than the head: six from the template and the closing quote.
    EXPECT_EQ (error.size (), head.size () + 7) << error;
}

// Copies the texts out, so the result outlives the array. The cast holds only for an array of
// strings, whose kind the test checks before calling. Sorting is needed because directory order is
// unspecified.
std::vector<std::string> names_of (kvr_arr* names)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; i < names->len; ++i)
        out.push_back (text_of (static_cast<kvr_str*> (names->items[i].ptr)));
    std::sort (out.begin (), out.end ());
    return out;
}

TEST_F (FsDirs, ReaddirListsEveryNameButTheDots)
{
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i)
    {
        // The names run from f100 to f119. Equal lengths make creation order match sorted order;
        // with f2 and f10, the expected list would need sorting as well.
        expected.push_back (std::string (1, 'f').append (std::to_string (100 + i)));
        put_file (at (expected.back ()), "");
    }
    kvr_arr* names = kvr_fs_readdir (str (dir_).get ());
    ASSERT_NE (names, nullptr);
    EXPECT_EQ (names->kind, static_cast<uint32_t> (KVR_ARR_STRING));
    // Comparing whole lists also proves that "." and ".." are absent.
    EXPECT_EQ (names_of (names), expected);
    kvr_arr_release (names);

    EXPECT_EQ (kvr_fs_readdir (str (at ("none")).get ()), nullptr);
    EXPECT_EQ (take_error (),
               fs_error ("ENOENT", "no such file or directory", "scandir '" + at ("none") + "'"));
    // f100 is one of the files made above. Errors name scandir, although the call is readdir.
    EXPECT_EQ (kvr_fs_readdir (str (at ("f100")).get ()), nullptr);
    EXPECT_EQ (take_error (), fs_error ("ENOTDIR", "not a directory", "scandir '" + at ("f100") + "'"));
}

TEST_F (FsDirs, ScandirGivesEachEntrysType)
{
    put_file (at ("file"), "x");
    ::mkdir (at ("dir").c_str (), 0700);
    // The target is relative to the link's own directory. It exists, so a listing that followed
    // links would report 2 for this entry instead of 3.
    ASSERT_EQ (::symlink ("dir", at ("link").c_str ()), 0);
    ASSERT_EQ (::mkfifo (at ("fifo").c_str (), 0600), 0);
    const int sock = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is never written, so the path stays terminated;
    // a longer one would be cut.
    std::strncpy (address.sun_path, at ("sock").c_str (), sizeof address.sun_path - 1);
    // Binding is what creates the socket's entry in the directory.
    ASSERT_EQ (::bind (sock, reinterpret_cast<sockaddr*> (&address), sizeof address), 0);
    for (int i = 0; i < 10; ++i)
        put_file (at ("more" + std::to_string (i)), "");

    kvr_fs_scandir_result* listing = kvr_fs_scandir (str (dir_).get ());
    ASSERT_NE (listing, nullptr);
    std::map<std::string, double> types;
    const double count = kvr_fs_scandir_count (listing);
    // Ten "more" files plus file, dir, link, fifo and sock make 15; the dots are not counted.
    EXPECT_EQ (count, 15.0);
    for (double i = 0; i < count; ++i)
    {
        // Each name is a string of its own to release, apart from the listing, which is freed once
        // after the loop.
        kvr_str* name = kvr_fs_scandir_name (listing, i);
        types[text_of (name)] = kvr_fs_scandir_type (listing, i);
        kvr_str_release (name);
    }
    kvr_fs_scandir_free (listing);
    ::close (sock);
    // Indexing the map with a name that was not listed gives 0.0, so a missing entry fails these
    // checks as well.
    EXPECT_EQ (types["file"], 1.0);
    EXPECT_EQ (types["dir"], 2.0);
    EXPECT_EQ (types["link"], 3.0);
    EXPECT_EQ (types["fifo"], 4.0);
    EXPECT_EQ (types["sock"], 5.0);
    EXPECT_EQ (types["more9"], 1.0);

    EXPECT_EQ (kvr_fs_scandir (str (at ("none")).get ()), nullptr);
    EXPECT_EQ (take_error (),
               fs_error ("ENOENT", "no such file or directory", "scandir '" + at ("none") + "'"));
    kvr_fs_scandir_free (nullptr);
}

TEST_F (FsDirs, UnknownEntryTypesAreFoundByLstat)
{
    put_file (at ("file"), "x");
    ::mkdir (at ("dir").c_str (), 0700);
    ASSERT_EQ (::symlink ("dir", at ("link").c_str ()), 0);
    // DT_UNKNOWN is what some file systems report, so the type has to come from an lstat of the
    // directory and name joined. The link gives 3, not the 2 of its target.
    EXPECT_EQ (kvr_host::fs_entry_type (DT_UNKNOWN, dir_.c_str (), "file"), 1);
    EXPECT_EQ (kvr_host::fs_entry_type (DT_UNKNOWN, dir_.c_str (), "dir"), 2);
    EXPECT_EQ (kvr_host::fs_entry_type (DT_UNKNOWN, dir_.c_str (), "link"), 3);
    // A failed lookup yields 0 rather than an error.
    EXPECT_EQ (kvr_host::fs_entry_type (DT_UNKNOWN, dir_.c_str (), "none"), 0);
    // The slashes alone use up the 4096 bytes Linux allows for a path, so the joined name cannot
    // be looked up and the result is 0.
    EXPECT_EQ (kvr_host::fs_entry_type (DT_UNKNOWN, std::string (4096, '/').c_str (), "file"), 0);
    EXPECT_EQ (kvr_host::fs_entry_type (DT_CHR, dir_.c_str (), "file"), 6) << "d_type wins when known";
    EXPECT_EQ (kvr_host::fs_entry_type (DT_BLK, dir_.c_str (), "file"), 7);
}

TEST_F (FsDirs, StatFollowsLinksAndLstatDoesNot)
{
    put_file (at ("f"), "hello");
    // The second hard link is why nlink is 2 below; the symbolic link does not add to that count.
    ASSERT_EQ (::link (at ("f").c_str (), at ("hard").c_str ()), 0);
    ASSERT_EQ (::symlink ("f", at ("l").c_str ()), 0);
    // The first entry is the access time, the second the modification time. 1234567890 s and
    // 250000000 ns make 1234567890250 ms.
    const timespec times[2] = {{1234567890, 250000000}, {987654321, 999999999}};
    ASSERT_EQ (::utimensat (AT_FDCWD, at ("f").c_str (), times, 0), 0);

    kvr_stats* s = kvr_fs_stat (str (at ("l")).get ());
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->rc, 1);
    EXPECT_TRUE (kvr_stats_is_file (s));
    EXPECT_FALSE (kvr_stats_is_dir (s));
    EXPECT_FALSE (kvr_stats_is_symlink (s));
    EXPECT_EQ (kvr_stats_size (s), 5.0);
    EXPECT_EQ (kvr_stats_nlink (s), 2.0);
    // The block count depends on the file system, so only its sign is checked.
    EXPECT_GE (kvr_stats_blocks (s), 0.0);
    EXPECT_EQ (kvr_stats_atime_ms (s), 1234567890250.0);
    // Nanoseconds survive as a fraction: 999999999 ns adds 999.999999 ms. The sum is written out
    // so that both sides round to the same double.
    EXPECT_EQ (kvr_stats_mtime_ms (s), 987654321000.0 + 999999999 / 1e6);
    // Retain returns its argument and raises the count from 1 to 2, so two releases follow;
    // release_v is the counterpart of retain_v.
    EXPECT_EQ (kvr_stats_retain (s), s);
    EXPECT_EQ (s->rc, 2);
    kvr_stats_release_v (s);
    kvr_stats_release (s);

    kvr_stats* l = kvr_fs_lstat (str (at ("l")).get ());
    ASSERT_NE (l, nullptr);
    EXPECT_TRUE (kvr_stats_is_symlink (l));
    EXPECT_FALSE (kvr_stats_is_file (l));
    EXPECT_EQ (kvr_stats_size (l), 1.0) << "a link's size is its target text";
    kvr_stats_release (static_cast<kvr_stats*> (kvr_stats_retain_v (l)));
    kvr_stats_release (l);

    kvr_stats* d = kvr_fs_lstat (str (dir_).get ());
    EXPECT_TRUE (kvr_stats_is_dir (d));
    kvr_stats_release (d);

    // This record lives on the stack, so a release that tried to free it would be an error. The
    // immortal count must stay unchanged through retain and release.
    kvr_stats immortal{};
    immortal.rc = KVR_RC_IMMORTAL;
    kvr_stats_retain (&immortal);
    kvr_stats_release (&immortal);
    EXPECT_EQ (immortal.rc, KVR_RC_IMMORTAL);
    kvr_stats_release (nullptr);

    EXPECT_EQ (kvr_fs_stat (str (at ("none")).get ()), nullptr);
    EXPECT_EQ (take_error (), fs_error ("ENOENT", "no such file or directory", "stat '" + at ("none") + "'"));
    // stat follows the link to a missing target, yet the error names the link, the path that was
    // passed.
    ASSERT_EQ (::symlink ("none", at ("dangling").c_str ()), 0);
    EXPECT_EQ (kvr_fs_stat (str (at ("dangling")).get ()), nullptr);
    EXPECT_EQ (take_error (),
               fs_error ("ENOENT", "no such file or directory", "stat '" + at ("dangling") + "'"));
    EXPECT_EQ (kvr_fs_lstat (str (at ("none")).get ()), nullptr);
    EXPECT_EQ (take_error (),
               fs_error ("ENOENT", "no such file or directory", "lstat '" + at ("none") + "'"));
    EXPECT_EQ (kvr_fs_lstat (str (at ("f/x")).get ()), nullptr);
    EXPECT_EQ (take_error (), fs_error ("ENOTDIR", "not a directory", "lstat '" + at ("f/x") + "'"));
}

TEST_F (FsDirs, ChmodAndChown)
{
    put_file (at ("f"), "x");
    kvr_fs_chmod (str (at ("f")).get (), 0640);
    struct stat st
    {
    };
    ASSERT_EQ (::stat (at ("f").c_str (), &st), 0);
    // chmod is not subject to the umask, so the exact mode is expected, with the set-id and sticky
    // bits clear.
    EXPECT_EQ (st.st_mode & 07777, 0640u);
    // Giving a file to its present owner needs no privilege, and -1 leaves the group as it is.
    kvr_fs_chown (str (at ("f")).get (), ::getuid (), -1);
    EXPECT_EQ (take_error (), "");

    kvr_fs_chmod (str (at ("none")).get (), 0600);
    EXPECT_EQ (take_error (),
               fs_error ("ENOENT", "no such file or directory", "chmod '" + at ("none") + "'"));
    kvr_fs_chown (str (at ("none")).get (), 0, 0);
    EXPECT_EQ (take_error (),
               fs_error ("ENOENT", "no such file or directory", "chown '" + at ("none") + "'"));
}

TEST_F (FsDirs, ChownOfAnotherOwnerIsRefused)
{
    if (fs_test::running_as_root ())
    {
        // Braced: the assertion expands to an if/else of its own.
        GTEST_SKIP () << "root may give files away";
    }
    put_file (at ("f"), "x");
    kvr_fs_chown (str (at ("f")).get (), 0, 0);
    EXPECT_EQ (take_error (), fs_error ("EPERM", "operation not permitted", "chown '" + at ("f") + "'"));
}

TEST_F (FsDirs, PathsWithANulAreRefused)
{
    ::mkdir (at ("d").c_str (), 0700);
    // The length 3 keeps the leading NUL; without it the literal would count as empty. Cut at the
    // NUL, the path would name the existing directory d.
    const auto nul = str (at ("d") + std::string ("\0/x", 3));
    const std::string invalid = "Error [EINVAL]: EINVAL: invalid argument, ";
    // A path cut at the NUL would give EEXIST here and success in the recursive form, so EINVAL
    // proves the refusal. The message shows the text before the NUL.
    kvr_fs_mkdir (nul.get ());
    EXPECT_EQ (take_error (), invalid + "mkdir '" + at ("d") + "'");
    kvr_fs_mkdir_recursive (nul.get ());
    EXPECT_EQ (take_error (), invalid + "mkdir '" + at ("d") + "'");
    EXPECT_EQ (kvr_fs_mkdtemp (nul.get ()), nullptr);
    EXPECT_EQ (take_error (), invalid + "mkdtemp '" + at ("d") + "'");
    EXPECT_EQ (kvr_fs_stat (nul.get ()), nullptr);
    EXPECT_EQ (take_error (), invalid + "stat '" + at ("d") + "'");
    EXPECT_EQ (kvr_fs_readdir (nul.get ()), nullptr);
    EXPECT_EQ (take_error (), invalid + "scandir '" + at ("d") + "'");
    kvr_fs_chmod (nul.get (), 0);
    EXPECT_EQ (take_error (), invalid + "chmod '" + at ("d") + "'");
    struct stat st
    {
    };
    ASSERT_EQ (::stat (at ("d").c_str (), &st), 0);
    // A chmod on the cut path would have set d to mode 0.
    EXPECT_EQ (st.st_mode & 0777, 0700u);
}

} // namespace
