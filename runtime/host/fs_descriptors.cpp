// File descriptors: open flags, close, positional reads and writes with their
// range checks, and reading a descriptor to its end.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../core/text_cut.h"
#include "../core/trap_categories.h"
#include "fs_errors.h"
#include "fs_read_buffer.h"
#include "kvr_buffer.h"
#include "kvr_error.h"
#include "kvr_fs.h"
#include "range_errors.h"

namespace
{

// Opens, closes, reads and writes file descriptors for scripts, whose numbers arrive as doubles
// and have to be checked before they become integers. Buffer calls run offset_valid before
// span_valid, because the second converts an offset that the first has found integral and in
// range. The three write entries meet in kvr_fs_write_bytes, which goes through write_guarded, and
// the two read-to-end entries share kvr_read_fd_all. A failure raises the script error and then
// returns 0.0 or null, so a caller has to look at the raised error: 0.0 is also a valid count or
// descriptor.
constexpr char kOutOfRange[] = "ERR_OUT_OF_RANGE";
// 2^53 - 1: up to here neighbouring integers have distinct doubles, so an offset or position
// becomes an int64_t without loss.
constexpr double kMaxSafe = 9007199254740991.0;
constexpr size_t kFdMessage = 160;
constexpr size_t kReadFdMessage = 256;

struct FlagsRow
{
    const char* text;
    int flags;
};

constexpr FlagsRow kFlags[] = {
    {"r", O_RDONLY},
    {"rs", O_RDONLY | O_SYNC},
    {"sr", O_RDONLY | O_SYNC},
    {"r+", O_RDWR},
    {"rs+", O_RDWR | O_SYNC},
    {"sr+", O_RDWR | O_SYNC},
    {"w", O_WRONLY | O_CREAT | O_TRUNC},
    {"wx", O_WRONLY | O_CREAT | O_TRUNC | O_EXCL},
    {"xw", O_WRONLY | O_CREAT | O_TRUNC | O_EXCL},
    {"w+", O_RDWR | O_CREAT | O_TRUNC},
    {"wx+", O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
    {"xw+", O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
    {"a", O_WRONLY | O_APPEND | O_CREAT},
    {"ax", O_WRONLY | O_APPEND | O_CREAT | O_EXCL},
    {"xa", O_WRONLY | O_APPEND | O_CREAT | O_EXCL},
    {"as", O_WRONLY | O_APPEND | O_CREAT | O_SYNC},
    {"sa", O_WRONLY | O_APPEND | O_CREAT | O_SYNC},
    {"a+", O_RDWR | O_APPEND | O_CREAT},
    {"ax+", O_RDWR | O_APPEND | O_CREAT | O_EXCL},
    {"xa+", O_RDWR | O_APPEND | O_CREAT | O_EXCL},
    {"as+", O_RDWR | O_APPEND | O_CREAT | O_SYNC},
    {"sa+", O_RDWR | O_APPEND | O_CREAT | O_SYNC},
};

// The finite test is needed because an infinity equals its own truncation. NaN fails as well, so
// code after this check can compare freely.
bool integral (double x)
{
    return std::isfinite (x) && x == std::trunc (x);
}

// A descriptor number for the system call. One outside the int range would
// otherwise wrap onto a real descriptor; -1 makes it EBADF.
int fd_of (double fd)
{
    // The range test is done in 64 bits, before narrowing: 4294967297 cast straight to int would
    // typically become 1, standard output. Close and the reads rely on this test alone, while
    // writes check the number earlier.
    const int64_t n = kvr_f64_trunc_i64 (fd);
    return n < 0 || n > INT_MAX ? -1 : static_cast<int> (n);
}

// Which text stands for "%s": the grouped "Received" number text, or the
// plain Number text that some of the read's messages give.
enum class Received
{
    Grouped,
    Plain
};

void received_text (char* text, double value, Received form)
{
    if (form == Received::Plain)
        kvr_f64_to_str (value, text);
    else
        kvr_num_received (text, value);
}

// The format must hold exactly one %s, since the number reaches it as text.
void range_error (const char* format, double value, Received form = Received::Grouped)
{
    char text[KVR_NUM_RECEIVED_BUF];
    received_text (text, value, form);
    kvr_host::throw_coded (KVR_RANGE_ERROR, kOutOfRange, format, text);
}

// The format must take %zu first and %s second; the cast to size_t keeps the argument the width
// %zu expects.
void range_error_limit (const char* format, uint64_t limit, double value, Received form)
{
    char text[KVR_NUM_RECEIVED_BUF];
    received_text (text, value, form);
    kvr_host::throw_coded (KVR_RANGE_ERROR, kOutOfRange, format, static_cast<size_t> (limit), text);
}

// The length field counts elements, while offsets and lengths here are in bytes: 4 elements of 2
// bytes give 8.
uint64_t byte_length (const kvr_bytes* buffer)
{
    return buffer->len * kvr_bytes_elem_size (buffer->kind);
}

// An integral offset within 0..2^53 - 1; range_form is the text of the
// second message.
bool offset_valid (double offset, Received range_form)
{
    // NaN has to stop here, as both comparisons of the range test below are false for it.
    if (!integral (offset))
    {
        range_error ("The value of \"offset\" is out of range. It must be an integer. Received %s", offset);
        return false;
    }
    if (offset < 0.0 || offset > kMaxSafe)
    {
        range_error (
            "The value of \"offset\" is out of range. It must be >= 0 && <= 9007199254740991. Received %s",
            offset, range_form);
        return false;
    }
    return true;
}

// A valid offset within the buffer and a length within the room after it;
// *start is the offset as an integer.
bool span_valid (const kvr_bytes* buffer, double offset, double length, Received form, uint64_t* start)
{
    const uint64_t size = byte_length (buffer);
    // An offset equal to the size passes and leaves no room. Larger ones must go before the
    // subtraction below, which is unsigned and would wrap.
    if (offset > static_cast<double> (size))
    {
        range_error_limit ("The value of \"offset\" is out of range. It must be <= %zu. Received %s", size,
                           offset, form);
        return false;
    }
    *start = static_cast<uint64_t> (kvr_f64_trunc_i64 (offset));
    const uint64_t room = size - *start;
    // With 10 bytes and offset 4 the room is 6, so length 7 is refused with 6 as the limit. A NaN
    // length passes both tests, and the callers deal with it.
    if (length < 0.0)
    {
        range_error ("The value of \"length\" is out of range. It must be >= 0. Received %s", length, form);
        return false;
    }
    if (length > static_cast<double> (room))
    {
        range_error_limit ("The value of \"length\" is out of range. It must be <= %zu. Received %s", room,
                           length, form);
        return false;
    }
    return true;
}

// One write with SIGPIPE and SIGXFSZ held back for this thread, so a closed
// pipe or the file-size limit comes back as EPIPE or EFBIG. A signal the
// write raised is consumed; one that was pending before stays pending.
ssize_t write_guarded (int fd, const uint8_t* bytes, size_t count, bool positioned, off_t position)
{
    sigset_t guard;
    sigemptyset (&guard);
    sigaddset (&guard, SIGPIPE);
    sigaddset (&guard, SIGXFSZ);
    sigset_t old_mask;
    // pthread_sigmask returns its error instead of setting errno. If blocking fails, the write
    // still runs, without the signal handling around it.
    const bool blocked = pthread_sigmask (SIG_BLOCK, &guard, &old_mask) == 0;
    bool pipe_before = false;
    bool xfsz_before = false;
    if (blocked)
    {
        sigset_t pending;
        // This has to be noted before the write: afterwards a signal that was already waiting
        // looks the same as one the write raised.
        if (sigpending (&pending) == 0)
        {
            pipe_before = sigismember (&pending, SIGPIPE) == 1;
            xfsz_before = sigismember (&pending, SIGXFSZ) == 1;
        }
    }
    const ssize_t n = positioned ? ::pwrite (fd, bytes, count, position) : ::write (fd, bytes, count);
    // The signal calls below may change errno, so the write's own value is kept and put back at
    // the end.
    const int failure = errno;
    if (blocked)
    {
        const int raised = n >= 0                             ? 0
                           : failure == EPIPE && !pipe_before ? SIGPIPE
                           : failure == EFBIG && !xfsz_before ? SIGXFSZ
                                                              : 0;
        sigset_t pending;
        // sigwait would block if the signal were not pending, so that is asked first.
        if (raised != 0 && sigpending (&pending) == 0 && sigismember (&pending, raised) == 1)
        {
            sigset_t one;
            sigemptyset (&one);
            sigaddset (&one, raised);
            int taken = 0;
            while (sigwait (&one, &taken) == EINTR)
            {
            }
        }
        // The mask comes back after the signal is consumed; unblocking earlier would deliver it,
        // and its default action ends the process.
        pthread_sigmask (SIG_SETMASK, &old_mask, nullptr);
    }
    errno = failure;
    return n;
}

// Everything to end of file, made into a value by make; null after a throw.
template <typename Make> auto read_fd_as (double fd, Make make) -> decltype (make (nullptr, 0))
{
    uint64_t length = 0;
    uint8_t* bytes = kvr_read_fd_all (fd_of (fd), &length);
    // Null means the read threw; an empty file still gives a buffer, with length 0. The bytes are
    // freed right after make returns, so its result must not point into them.
    if (bytes == nullptr)
        return nullptr;
    auto* made = make (bytes, length);
    std::free (bytes);
    return made;
}

} // namespace

extern "C"
{

    // The flags are matched before the path is looked at, so when both are bad the flags error is
    // the one raised.
    double kvr_fs_open (kvr_str* path, kvr_str* flags)
    {
        const FlagsRow* row = nullptr;
        for (const FlagsRow& candidate : kFlags)
        {
            // Comparing lengths first makes this a whole match, so "r" does not accept "r+", and
            // it keeps memcmp within both texts.
            if (std::strlen (candidate.text) == flags->len &&
                std::memcmp (candidate.text, flags->bytes, flags->len) == 0)
            {
                row = &candidate;
                break;
            }
        }
        if (row == nullptr)
        {
            char text[128];
            const int written = std::snprintf (
                text, sizeof text, "The argument 'flags' is invalid. Received '%s'", flags->bytes);
            // snprintf returns the length the full text would have had. Flags of 200 bytes give
            // 244, which is cut to the 127 bytes that text really holds.
            const size_t full =
                written < 0 ? 0 : std::min<size_t> (static_cast<size_t> (written), sizeof text - 1);
            kvr_throw_error_msg_code (KVR_TYPE_ERROR, text, kvr_utf8_cut (text, full, sizeof text - 1),
                                      nullptr);
            return 0.0;
        }
        if (!kvr_host::fs_path_ok (path, "open"))
            return 0.0;
        // The mode matters just for rows with O_CREAT, and the process umask still takes bits away
        // from it.
        const int fd = ::open (path->bytes, row->flags, 0666);
        if (fd < 0)
        {
            kvr_fs_throw (errno, "open", path->bytes);
            return 0.0;
        }
        return fd;
    }

    void kvr_fs_close (double fd)
    {
        // A failed close is not repeated, even after EINTR: the descriptor may already be gone and
        // its number reused by another thread.
        if (::close (fd_of (fd)) != 0)
            kvr_host::fs_throw_fd (errno, "close", kFdMessage);
    }

    double kvr_fs_read_sync (kvr_bytes* buffer, double fd, double offset, double length, double position)
    {
        if (!offset_valid (offset, Received::Plain))
            return 0.0;
        // This comes before the span and position checks, so a read of length 0 at offset 50 of a
        // 10-byte buffer returns 0 without an error.
        if (length >= 0.0 && length < 1.0)
            return 0.0;
        uint64_t start = 0;
        if (!span_valid (buffer, offset, length, Received::Plain, &start))
            return 0.0;
        if (!integral (position))
        {
            range_error ("The value of \"position\" is out of range. It must be an integer. Received %s",
                         position);
            return 0.0;
        }
        if (position < -1.0 || position > kMaxSafe)
        {
            range_error (
                "The value of \"position\" is out of range. It must be >= -1 && <= 9007199254740991. "
                "Received %s",
                position);
            return 0.0;
        }
        // NaN passed the length checks: it reads nothing.
        const size_t count = static_cast<size_t> (kvr_f64_trunc_i64 (length));
        uint8_t* at = static_cast<uint8_t*> (buffer->data) + start;
        // Position -1 reads at the descriptor's own position and moves it; pread leaves that
        // position alone. The count returned may be less than asked, and is 0 at end of file.
        const ssize_t n = position == -1.0 ? ::read (fd_of (fd), at, count)
                                           : ::pread (fd_of (fd), at, count, kvr_f64_trunc_i64 (position));
        if (n < 0)
        {
            kvr_host::fs_throw_fd (errno, "read", kFdMessage);
            return 0.0;
        }
        return static_cast<double> (n);
    }

    double kvr_fs_write_sync (kvr_bytes* buffer, double fd, double offset, double length, double position)
    {
        uint64_t start = 0;
        if (!offset_valid (offset, Received::Grouped) ||
            !span_valid (buffer, offset, length, Received::Grouped, &start))
            return 0.0;
        // NaN is caught here after passing span_valid. A fraction such as 2.5 gets this message if
        // it fits the room, otherwise the limit message.
        if (!integral (length))
        {
            range_error ("The value of \"length\" is out of range. It must be an integer. Received %s",
                         length);
            return 0.0;
        }
        const uint8_t* at = static_cast<const uint8_t*> (buffer->data) + start;
        return kvr_fs_write_bytes (at, static_cast<uint64_t> (kvr_f64_trunc_i64 (length)), fd, position);
    }

    // The result counts bytes, not characters.
    double kvr_fs_write_str_sync (kvr_str* text, double fd, double position)
    {
        return kvr_fs_write_bytes (reinterpret_cast<const uint8_t*> (text->bytes), text->len, fd, position);
    }

    double kvr_fs_write_bytes (const uint8_t* bytes, uint64_t count, double fd, double position)
    {
        if (!integral (fd))
        {
            range_error ("The value of \"fd\" is out of range. It must be an integer. Received %s", fd);
            return 0.0;
        }
        if (fd < 0.0 || fd > 2147483647.0)
        {
            range_error ("The value of \"fd\" is out of range. It must be >= 0 && <= 2147483647. Received %s",
                         fd);
            return 0.0;
        }
        // Unlike in a read, an unusable position is no error: -1, 1.5 and NaN all write at the
        // descriptor's current position.
        const bool positioned = integral (position) && position >= 0.0 && position <= kMaxSafe;
        const off_t at = positioned ? kvr_f64_trunc_i64 (position) : 0;
        for (;;)
        {
            const ssize_t n = write_guarded (fd_of (fd), bytes, count, positioned, at);
            // A short write is returned as it is, so a caller that needs everything written must
            // send the rest itself.
            if (n >= 0)
                return static_cast<double> (n);
            // EINTR means nothing was written, so repeating the call cannot duplicate data.
            if (errno != EINTR)
            {
                kvr_host::fs_throw_fd (errno, "write", kFdMessage);
                return 0.0;
            }
        }
    }

    // Reads from the current position, not from the start of the file. On success the caller owns
    // the returned block and releases it with free; after a throw *length is left unset.
    uint8_t* kvr_read_fd_all (int fd, uint64_t* length)
    {
        kvr_host::ReadBuffer buffer;
        for (;;)
        {
            // Room is needed before every read, because a read of zero bytes returns 0 and would
            // pass for end of file.
            if (!buffer.reserve ())
            {
                buffer.release ();
                kvr_trap_oom ();
            }
            const ssize_t n = ::read (fd, buffer.room (), buffer.room_size ());
            if (n > 0)
            {
                buffer.used += static_cast<size_t> (n);
            }
            else if (n == 0)
            {
                *length = buffer.used;
                return buffer.bytes;
            }
            else if (errno != EINTR)
            {
                // Saved first, since releasing the buffer may change errno.
                const int failure = errno;
                buffer.release ();
                kvr_host::fs_throw_fd (failure, "read", kReadFdMessage);
                return nullptr;
            }
        }
    }

    kvr_str* kvr_fs_read_fd (double fd)
    {
        return read_fd_as (
            fd, [] (const uint8_t* bytes, uint64_t length) { return kvr_str_new (bytes, length); });
    }

    kvr_bytes* kvr_fs_read_fd_bytes (double fd)
    {
        return read_fd_as (fd, kvr_bytes_from_data);
    }

} // extern "C"
