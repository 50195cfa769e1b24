// The runtime's shared object exports every name of its ABI: each list in
// exports/ (one symbol a line, # comments) is looked up with dlsym, and the
// address must lie in the runtime itself, not in a library it depends on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

// Found from the path of this source file as compiled, so the source tree must still be there when
// the test runs.
std::filesystem::path exports_dir ()
{
    return std::filesystem::path (__FILE__).parent_path () / "exports";
}

// Drops everything from the first # and trims blanks, including the carriage return of a CRLF
// line: " kvr_a # note" gives "kvr_a". A file that can't be opened gives no names.
std::vector<std::string> names_in (const std::filesystem::path& file)
{
    std::vector<std::string> names;
    std::ifstream in (file);
    std::string line;
    while (std::getline (in, line))
    {
        const auto hash = line.find ('#');
        if (hash != std::string::npos)
            line.erase (hash);
        const auto first = line.find_first_not_of (" \t\r");
        if (first == std::string::npos)
            continue;
        const auto last = line.find_last_not_of (" \t\r");
        names.push_back (line.substr (first, last - first + 1));
    }
    return names;
}

std::vector<std::filesystem::path> export_lists ()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator (exports_dir ()))
        if (entry.path ().extension () == ".txt")
            files.push_back (entry.path ());
    // Directory order is unspecified; sorting keeps the order of failures stable.
    std::sort (files.begin (), files.end ());
    return files;
}

TEST (RuntimeExports, EveryListedNameIsDefinedByTheSharedObject)
{
    void* handle = dlopen (KVR_RUNTIME_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror ();
    // Resolved through links, as are the paths from dladdr, so that two spellings of one file
    // compare equal.
    const std::string so = std::filesystem::canonical (KVR_RUNTIME_SO).string ();

    const auto files = export_lists ();
    ASSERT_FALSE (files.empty ()) << "no export lists in " << exports_dir ();
    size_t checked = 0;
    for (const auto& file : files)
    {
        for (const std::string& name : names_in (file))
        {
            ++checked;
            dlerror ();
            void* addr = dlsym (handle, name.c_str ());
            // A missing name is recorded and skipped, so one run lists all of them.
            if (addr == nullptr)
            {
                ADD_FAILURE () << name << " (" << file.filename ().string () << ") not exported";
                continue;
            }
            // dlsym on a handle also searches the libraries it depends on, so finding a name is
            // not enough.
            Dl_info info{};
            ASSERT_NE (dladdr (addr, &info), 0) << name;
            EXPECT_EQ (std::filesystem::canonical (info.dli_fname).string (), so)
                << name << " resolves outside the runtime, in " << info.dli_fname;
        }
    }
    // Guards against lists that hold only comments, which would pass without testing anything.
    EXPECT_GT (checked, 0u);
    dlclose (handle);
}

} // namespace
