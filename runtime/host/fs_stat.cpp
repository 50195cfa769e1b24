// File attributes: stat records (type, size, block and link counts, access
// and modification times, with or without following a link), and permission
// and owner changes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "../core/trap_categories.h"
#include "fs_errors.h"
#include "kvr_fs.h"

namespace
{

// Keeps fractions of a millisecond: 2 s and 250000 ns give 2000.25. Times before 1970 work as
// well, since the nanoseconds count forward: -1 s and 500000000 ns give -500.
double milliseconds (const struct timespec& t)
{
    return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_nsec) / 1e6;
}

// The syscall name follows the choice of call, so errors read "stat" or "lstat" to match. Null
// means that an error has been raised.
kvr_stats* stats_of (kvr_str* path, bool follow)
{
    const char* syscall = follow ? "stat" : "lstat";
    if (!kvr_host::fs_path_ok (path, syscall))
        return nullptr;
    struct stat st;
    if ((follow ? ::stat (path->bytes, &st) : ::lstat (path->bytes, &st)) != 0)
    {
        kvr_fs_throw (errno, syscall, path->bytes);
        return nullptr;
    }
    // calloc clears the record, so a field not set below reads as zero.
    auto* stats = static_cast<kvr_stats*> (std::calloc (1, sizeof (kvr_stats)));
    if (stats == nullptr)
        kvr_trap_oom ();
    // The caller holds this first reference and gives it up through kvr_stats_release.
    stats->rc = 1;
    stats->is_file = S_ISREG (st.st_mode) ? 1 : 0;
    stats->is_directory = S_ISDIR (st.st_mode) ? 1 : 0;
    // Can be 1 only for lstat, because stat reports on the link's target. For a pipe, socket or
    // device all three flags stay 0.
    stats->is_symbolic_link = S_ISLNK (st.st_mode) ? 1 : 0;
    // A double holds whole numbers exactly up to 2^53, far beyond usual file sizes.
    stats->size = static_cast<double> (st.st_size);
    stats->blocks = static_cast<double> (st.st_blocks);
    stats->nlink = static_cast<double> (st.st_nlink);
    stats->atime_ms = milliseconds (st.st_atim);
    stats->mtime_ms = milliseconds (st.st_mtim);
    return stats;
}

} // namespace

extern "C"
{

    kvr_stats* kvr_fs_stat (kvr_str* path)
    {
        return stats_of (path, true);
    }

    kvr_stats* kvr_fs_lstat (kvr_str* path)
    {
        return stats_of (path, false);
    }

    bool kvr_stats_is_file (kvr_stats* stats)
    {
        return stats->is_file != 0;
    }

    bool kvr_stats_is_dir (kvr_stats* stats)
    {
        return stats->is_directory != 0;
    }

    bool kvr_stats_is_symlink (kvr_stats* stats)
    {
        return stats->is_symbolic_link != 0;
    }

    double kvr_stats_size (kvr_stats* stats)
    {
        return stats->size;
    }

    // On Linux a block here is 512 bytes, whatever block size the file system uses, so 8 blocks
    // are 4096 bytes on disk.
    double kvr_stats_blocks (kvr_stats* stats)
    {
        return stats->blocks;
    }

    double kvr_stats_nlink (kvr_stats* stats)
    {
        return stats->nlink;
    }

    double kvr_stats_atime_ms (kvr_stats* stats)
    {
        return stats->atime_ms;
    }

    double kvr_stats_mtime_ms (kvr_stats* stats)
    {
        return stats->mtime_ms;
    }

    // The mode is truncated without a range check, so 493.7 acts as 493, which is 0755. chmod
    // follows links, so a link's target is changed.
    void kvr_fs_chmod (kvr_str* path, double mode)
    {
        if (kvr_host::fs_path_ok (path, "chmod") &&
            ::chmod (path->bytes, static_cast<mode_t> (kvr_host::fs_truncated_u32 (mode))) != 0)
            kvr_fs_throw (errno, "chmod", path->bytes);
    }

    // An id of -1 becomes 4294967295, which chown takes as "leave unchanged", so the owner or the
    // group can be set alone.
    void kvr_fs_chown (kvr_str* path, double uid, double gid)
    {
        if (kvr_host::fs_path_ok (path, "chown") &&
            ::chown (path->bytes, static_cast<uid_t> (kvr_host::fs_truncated_u32 (uid)),
                     static_cast<gid_t> (kvr_host::fs_truncated_u32 (gid))) != 0)
            kvr_fs_throw (errno, "chown", path->bytes);
    }

    // Returns its argument so that it can be used inside an expression. Null and immortal records
    // pass through with the count untouched.
    kvr_stats* kvr_stats_retain (kvr_stats* stats)
    {
        if (stats != nullptr && stats->rc != KVR_RC_IMMORTAL)
            stats->rc += 1;
        return stats;
    }

    void kvr_stats_release (kvr_stats* stats)
    {
        if (stats == nullptr || stats->rc == KVR_RC_IMMORTAL)
            return;
        // The last reference frees the record instead of storing a count of 0. Its fields are
        // plain numbers, so nothing else has to be released.
        if (stats->rc <= 1)
        {
            std::free (stats);
            return;
        }
        stats->rc -= 1;
    }

    // The untyped pair serves callers that hold the record as void*; both follow the same counting
    // rules.
    void* kvr_stats_retain_v (void* stats)
    {
        return kvr_stats_retain (static_cast<kvr_stats*> (stats));
    }

    void kvr_stats_release_v (void* stats)
    {
        kvr_stats_release (static_cast<kvr_stats*> (stats));
    }

} // extern "C"
