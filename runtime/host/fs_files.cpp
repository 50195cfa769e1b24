// Whole-file reads and writes, access tests, rename, copy and path
// resolution.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../core/trap_categories.h"
#include "errno_names.h"
#include "fs_errors.h"
#include "fs_read_buffer.h"
#include "kvr_buffer.h"
#include "kvr_error.h"
#include "kvr_fs.h"
#include "range_errors.h"

namespace
{

// Bytes moved per read in copy_bytes. The chunk that kvr_fs_copyfile allocates must be at least
// this large.
constexpr size_t kCopyChunk = 65536;

// Writes all count bytes, retrying after EINTR; false with errno set.
bool write_all (int fd, const char* bytes, size_t count)
{
    // A write may accept only part of the data, so the pointer and the count move on by what was
    // taken. With a count of 0 no call is made and the result is true.
    while (count > 0)
    {
        const ssize_t n = ::write (fd, bytes, count);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t> (n);
    }
    return true;
}

// Accepts whole numbers from 0 to 4294967295, so the later cast to 32 bits loses nothing. On false
// the range error is already raised and the caller only has to return.
bool mode_checked (double mode)
{
    char received[KVR_NUM_RECEIVED_BUF];
    // NaN and the infinities are refused here along with fractions, so 420.5 gets the "must be an
    // integer" text, while -1 and 4294967296 pass this test and get the bounds text below.
    if (!std::isfinite (mode) || mode != std::trunc (mode))
    {
        kvr_num_received (received, mode);
        kvr_host::throw_coded (KVR_RANGE_ERROR, "ERR_OUT_OF_RANGE",
                               "The value of \"mode\" is out of range. It must be an integer. Received %s",
                               received);
        return false;
    }
    if (mode < 0.0 || mode > 4294967295.0)
    {
        kvr_num_received (received, mode);
        kvr_host::throw_coded (
            KVR_RANGE_ERROR, "ERR_OUT_OF_RANGE",
            "The value of \"mode\" is out of range. It must be >= 0 && <= 4294967295. Received %s", received);
        return false;
    }
    return true;
}

// Copies from one descriptor to the other; false with errno set.
bool copy_bytes (int from, int to, char* chunk)
{
    // Each chunk is written out in full before the next read. A 150000-byte source gives reads of
    // 65536, 65536 and 18928 bytes, then 0, which ends the copy.
    for (;;)
    {
        const ssize_t n = ::read (from, chunk, kCopyChunk);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (!write_all (to, chunk, static_cast<size_t> (n)))
            return false;
    }
}

} // namespace

