// Shared by the file-system tests: a fresh temporary directory per test,
// owned script strings, the pending error as text, and file helpers.
#ifndef TESTS_RUNTIME_FS_TEST_SUPPORT_H
#define TESTS_RUNTIME_FS_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "kvr_error.h"
#include "kvr_fs.h"
#include "pending_error.h"
#include "string_test_support.h"

namespace fs_test
{

struct StrRelease
{
    void operator() (kvr_str* s) const { kvr_str_release (s); }
};
using Str = std::unique_ptr<kvr_str, StrRelease>;

inline Str str (const std::string& text)
{
    return Str (kvr_str_new (text.data (), text.size ()));
}

using kvr_test::text_of;

// The file-system tests read every error in the coded form.
inline std::string take_error ()
{
    return kvr_test::take_coded ();
}

// "Error [CODE]: CODE: text, rest".
inline std::string fs_error (const std::string& code, const std::string& text, const std::string& rest)
{
    return "Error [" + code + "]: " + code + ": " + text + ", " + rest;
}

inline std::string file_text (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf ();
    return all.str ();
}

inline void put_file (const std::string& path, const std::string& text)
{
    std::ofstream (path, std::ios::binary) << text;
}

inline bool running_as_root ()
{
    return ::geteuid () == 0;
}

// Each test in a directory of its own, removed afterwards (links inside it
// are removed, not followed).
class FsTest : public testing::Test
{
  protected:
    void SetUp () override
    {
        char name[] = "/tmp/kvr_fs_test_XXXXXX";
        ASSERT_NE (::mkdtemp (name), nullptr);
        dir_ = name;
    }

    void TearDown () override
    {
        std::error_code ignored;
        std::filesystem::permissions (dir_, std::filesystem::perms::owner_all,
                                      std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all (dir_, ignored);
        kvr_exc_clear ();
    }

    std::string at (const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

} // namespace fs_test

#endif
