// Removal of files, links, directories and whole trees, with forced and
// retrying modes. Trees are walked through directory descriptors with
// O_NOFOLLOW, so a link inside a tree (or one swapped in while the walk runs)
// is removed itself and never followed out of it; the walk is iterative, so
// neither the stack nor the open descriptors grow with the tree's depth.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "errno_names.h"
#include "fs_errors.h"
#include "kvr_fs.h"
#include "tree_walk.h"

namespace
{

// Keeps the first failure only, so callers must start with errno_code 0, which also stands for
// success. The syscall pointer is stored as it is and must outlive the record; the path becomes a
// new string that the record's holder has to release.
void record (kvr_fs_rm_error* error, int native_errno, const char* syscall, const char* path, size_t length)
{
    if (error->errno_code != 0)
        return;
    error->errno_code = kvr_errno_from_native (native_errno);
    error->syscall = syscall;
    error->path = kvr_str_new (path, length);
}

// The record holds the number scripts see, so it is turned back into a native errno before the
// comparison. These conditions may clear by themselves, unlike ENOENT or EACCES, which end the
// retries at once.
bool retryable (int32_t code)
{
    const int native = kvr_errno_to_native (code);
    return native == EPERM || native == EBUSY || native == ENFILE || native == EMFILE || native == ENOTEMPTY;
}

void sleep_ms (double ms)
{
    // Written as a negated comparison so that NaN returns here too.
    if (!(ms > 0.0))
        return;
    const double seconds = std::floor (ms / 1000.0);
    struct timespec wait;
    wait.tv_sec = static_cast<time_t> (kvr_f64_trunc_i64 (seconds));
    // The part left after whole seconds: 1500.5 ms gives 1 second and 500.5 * 1e6 = 500500000
    // nanoseconds. The cap below guards against rounding, as nanosleep refuses a value of
    // 1000000000 or more.
    wait.tv_nsec = static_cast<long> (kvr_f64_trunc_i64 ((ms - seconds * 1000.0) * 1e6));
    if (wait.tv_nsec > 999999999L)
        wait.tv_nsec = 999999999L;
    // After a signal, nanosleep stores the remaining time back into wait, so the next round sleeps
    // only for the rest.
    while (::nanosleep (&wait, &wait) != 0 && errno == EINTR)
    {
    }
}

void throw_recorded (kvr_fs_rm_error* error)
{
    kvr_host::fs_throw_code (error->errno_code, error->syscall,
                             error->path != nullptr ? error->path->bytes : "", nullptr);
    // Released after the throw, since the message is built from these bytes. Clearing the pointer
    // keeps the record from being released twice.
    kvr_str_release (error->path);
    error->path = nullptr;
}

} // namespace

extern "C"
{

    void kvr_fs_unlink (kvr_str* path)
    {
        if (kvr_host::fs_path_ok (path, "unlink") && ::unlink (path->bytes) != 0)
            kvr_fs_throw (errno, "unlink", path->bytes);
    }

    void kvr_fs_rmdir (kvr_str* path)
    {
        if (kvr_host::fs_path_ok (path, "rmdir") && ::rmdir (path->bytes) != 0)
            kvr_fs_throw (errno, "rmdir", path->bytes);
    }

    void kvr_fs_rm (kvr_str* path)
    {
        if (!kvr_host::fs_path_ok (path, "rm"))
            return;
        struct stat st;
        // lstat looks at the link itself, so a link to a directory is unlinked and does not count
        // as a directory.
        if (::lstat (path->bytes, &st) != 0)
            kvr_fs_throw (errno, "lstat", path->bytes);
        else if (S_ISDIR (st.st_mode))
            kvr_fs_throw (EISDIR, "rm", path->bytes);
        else if (::unlink (path->bytes) != 0)
            kvr_fs_throw (errno, "unlink", path->bytes);
    }

    void kvr_rm_tree_e (const char* path, size_t length, kvr_fs_rm_error* error)
    {
        try
        {
            // The copy gives removeTree a NUL-terminated path. AT_FDCWD makes a relative one start
            // at the working directory.
            const std::string top (path, length);
            kvr_tree::Failure failure;
            if (!kvr_tree::removeTree (AT_FDCWD, top.c_str (), failure))
                record (error, failure.error, failure.syscall, failure.path.data (), failure.path.size ());
        }
        catch (const std::bad_alloc&)
        {
            kvr_arr_oom ();
        }
    }

    // One attempt that raises nothing: the outcome is left in error, which lets the retry loop
    // look at the code before deciding.
    void kvr_fs_rm_attempt (kvr_str* path, bool recursive, bool force, kvr_fs_rm_error* error)
    {
        if (kvr_host::fs_has_nul (path))
        {
            // strlen and not len, so the recorded path ends before its first NUL.
            record (error, EINVAL, "rm", path->bytes, std::strlen (path->bytes));
            return;
        }
        struct stat st;
        if (::lstat (path->bytes, &st) != 0)
        {
            // force forgives only a path that is missing at this lstat. Other failures, such as a
            // denied parent directory, are still recorded.
            if (!(force && errno == ENOENT))
                record (error, errno, "lstat", path->bytes, path->len);
            return;
        }
        if (!S_ISDIR (st.st_mode))
        {
            if (::unlink (path->bytes) != 0)
                record (error, errno, "unlink", path->bytes, path->len);
            return;
        }
        if (recursive)
        {
            kvr_rm_tree_e (path->bytes, path->len, error);
            return;
        }
        record (error, EISDIR, "rm", path->bytes, path->len);
    }

    void kvr_fs_rm_opts (kvr_str* path, bool recursive, bool force)
    {
        kvr_fs_rm_error error = {0, nullptr, nullptr};
        kvr_fs_rm_attempt (path, recursive, force, &error);
        if (error.errno_code != 0)
            throw_recorded (&error);
    }

    void kvr_fs_rm_opts_retry (kvr_str* path, bool recursive, bool force, double max_retries,
                               double retry_delay)
    {
        // Fractions are dropped and negatives count as 0, so 2.9 allows 2 retries, which is 3
        // attempts.
        int64_t retries = kvr_f64_trunc_i64 (max_retries);
        retries = retries < 0 ? 0 : retries;
        const double delay = retry_delay > 0.0 ? retry_delay : 0.0;
        // The wait grows by one delay per attempt. With 3 retries and a delay of 100, the pauses
        // are 100, 200 and 300 ms and the fourth failure is raised.
        for (double attempt = 1.0;; attempt += 1.0)
        {
            // A fresh record for each attempt, because record would otherwise keep the error of
            // the previous one.
            kvr_fs_rm_error error = {0, nullptr, nullptr};
            kvr_fs_rm_attempt (path, recursive, force, &error);
            if (error.errno_code == 0)
                return;
            if (!retryable (error.errno_code) || retries == 0)
            {
                throw_recorded (&error);
                return;
            }
            // A failure that will be retried is not raised, so its path string has to be released
            // here.
            kvr_str_release (error.path);
            sleep_ms (delay * attempt);
            retries -= 1;
        }
    }

} // extern "C"