extern "C"
{

    kvr_str* kvr_fs_read_file (kvr_str* path)
    {
        if (!kvr_host::fs_path_ok (path, "open"))
            return nullptr;
        // On Linux a directory can be opened this way; the failure then comes from the first read
        // and is reported under "read" instead of "open".
        FILE* file = std::fopen (path->bytes, "rb");
        if (file == nullptr)
        {
            kvr_fs_throw (errno, "open", path->bytes);
            return nullptr;
        }
        kvr_host::ReadBuffer buffer;
        // The file's size is not asked for, so files that report no useful size are read too.
        // reserve leaves at least 2048 bytes of room before each fread, so a count of 0 means end
        // of file or an error and not a full buffer.
        for (;;)
        {
            if (!buffer.reserve ())
            {
                buffer.release ();
                std::fclose (file);
                kvr_trap_oom ();
            }
            const size_t n = std::fread (buffer.room (), 1, buffer.room_size (), file);
            buffer.used += n;
            if (n == 0)
                break;
        }
        // Both end of file and failure leave the loop with a count of 0; ferror tells them apart.
        if (std::ferror (file))
        {
            // Saved first, because the free and fclose that follow may change errno.
            const int failure = errno;
            buffer.release ();
            std::fclose (file);
            kvr_fs_throw (failure, "read", path->bytes);
            return nullptr;
        }
        std::fclose (file);
        // The string is made before the buffer is released, so it must hold its own copy of the
        // bytes. An empty file gives a string of length 0.
        kvr_str* text = kvr_str_new (buffer.bytes, buffer.used);
        buffer.release ();
        return text;
    }

    // Shared body of the plain write and append; stdio_mode decides whether old content is dropped
    // ("wb") or kept ("ab").
    void kvr_fs_write_common (kvr_str* path, kvr_str* text, const char* stdio_mode)
    {
        if (!kvr_host::fs_path_ok (path, "open"))
            return;
        FILE* file = std::fopen (path->bytes, stdio_mode);
        if (file == nullptr)
        {
            kvr_fs_throw (errno, "open", path->bytes);
            return;
        }
        if (std::fwrite (text->bytes, 1, text->len, file) != text->len)
        {
            const int failure = errno;
            std::fclose (file);
            kvr_fs_throw (failure, "write", path->bytes);
            return;
        }
        // Buffered bytes may reach the system only at this point, so a full disk can show up here.
        // The result has to be checked even after a complete fwrite.
        if (std::fclose (file) != 0)
            kvr_fs_throw (errno, "close", path->bytes);
    }

    void kvr_fs_write_file (kvr_str* path, kvr_str* text)
    {
        kvr_fs_write_common (path, text, "wb");
    }

    void kvr_fs_append_file (kvr_str* path, kvr_str* text)
    {
        kvr_fs_write_common (path, text, "ab");
    }

    void kvr_fs_write_file_mode (kvr_str* path, kvr_str* text, double mode)
    {
        // The mode is tested before the path, so when both are bad the range error is the one
        // raised.
        if (!mode_checked (mode) || !kvr_host::fs_path_ok (path, "open"))
            return;
        // The mode applies only when this call creates the file, and the process umask is taken
        // off it. An existing file keeps its permissions and loses its content.
        const int fd = ::open (path->bytes, O_WRONLY | O_CREAT | O_TRUNC,
                               static_cast<mode_t> (kvr_host::fs_truncated_u32 (mode)));
        if (fd < 0)
        {
            kvr_fs_throw (errno, "open", path->bytes);
            return;
        }
        if (!write_all (fd, text->bytes, text->len))
        {
            const int failure = errno;
            ::close (fd);
            kvr_fs_throw (failure, "write", path->bytes);
            return;
        }
        if (::close (fd) != 0)
            kvr_fs_throw (errno, "close", path->bytes);
    }

    bool kvr_fs_exists (kvr_str* path)
    {
        // A path with a NUL names no file.
        return !kvr_host::fs_has_nul (path) && ::access (path->bytes, F_OK) == 0;
    }

    // The mode is the bit mask for access, cut to an integer without the range check that
    // mode_checked makes.
    void kvr_fs_access (kvr_str* path, double mode)
    {
        if (kvr_host::fs_path_ok (path, "access") &&
            ::access (path->bytes, static_cast<int> (kvr_host::fs_truncated_u32 (mode))) != 0)
            kvr_fs_throw (errno, "access", path->bytes);
    }

    void kvr_fs_rename (kvr_str* old_path, kvr_str* new_path)
    {
        if (kvr_host::fs_paths_ok (old_path, new_path, "rename") &&
            std::rename (old_path->bytes, new_path->bytes) != 0)
            kvr_fs_throw2 (errno, "rename", old_path->bytes, new_path->bytes);
    }

    // Reports failure as a number instead of raising it: 0 for success, otherwise the errno as
    // scripts see it. kvr_fs_rename_error can turn that number into the error later.
    double kvr_fs_rename_raw (kvr_str* old_path, kvr_str* new_path)
    {
        if (kvr_host::fs_has_nul (old_path) || kvr_host::fs_has_nul (new_path))
            return kvr_errno_from_native (EINVAL);
        return std::rename (old_path->bytes, new_path->bytes) == 0 ? 0.0 : kvr_errno_from_native (errno);
    }

    void kvr_fs_rename_error (double errno_code, kvr_str* old_path, kvr_str* new_path)
    {
        // Going through 32 unsigned bits keeps the sign: -2 becomes 4294967294 and is read back as
        // -2.
        kvr_host::fs_throw_code (static_cast<int32_t> (kvr_host::fs_truncated_u32 (errno_code)), "rename",
                                 old_path->bytes, new_path->bytes);
    }

    // Every failure from here on is reported as "copyfile" with both paths, whichever system call
    // caused it.
    void kvr_fs_copyfile (kvr_str* source, kvr_str* destination)
    {
        if (!kvr_host::fs_paths_ok (source, destination, "copyfile"))
            return;
        const char* from_path = source->bytes;
        const char* to_path = destination->bytes;
        const int from = ::open (from_path, O_RDONLY);
        if (from < 0)
        {
            kvr_fs_throw2 (errno, "copyfile", from_path, to_path);
            return;
        }
        struct stat from_stat;
        if (::fstat (from, &from_stat) != 0)
        {
            const int failure = errno;
            ::close (from);
            kvr_fs_throw2 (failure, "copyfile", from_path, to_path);
            return;
        }
        // Opened without O_TRUNC, so a destination that is the source itself
        // (the same path, a link or a hard link) is found before its bytes go.
        const int to = ::open (to_path, O_WRONLY | O_CREAT, from_stat.st_mode & 07777);
        if (to < 0)
        {
            const int failure = errno;
            ::close (from);
            kvr_fs_throw2 (failure, "copyfile", from_path, to_path);
            return;
        }
        struct stat to_stat;
        // Holds the first errno of the steps below. They share one exit, so both descriptors are
        // closed before anything is raised.
        int failure = 0;
        // The order matters: the device and inode comparison must come before ftruncate, or
        // copying a file onto itself would empty it. Truncation then removes an old tail; without
        // it, 10 bytes copied over a 100-byte file would leave 90 old ones. It is limited to
        // regular files because devices and pipes refuse it.
        if (::fstat (to, &to_stat) != 0)
            failure = errno;
        else if (to_stat.st_dev == from_stat.st_dev && to_stat.st_ino == from_stat.st_ino)
            failure = EINVAL;
        else if (S_ISREG (to_stat.st_mode) && ::ftruncate (to, 0) != 0)
            failure = errno;
        if (failure == 0)
        {
            char* chunk = static_cast<char*> (std::malloc (kCopyChunk));
            if (chunk == nullptr)
            {
                ::close (from);
                ::close (to);
                kvr_trap_oom ();
            }
            if (!copy_bytes (from, to, chunk))
                failure = errno;
            std::free (chunk);
        }
        ::close (from);
        // A late write error can surface at close. It counts only if nothing failed earlier, so
        // the first cause is the one reported.
        if (::close (to) != 0 && failure == 0)
            failure = errno;
        if (failure != 0)
            kvr_fs_throw2 (failure, "copyfile", from_path, to_path);
    }

    kvr_str* kvr_fs_realpath (kvr_str* path)
    {
        if (!kvr_host::fs_path_ok (path, "lstat"))
            return nullptr;
        // Sized by the library: a fixed buffer would overflow on long paths.
        char* resolved = ::realpath (path->bytes, nullptr);
        if (resolved == nullptr)
        {
            // Running out of memory traps instead of becoming a script error; other failures carry
            // the syscall name "lstat".
            if (errno == ENOMEM)
                kvr_trap_oom ();
            kvr_fs_throw (errno, "lstat", path->bytes);
            return nullptr;
        }
        // The library's block belongs to this function, so it is freed once the string has been
        // built from it.
        kvr_str* result = kvr_str_new (resolved, std::strlen (resolved));
        std::free (resolved);
        return result;
    }

} // extern "C"
