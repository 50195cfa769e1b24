// Console lines and standard-stream writes. Everything goes through stdio so
// the order of a program's own buffered output is kept; standard output is
// flushed before anything reaches standard error.
#include <cmath>
#include <cstdio>

#include "kvr_host_process.h"

namespace
{

void write_arg (std::FILE* out, const kvr_console_arg& arg)
{
    switch (arg.tag)
    {
    case KVR_CONSOLE_NUMBER:
    {
        const double x = arg.value.number;
        // Negative zero equals 0.0, so only the sign bit tells it apart.
        if (x == 0.0 && std::signbit (x))
        {
            std::fputs ("-0", out);
            return;
        }
        char text[KVR_F64_STR_BUF];
        std::fwrite (text, 1, kvr_f64_to_str (x, text), out);
        return;
    }
    case KVR_CONSOLE_STRING:
        // A null string prints nothing, but kvr_console_write still puts the spaces around its
        // place.
        if (arg.value.string != nullptr)
            std::fwrite (arg.value.string->bytes, 1, arg.value.string->len, out);
        return;
    case KVR_CONSOLE_BOOL:
        std::fputs (arg.value.boolean != 0 ? "true" : "false", out);
        return;
    default:
        return;
    }
}

std::FILE* stream_of (double fd)
{
    // Only exactly 2 selects standard error; every other number goes to standard output.
    return fd == 2.0 ? stderr : stdout;
}

} // namespace

extern "C"
{

    // Puts one space between arguments and ends the line with a newline, so a count of zero writes
    // an empty line. The flush makes each line appear at once.
    void kvr_console_write (std::FILE* out, uint64_t count, const kvr_console_arg* args)
    {
        for (uint64_t i = 0; i < count; ++i)
        {
            if (i != 0)
                std::fputc (' ', out);
            write_arg (out, args[i]);
        }
        std::fputc ('\n', out);
        std::fflush (out);
    }

    void kvr_console_log (uint64_t count, const kvr_console_arg* args)
    {
        kvr_console_write (stdout, count, args);
    }

    void kvr_console_error (uint64_t count, const kvr_console_arg* args)
    {
        std::fflush (stdout);
        kvr_console_write (stderr, count, args);
    }

    // Writes raw bytes and flushes. The result is that of fflush: 0 on success, EOF on failure.
    // Any fd other than 2 means standard output.
    int kvr_stdio_write (int32_t fd, const void* bytes, uint64_t length)
    {
        std::FILE* out = stdout;
        if (fd == 2)
        {
            std::fflush (stdout);
            out = stderr;
        }
        if (length != 0)
            std::fwrite (bytes, 1, length, out);
        return std::fflush (out);
    }

    bool kvr_process_stdout_write (kvr_str* s)
    {
        // The status is dropped, so the caller gets true whatever the flush returned.
        kvr_stdio_write (1, s->bytes, s->len);
        return true;
    }

    bool kvr_process_stderr_write (kvr_str* s)
    {
        kvr_stdio_write (2, s->bytes, s->len);
        return true;
    }

    bool kvr_proc_stream_write (kvr_str* s, double fd)
    {
        if (s->len != 0)
            std::fwrite (s->bytes, 1, s->len, stream_of (fd));
        return true;
    }

} // extern "C"
