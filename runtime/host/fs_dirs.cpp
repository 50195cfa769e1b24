// Directory creation, with missing parents, and temporary directories.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../core/trap_categories.h"
#include "fs_errors.h"
#include "kvr_fs.h"

namespace
{

// Creates directories, with or without missing parents, and uniquely named temporary ones. The
// script entries pass their path through fs_path_ok and stop if it refuses. Recursive creation
// goes through kvr_mkdir_rec to mkdir_level, which climbs until a level can be made or exists,
// then creates the rest on the way back. An existing directory counts as success there, and stat
// follows symbolic links, so a link to a directory does too.
bool is_directory (const char* path)
{
    struct stat st;
    return ::stat (path, &st) == 0 && S_ISDIR (st.st_mode);
}

// Returns false so that callers can raise and fail in one expression.
bool mkdir_failed (int failure, const char* path)
{
    kvr_fs_throw (failure, "mkdir", path);
    return false;
}

// Creates path[0, length) (NUL-terminated there), its missing parents first.
// The parent is cut out of the same buffer by moving its NUL.
bool mkdir_level (char* path, size_t length, mode_t mode)
{
    if (::mkdir (path, mode) == 0)
        return true;
    const int failure = errno;
    if (failure == EEXIST)
        return is_directory (path) || mkdir_failed (EEXIST, path);
    // ENOENT alone suggests a missing parent; creating parents would not cure other errors.
    if (failure != ENOENT)
        return mkdir_failed (failure, path);
    // The three loops drop trailing slashes, the last name and the slashes before it: "a/b//c/"
    // goes from 7 to 6, 5 and 3, leaving "a/b".
    size_t end = length;
    while (end > 0 && path[end - 1] == '/')
        --end;
    while (end > 0 && path[end - 1] != '/')
        --end;
    if (end == 0)
        return mkdir_failed (ENOENT, path);
    // Stopping at 1 keeps the root "/" from becoming an empty path.
    while (end > 1 && path[end - 1] == '/')
        --end;
    const char cut = path[end];
    path[end] = '\0';
    const bool parent = mkdir_level (path, end, mode);
    // Restored before the result is tested, so the retry and its error see the full path.
    path[end] = cut;
    if (!parent)
        return false;
    if (::mkdir (path, mode) == 0)
        return true;
    const int again = errno;
    // Another process may have created the directory meanwhile, which is still success.
    return (again == EEXIST && is_directory (path)) || mkdir_failed (again, path);
}

void mkdir_recursive (kvr_str* path, uint32_t mode)
{
    if (kvr_host::fs_path_ok (path, "mkdir"))
        kvr_mkdir_rec (path->bytes, path->len, mode);
}

} // namespace

extern "C"
{

    void kvr_fs_mkdir (kvr_str* path)
    {
        if (kvr_host::fs_path_ok (path, "mkdir") && ::mkdir (path->bytes, 0777) != 0)
            kvr_fs_throw (errno, "mkdir", path->bytes);
    }

    void kvr_fs_mkdir_mode (kvr_str* path, double mode)
    {
        if (kvr_host::fs_path_ok (path, "mkdir") &&
            ::mkdir (path->bytes, static_cast<mode_t> (kvr_host::fs_truncated_u32 (mode))) != 0)
            kvr_fs_throw (errno, "mkdir", path->bytes);
    }

    void kvr_fs_mkdir_recursive (kvr_str* path)
    {
        mkdir_recursive (path, 0777);
    }

    void kvr_fs_mkdir_recursive_mode (kvr_str* path, double mode)
    {
        mkdir_recursive (path, kvr_host::fs_truncated_u32 (mode));
    }

    // Works on a copy because mkdir_level writes into the path. The mode applies to created
    // parents too.
    bool kvr_mkdir_rec (const char* path, size_t length, uint32_t mode)
    {
        char* copy = static_cast<char*> (std::malloc (length + 1));
        if (copy == nullptr)
            kvr_trap_oom ();
        std::memcpy (copy, path, length);
        copy[length] = '\0';
        const bool made = mkdir_level (copy, length, static_cast<mode_t> (mode));
        std::free (copy);
        return made;
    }

    kvr_str* kvr_fs_mkdtemp (kvr_str* prefix)
    {
        if (!kvr_host::fs_path_ok (prefix, "mkdtemp"))
            return nullptr;
        // Six X characters and the NUL: prefix "log-" takes 11 bytes and gives a 10-byte name, as
        // mkdtemp fills in the X's in place.
        char* name = static_cast<char*> (std::malloc (prefix->len + 7));
        if (name == nullptr)
            kvr_trap_oom ();
        std::memcpy (name, prefix->bytes, prefix->len);
        std::memcpy (name + prefix->len, "XXXXXX", 7);
        kvr_str* made = nullptr;
        if (::mkdtemp (name) != nullptr)
            made = kvr_str_new (name, prefix->len + 6);
        else
            kvr_fs_throw (errno, "mkdtemp", name);
        std::free (name);
        return made;
    }

} // extern "C"
