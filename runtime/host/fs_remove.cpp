// Removal of files, links, directories and whole trees, with forced and
// retrying modes. Trees are walked through directory descriptors with
// O_NOFOLLOW, so a link inside a tree (or one swapped in while the walk runs)
// is removed itself and never followed out of it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "errno_names.h"
#include "fs_errors.h"
#include "kvr_fs.h"

namespace
{

// The path of the entry being removed, for the error record only; the walk
// itself names entries relative to their directory's descriptor.
struct ShownPath
{
    char* text = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    void append (const char* bytes, size_t count)
    {
        if (length + count + 1 > capacity)
        {
            size_t grown = capacity == 0 ? 256 : capacity;
            while (grown < length + count + 1)
            {
                grown *= 2;
            }
            char* moved = static_cast<char*> (std::realloc (text, grown));
            if (moved == nullptr)
            {
                std::free (text);
                kvr_arr_oom ();
            }
            text = moved;
            capacity = grown;
        }
        std::memcpy (text + length, bytes, count);
        length += count;
        text[length] = '\0';
    }

    void cut (size_t to)
    {
        length = to;
        text[length] = '\0';
    }
};

void record (kvr_fs_rm_error* error, int native_errno, const char* syscall, const char* path, size_t length)
{
    if (error->errno_code != 0)
    {
        return;
    }
    error->errno_code = kvr_errno_from_native (native_errno);
    error->syscall = syscall;
    error->path = kvr_str_new (path, length);
}

void record_shown (kvr_fs_rm_error* error, int native_errno, const char* syscall, const ShownPath& shown)
{
    record (error, native_errno, syscall, shown.text, shown.length);
}

// Removes name inside the directory dir_fd, depth first.
void remove_entry (int dir_fd, const char* name, ShownPath& shown, kvr_fs_rm_error* error)
{
    struct stat st;
    if (::fstatat (dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    {
        record_shown (error, errno, "lstat", shown);
        return;
    }
    if (!S_ISDIR (st.st_mode))
    {
        if (::unlinkat (dir_fd, name, 0) != 0)
        {
            record_shown (error, errno, "unlink", shown);
        }
        return;
    }
    const int fd = ::openat (dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir (fd);
    if (dir == nullptr)
    {
        const int failure = errno;
        if (fd >= 0)
        {
            ::close (fd);
        }
        record_shown (error, failure, "scandir", shown);
        return;
    }
    const size_t own_length = shown.length;
    while (const dirent* entry = ::readdir (dir))
    {
        const char* child = entry->d_name;
        if (std::strcmp (child, ".") == 0 || std::strcmp (child, "..") == 0)
        {
            continue;
        }
        shown.append ("/", 1);
        shown.append (child, std::strlen (child));
        remove_entry (::dirfd (dir), child, shown, error);
        shown.cut (own_length);
        if (error->errno_code != 0)
        {
            ::closedir (dir);
            return;
        }
    }
    ::closedir (dir);
    if (::unlinkat (dir_fd, name, AT_REMOVEDIR) != 0)
    {
        record_shown (error, errno, "rmdir", shown);
    }
}

bool retryable (int32_t code)
{
    const int native = kvr_errno_to_native (code);
    return native == EPERM || native == EBUSY || native == ENFILE || native == EMFILE || native == ENOTEMPTY;
}

void sleep_ms (double ms)
{
    if (!(ms > 0.0))
    {
        return;
    }
    const double seconds = std::floor (ms / 1000.0);
    struct timespec wait;
    wait.tv_sec = static_cast<time_t> (kvr_f64_trunc_i64 (seconds));
    wait.tv_nsec = static_cast<long> (kvr_f64_trunc_i64 ((ms - seconds * 1000.0) * 1e6));
    if (wait.tv_nsec > 999999999L)
    {
        wait.tv_nsec = 999999999L;
    }
    while (::nanosleep (&wait, &wait) != 0 && errno == EINTR)
    {
    }
}

void throw_recorded (kvr_fs_rm_error* error)
{
    kvr_host::fs_throw_code (error->errno_code, error->syscall,
                             error->path != nullptr ? error->path->bytes : "", nullptr);
    kvr_str_release (error->path);
    error->path = nullptr;
}

} // namespace

extern "C"
{

    void kvr_fs_unlink (kvr_str* path)
    {
        if (kvr_host::fs_path_ok (path, "unlink") && ::unlink (path->bytes) != 0)
        {
            kvr_fs_throw (errno, "unlink", path->bytes);
        }
    }

    void kvr_fs_rmdir (kvr_str* path)
    {
        if (kvr_host::fs_path_ok (path, "rmdir") && ::rmdir (path->bytes) != 0)
        {
            kvr_fs_throw (errno, "rmdir", path->bytes);
        }
    }

    void kvr_fs_rm (kvr_str* path)
    {
        if (!kvr_host::fs_path_ok (path, "rm"))
        {
            return;
        }
        struct stat st;
        if (::lstat (path->bytes, &st) != 0)
        {
            kvr_fs_throw (errno, "lstat", path->bytes);
        }
        else if (S_ISDIR (st.st_mode))
        {
            kvr_fs_throw (EISDIR, "rm", path->bytes);
        }
        else if (::unlink (path->bytes) != 0)
        {
            kvr_fs_throw (errno, "unlink", path->bytes);
        }
    }

    void kvr_rm_tree_e (const char* path, size_t length, kvr_fs_rm_error* error)
    {
        ShownPath shown;
        shown.append (path, length);
        // The top entry is named by its own copy: the shown path moves as it
        // grows.
        char* top = static_cast<char*> (std::malloc (length + 1));
        if (top == nullptr)
        {
            std::free (shown.text);
            kvr_arr_oom ();
        }
        std::memcpy (top, path, length);
        top[length] = '\0';
        remove_entry (AT_FDCWD, top, shown, error);
        std::free (top);
        std::free (shown.text);
    }

    void kvr_fs_rm_attempt (kvr_str* path, bool recursive, bool force, kvr_fs_rm_error* error)
    {
        if (kvr_host::fs_has_nul (path))
        {
            record (error, EINVAL, "rm", path->bytes, std::strlen (path->bytes));
            return;
        }
        struct stat st;
        if (::lstat (path->bytes, &st) != 0)
        {
            if (!(force && errno == ENOENT))
            {
                record (error, errno, "lstat", path->bytes, path->len);
            }
            return;
        }
        if (!S_ISDIR (st.st_mode))
        {
            if (::unlink (path->bytes) != 0)
            {
                record (error, errno, "unlink", path->bytes, path->len);
            }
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
        {
            throw_recorded (&error);
        }
    }

    void kvr_fs_rm_opts_retry (kvr_str* path, bool recursive, bool force, double max_retries,
                               double retry_delay)
    {
        int64_t retries = kvr_f64_trunc_i64 (max_retries);
        retries = retries < 0 ? 0 : retries;
        const double delay = retry_delay > 0.0 ? retry_delay : 0.0;
        for (double attempt = 1.0;; attempt += 1.0)
        {
            kvr_fs_rm_error error = {0, nullptr, nullptr};
            kvr_fs_rm_attempt (path, recursive, force, &error);
            if (error.errno_code == 0)
            {
                return;
            }
            if (!retryable (error.errno_code) || retries == 0)
            {
                throw_recorded (&error);
                return;
            }
            kvr_str_release (error.path);
            sleep_ms (delay * attempt);
            retries -= 1;
        }
    }

} // extern "C"
