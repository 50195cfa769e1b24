// Directory listings: entry names in directory order, optionally with their
// types.
#include "fs_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../core/trap_categories.h"
#include "fs_errors.h"
#include "kvr_fs.h"

namespace
{

// Matches the two names exactly, so hidden entries such as ".git" stay in the listing.
bool is_dot_entry (const char* name)
{
    return std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0;
}

// Used when the directory entry itself gives no type. S_IFMT masks off the permission bits, so
// 0100644 is compared as 0100000, a regular file.
uint8_t type_of_mode (mode_t mode)
{
    switch (mode & S_IFMT)
    {
    case S_IFREG:
        return KVR_FS_FILE;
    case S_IFDIR:
        return KVR_FS_DIR;
    case S_IFLNK:
        return KVR_FS_SYMLINK;
    case S_IFIFO:
        return KVR_FS_FIFO;
    case S_IFSOCK:
        return KVR_FS_SOCKET;
    case S_IFCHR:
        return KVR_FS_CHAR_DEVICE;
    case S_IFBLK:
        return KVR_FS_BLOCK_DEVICE;
    default:
        return KVR_FS_UNKNOWN;
    }
}

// Null means that the error has already been raised under "scandir", so callers return null
// without raising another.
DIR* open_listing (kvr_str* path)
{
    if (!kvr_host::fs_path_ok (path, "scandir"))
        return nullptr;
    DIR* dir = ::opendir (path->bytes);
    if (dir == nullptr)
        kvr_fs_throw (errno, "scandir", path->bytes);
    return dir;
}

// A null block makes this a plain allocation, which the scandir code uses for its first blocks.
// Callers use the result unchecked and depend on the trap not returning.
void* checked_realloc (void* block, size_t size)
{
    void* grown = std::realloc (block, size);
    if (grown == nullptr)
        kvr_trap_oom ();
    return grown;
}

} // namespace

namespace kvr_host
{

uint8_t fs_entry_type (unsigned char d_type, const char* dir, const char* name)
{
    // The type stored in the entry saves a system call per name. Only values without a case here
    // go on to lstat.
    switch (d_type)
    {
    case DT_REG:
        return KVR_FS_FILE;
    case DT_DIR:
        return KVR_FS_DIR;
    case DT_LNK:
        return KVR_FS_SYMLINK;
    case DT_FIFO:
        return KVR_FS_FIFO;
    case DT_SOCK:
        return KVR_FS_SOCKET;
    case DT_CHR:
        return KVR_FS_CHAR_DEVICE;
    case DT_BLK:
        return KVR_FS_BLOCK_DEVICE;
    default:
        break;
    }
    char joined[4096];
    // snprintf returns the length it wanted, so a result of 4096 or more means that the path was
    // cut. Such a path could name another file, so it is not looked up and the type is unknown.
    const int n = std::snprintf (joined, sizeof joined, "%s/%s", dir, name);
    struct stat st;
    if (n < 0 || static_cast<size_t> (n) >= sizeof joined || ::lstat (joined, &st) != 0)
        return KVR_FS_UNKNOWN;
    // lstat does not follow links, so a link is typed as a link here just as DT_LNK is above.
    return type_of_mode (st.st_mode);
}

} // namespace kvr_host

extern "C"
{

    kvr_arr* kvr_fs_readdir (kvr_str* path)
    {
        DIR* dir = open_listing (path);
        if (dir == nullptr)
            return nullptr;
        // The 8 is a starting size and not a limit; the array is used for however many names
        // follow.
        kvr_arr* names = kvr_arr_new (KVR_ARR_STRING, 8);
        // The entry is valid only until the next readdir on this stream, so the name is made into
        // a string at once.
        while (const dirent* entry = ::readdir (dir))
            if (!is_dot_entry (entry->d_name))
                kvr_arr_push_ref (names, kvr_str_new (entry->d_name, std::strlen (entry->d_name)));
        ::closedir (dir);
        return names;
    }

    // Returns a block that the caller owns and must hand to kvr_fs_scandir_free. names and types
    // are parallel: index i in both describes the same entry.
    kvr_fs_scandir_result* kvr_fs_scandir (kvr_str* path)
    {
        DIR* dir = open_listing (path);
        if (dir == nullptr)
            return nullptr;
        auto* result =
            static_cast<kvr_fs_scandir_result*> (checked_realloc (nullptr, sizeof (kvr_fs_scandir_result)));
        result->count = 0;
        result->capacity = 8;
        result->names = static_cast<kvr_str**> (checked_realloc (nullptr, 8 * sizeof (kvr_str*)));
        result->types = static_cast<uint8_t*> (checked_realloc (nullptr, 8));
        while (const dirent* entry = ::readdir (dir))
        {
            if (is_dot_entry (entry->d_name))
                continue;
            // Runs before the store, so index count is inside both arrays. They grow together:
            // with 20 entries the capacity goes from 8 to 16 at the ninth and to 32 at the
            // seventeenth.
            if (result->count == result->capacity)
            {
                result->capacity *= 2;
                result->names = static_cast<kvr_str**> (checked_realloc (
                    result->names, static_cast<size_t> (result->capacity) * sizeof (kvr_str*)));
                result->types = static_cast<uint8_t*> (
                    checked_realloc (result->types, static_cast<size_t> (result->capacity)));
            }
            result->names[result->count] = kvr_str_new (entry->d_name, std::strlen (entry->d_name));
            result->types[result->count] =
                kvr_host::fs_entry_type (entry->d_type, path->bytes, entry->d_name);
            result->count += 1;
        }
        ::closedir (dir);
        return result;
    }

    double kvr_fs_scandir_count (kvr_fs_scandir_result* result)
    {
        return static_cast<double> (result->count);
    }

    // The index is truncated toward zero and must then be from 0 to count - 1. The caller receives
    // its own reference, so the name stays valid after the listing is freed.
    kvr_str* kvr_fs_scandir_name (kvr_fs_scandir_result* result, double index)
    {
        return static_cast<kvr_str*> (kvr_str_retain_v (result->names[kvr_f64_trunc_i64 (index)]));
    }

    double kvr_fs_scandir_type (kvr_fs_scandir_result* result, double index)
    {
        return result->types[kvr_f64_trunc_i64 (index)];
    }

    // Drops the listing's own reference to each name before freeing the arrays; names handed out
    // earlier live on through theirs. Null is accepted, as after a listing that failed to open.
    void kvr_fs_scandir_free (kvr_fs_scandir_result* result)
    {
        if (result == nullptr)
            return;
        for (uint64_t i = 0; i < result->count; ++i)
            kvr_str_release (result->names[i]);
        std::free (result->names);
        std::free (result->types);
        std::free (result);
    }

} // extern "C"
