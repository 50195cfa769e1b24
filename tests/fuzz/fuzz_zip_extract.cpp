// Fuzzes the zip checks and confined extraction: whatever the archive, and
// whatever extractZipInto answers, nothing is created beside the folder or
// above it, the folder holds only regular files and folders, and after the
// clean-up walk nothing of it is left.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "banks/archive_extract.h"
#include "runtime/host/tree_walk.h"

using namespace tevlo;

namespace
{

void failWith (const char* what, const std::string& detail)
{
    std::fprintf (stderr, "%s: %s\n", what, detail.c_str ());
    std::abort ();
}

// <base>/box/inner is the folder; box must never hold anything else. Names
// that would climb further (/tmp, the base itself) are checked by their
// sentinel names, which the seeds use.
struct Scratch
{
    std::string base;
    std::string box;
    std::string inner;

    Scratch ()
    {
        char pattern[] = "/tmp/tevlo-fuzz-zip-XXXXXX";
        if (::mkdtemp (pattern) == nullptr)
            failWith ("mkdtemp", pattern);
        base = pattern;
        box = base + "/box";
        inner = box + "/inner";
        if (::mkdir (box.c_str (), 0700) != 0)
            failWith ("mkdir", box);
    }
};

Scratch& scratch ()
{
    static Scratch s;
    return s;
}

// Every entry below the folder is a regular file or a folder.
class OnlyFilesAndFolders final : public kvr_tree::Walk
{
  public:
    Step entry (int, const char*, kvr_tree::Kind kind, const std::string& path) override
    {
        if (kind == kvr_tree::Kind::other)
            failWith ("extraction left a link or special file", path);
        return kind == kvr_tree::Kind::directory ? Step::descend : Step::skip;
    }
};

// The names of the folder's entries, "." and ".." left out.
std::size_t entriesIn (const std::string& folder, std::string& first)
{
    class Count final : public kvr_tree::Walk
    {
      public:
        Step entry (int, const char* name, kvr_tree::Kind, const std::string&) override
        {
            if (count++ == 0)
                first = name;
            return Step::skip;
        }
        std::size_t count = 0;
        std::string first;
    } count;
    kvr_tree::Failure failure;
    if (!count.run (AT_FDCWD, folder.c_str (), failure))
        failWith ("cannot list", folder + ": " + std::to_string (failure.error));
    first = count.first;
    return count.count;
}

bool exists (const std::string& path)
{
    struct stat st;
    return ::lstat (path.c_str (), &st) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    Scratch& s = scratch ();
    if (::mkdir (s.inner.c_str (), 0700) != 0)
        failWith ("mkdir", s.inner);
    ArchiveExtractLimits limits;
    limits.maxTotalBytes = 1u << 20;
    limits.maxEntries = 2000;
    (void)extractZipInto (data, size, s.inner, limits);

    std::string name;
    if (entriesIn (s.box, name) != 1 || name != "inner")
        failWith ("extraction wrote beside the folder", name);
    if (entriesIn (s.base, name) != 1 || name != "box")
        failWith ("extraction wrote above the folder", name);
    for (const char* sentinel : {"/tmp/tevlo-fuzz-evil", "/tmp/evil"})
        if (exists (sentinel))
            failWith ("extraction wrote outside", sentinel);

    OnlyFilesAndFolders check;
    kvr_tree::Failure failure;
    if (!check.run (AT_FDCWD, s.inner.c_str (), failure))
        failWith ("cannot walk the folder", failure.path);

    if (!kvr_tree::removeTree (AT_FDCWD, s.inner.c_str (), failure))
        failWith ("clean-up failed", failure.path + ": " + std::to_string (failure.error));
    if (entriesIn (s.box, name) != 0)
        failWith ("clean-up left", name);
    return 0;
}
