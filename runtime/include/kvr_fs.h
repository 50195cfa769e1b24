/*
 * Blocking file-system calls for compiled programs: whole-file reads and
 * writes, descriptors with open flags, positional reads and writes, copy,
 * rename, access tests and path resolution; directories, removal of files
 * and whole trees, permission and owner changes, stat records and directory
 * listings.
 *
 * A path is a string's bytes; a path holding a NUL byte is refused with
 * EINVAL before anything is touched. Every platform failure is thrown as an
 * Error whose code is the errno name and whose message is
 * "NAME: text, syscall 'path'" (two paths: "'old' -> 'new'"; descriptor
 * calls name no path). Errno numbers that a caller sees are those of
 * kvr_errno_name, whatever the platform's own values. The function then
 * returns null, 0, false or nothing, and the exception is pending. Argument
 * errors are RangeErrors (ERR_OUT_OF_RANGE) or TypeErrors, raised before
 * anything is opened. Recursive removal never follows a symbolic link.
 *
 * Results are new references; arguments are borrowed. Valid C11 and C++20.
 */
#ifndef KVR_FS_H
#define KVR_FS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvr_arr.h"
#include "kvr_bytes.h"
#include "kvr_str.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* ------------------------------------------------------------------
     * Error form
     * ------------------------------------------------------------------ */

    /* "NAME: text, syscall 'path'" for a native errno value. */
    void kvr_fs_throw (int native_errno, const char* syscall, const char* path);
    /* "NAME: text, syscall 'path' -> 'dest'" for a native errno value. */
    void kvr_fs_throw2 (int native_errno, const char* syscall, const char* path, const char* dest);

    /* ------------------------------------------------------------------
     * Files
     * ------------------------------------------------------------------ */

    /* The file's bytes, unchanged, or null. */
    kvr_str* kvr_fs_read_file (kvr_str* path);
    void kvr_fs_write_file (kvr_str* path, kvr_str* text);
    void kvr_fs_append_file (kvr_str* path, kvr_str* text);
    /* stdio_mode is "wb" or "ab". */
    void kvr_fs_write_common (kvr_str* path, kvr_str* text, const char* stdio_mode);
    /* The file is created with the mode (an integer 0..4294967295). */
    void kvr_fs_write_file_mode (kvr_str* path, kvr_str* text, double mode);

    bool kvr_fs_exists (kvr_str* path);
    /* access(2) with the mode truncated to an integer. */
    void kvr_fs_access (kvr_str* path, double mode);

    void kvr_fs_rename (kvr_str* old_path, kvr_str* new_path);
    /* 0 or the errno number, without an exception. */
    double kvr_fs_rename_raw (kvr_str* old_path, kvr_str* new_path);
    /* Throws the rename error for an errno number from kvr_fs_rename_raw. */
    void kvr_fs_rename_error (double errno_code, kvr_str* old_path, kvr_str* new_path);

    /* Copies the bytes and the permission bits; a destination that is the
     * source itself is EINVAL and keeps its bytes. */
    void kvr_fs_copyfile (kvr_str* source, kvr_str* destination);
    /* The resolved path, or null. */
    kvr_str* kvr_fs_realpath (kvr_str* path);

    /* ------------------------------------------------------------------
     * Descriptors
     * ------------------------------------------------------------------ */

    /* Flags text "r", "r+", "rs", "w", "wx", "a", "ax+", ... ; a file is
     * created with permission 0666. The descriptor, or 0 after a throw. */
    double kvr_fs_open (kvr_str* path, kvr_str* flags);
    void kvr_fs_close (double fd);
    /* Bytes read into buffer[offset, offset + length), at position (-1: the
     * current one); 0 after a throw. */
    double kvr_fs_read_sync (kvr_bytes* buffer, double fd, double offset, double length, double position);
    /* Bytes written from buffer[offset, offset + length); a position outside
     * 0..2^53 - 1 writes at the current one. 0 after a throw. */
    double kvr_fs_write_sync (kvr_bytes* buffer, double fd, double offset, double length, double position);
    double kvr_fs_write_str_sync (kvr_str* text, double fd, double position);
    /* A write that reports a closed pipe or an exceeded file-size limit as
     * EPIPE or EFBIG instead of letting the signal end the process. */
    double kvr_fs_write_bytes (const uint8_t* bytes, uint64_t count, double fd, double position);
    /* Everything up to end of file, or null. */
    kvr_str* kvr_fs_read_fd (double fd);
    kvr_bytes* kvr_fs_read_fd_bytes (double fd);
    /* A malloc'd block of the bytes to end of file and its length, or null
     * after a throw. */
    uint8_t* kvr_read_fd_all (int fd, uint64_t* length);

    /* ------------------------------------------------------------------
     * Directories
     * ------------------------------------------------------------------ */

    void kvr_fs_mkdir (kvr_str* path);
    void kvr_fs_mkdir_mode (kvr_str* path, double mode);
    /* Creates missing parents too; an existing directory is success. */
    void kvr_fs_mkdir_recursive (kvr_str* path);
    void kvr_fs_mkdir_recursive_mode (kvr_str* path, double mode);
    /* On a copy of path[0, length); false after a throw. */
    bool kvr_mkdir_rec (const char* path, size_t length, uint32_t mode);
    /* prefix + six random characters, created; its path, or null. */
    kvr_str* kvr_fs_mkdtemp (kvr_str* prefix);

    void kvr_fs_chmod (kvr_str* path, double mode);
    void kvr_fs_chown (kvr_str* path, double uid, double gid);

    /* A string-kind array of entry names in directory order, "." and ".."
     * left out; or null. */
    kvr_arr* kvr_fs_readdir (kvr_str* path);

    /* Entry type codes of a listing. */
    typedef enum kvr_fs_entry_type
    {
        KVR_FS_UNKNOWN = 0,
        KVR_FS_FILE = 1,
        KVR_FS_DIR = 2,
        KVR_FS_SYMLINK = 3,
        KVR_FS_FIFO = 4,
        KVR_FS_SOCKET = 5,
        KVR_FS_CHAR_DEVICE = 6,
        KVR_FS_BLOCK_DEVICE = 7
    } kvr_fs_entry_type;

    typedef struct kvr_fs_scandir_result
    {
        uint64_t count;
        uint64_t capacity;
        kvr_str** names;
        uint8_t* types;
    } kvr_fs_scandir_result;

    kvr_fs_scandir_result* kvr_fs_scandir (kvr_str* path);
    double kvr_fs_scandir_count (kvr_fs_scandir_result* result);
    /* The index must be below the count. */
    kvr_str* kvr_fs_scandir_name (kvr_fs_scandir_result* result, double index);
    double kvr_fs_scandir_type (kvr_fs_scandir_result* result, double index);
    void kvr_fs_scandir_free (kvr_fs_scandir_result* result);

    /* ------------------------------------------------------------------
     * Removal
     * ------------------------------------------------------------------ */

    /* The first failure of one removal attempt: errno_code 0 is none. */
    typedef struct kvr_fs_rm_error
    {
        int32_t errno_code;
        const char* syscall;
        kvr_str* path;
    } kvr_fs_rm_error;

    void kvr_fs_unlink (kvr_str* path);
    void kvr_fs_rmdir (kvr_str* path);
    /* A file or link (never its target); a directory is EISDIR. */
    void kvr_fs_rm (kvr_str* path);
    /* One attempt; with force a missing path is success. */
    void kvr_fs_rm_attempt (kvr_str* path, bool recursive, bool force, kvr_fs_rm_error* error);
    /* Depth first, links removed and never followed. */
    void kvr_rm_tree_e (const char* path, size_t length, kvr_fs_rm_error* error);
    void kvr_fs_rm_opts (kvr_str* path, bool recursive, bool force);
    /* EPERM, EBUSY, ENFILE, EMFILE and ENOTEMPTY are retried up to
     * max_retries times, waiting retry_delay x k ms before attempt k + 1. */
    void kvr_fs_rm_opts_retry (kvr_str* path, bool recursive, bool force, double max_retries,
                               double retry_delay);

    /* ------------------------------------------------------------------
     * Stat
     * ------------------------------------------------------------------ */

    typedef struct kvr_stats
    {
        int64_t rc;
        uint8_t is_file;
        uint8_t is_directory;
        uint8_t is_symbolic_link;
        double size;
        double blocks;
        double nlink;
        double atime_ms;
        double mtime_ms;
    } kvr_stats;

    /* stat follows links, lstat does not; a new record, or null. */
    kvr_stats* kvr_fs_stat (kvr_str* path);
    kvr_stats* kvr_fs_lstat (kvr_str* path);
    bool kvr_stats_is_file (kvr_stats* stats);
    bool kvr_stats_is_dir (kvr_stats* stats);
    bool kvr_stats_is_symlink (kvr_stats* stats);
    double kvr_stats_size (kvr_stats* stats);
    double kvr_stats_blocks (kvr_stats* stats);
    double kvr_stats_nlink (kvr_stats* stats);
    double kvr_stats_atime_ms (kvr_stats* stats);
    double kvr_stats_mtime_ms (kvr_stats* stats);
    kvr_stats* kvr_stats_retain (kvr_stats* stats);
    void kvr_stats_release (kvr_stats* stats);
    void* kvr_stats_retain_v (void* stats);
    void kvr_stats_release_v (void* stats);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define KVR_FS_STATIC_ASSERT(c, m) static_assert (c, m)
#else
#define KVR_FS_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
KVR_FS_STATIC_ASSERT (offsetof (kvr_stats, is_file) == 8, "kvr_stats.is_file");
KVR_FS_STATIC_ASSERT (offsetof (kvr_stats, size) == 16, "kvr_stats.size");
KVR_FS_STATIC_ASSERT (sizeof (kvr_stats) == 56, "kvr_stats size");
KVR_FS_STATIC_ASSERT (sizeof (kvr_fs_scandir_result) == 32, "kvr_fs_scandir_result size");
KVR_FS_STATIC_ASSERT (sizeof (kvr_fs_rm_error) == 24, "kvr_fs_rm_error size");
#undef KVR_FS_STATIC_ASSERT

#endif /* KVR_FS_H */
