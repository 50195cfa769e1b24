// Running a scenario in a forked child: traps end the process and the runtime
// is process-global, so every trap scenario gets a process of its own. The
// child's panic sink hands each record to the parent through a pipe.
#ifndef KVR_TESTS_TRAP_CHILD_H
#define KVR_TESTS_TRAP_CHILD_H

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kvr_runtime.h"

namespace kvr_test
{

// One delivery as the sink saw it.
struct SinkCall
{
    std::string record;
    uint64_t site = 0;
    uint64_t callback_depth = 0;
    void* context = nullptr;
};

struct ChildResult
{
    std::vector<SinkCall> calls;
    bool aborted = false; // ended by SIGABRT
    int exit_code = -1;   // when it exited normally
    std::string report;   // text the child wrote with child_report()
};

inline int& child_pipe_fd ()
{
    static int fd = -1;
    return fd;
}

// When set, the sink jumps back here instead of returning (to show what the
// library does if control ever comes back after a trap).
inline sigjmp_buf*& sink_escape ()
{
    static sigjmp_buf* jb = nullptr;
    return jb;
}

inline void write_all (int fd, const void* p, size_t n)
{
    const char* c = static_cast<const char*> (p);
    while (n > 0)
    {
        ssize_t w = ::write (fd, c, n);
        if (w <= 0)
            return;
        c += w;
        n -= static_cast<size_t> (w);
    }
}

// Frame on the pipe: 'R', u64 length, bytes, u64 site, u64 depth, ctx pointer.
inline void pipe_sink (void* ctx, const uint8_t* record, uint64_t length, uint64_t site)
{
    const int fd = child_pipe_fd ();
    const char tag = 'R';
    const uint64_t depth = kvr_library_callback_depth;
    write_all (fd, &tag, 1);
    write_all (fd, &length, sizeof length);
    write_all (fd, record, static_cast<size_t> (length));
    write_all (fd, &site, sizeof site);
    write_all (fd, &depth, sizeof depth);
    write_all (fd, &ctx, sizeof ctx);
    if (sink_escape () != nullptr)
        siglongjmp (*sink_escape (), 1);
}

// Free text from the child ('T', u64 length, bytes).
inline void child_report (const std::string& text)
{
    const char tag = 'T';
    const uint64_t n = text.size ();
    write_all (child_pipe_fd (), &tag, 1);
    write_all (child_pipe_fd (), &n, sizeof n);
    write_all (child_pipe_fd (), text.data (), text.size ());
}

// Runs body in a child whose library state is healthy, with the pipe sink
// installed (unless install_sink is false). The child exits 0 when body
// returns.
inline ChildResult run_in_child (const std::function<void ()>& body, bool install_sink = true)
{
    int fds[2];
    ChildResult result;
    if (::pipe (fds) != 0)
        return result;
    const pid_t pid = ::fork ();
    if (pid == 0)
    {
        ::close (fds[0]);
        child_pipe_fd () = fds[1];
        // No core files and no abort message clutter from the expected aborts.
        std::signal (SIGABRT, SIG_DFL);
        kvr_library_poisoned = 0;
        kvr_library_callback_depth = 0;
        kvr_library_entry_symbol = nullptr;
        kvr_library_set_sink (install_sink ? pipe_sink : nullptr, install_sink ? &result : nullptr);
        body ();
        ::_exit (0);
    }
    ::close (fds[1]);
    std::string data;
    char buf[4096];
    for (;;)
    {
        ssize_t r = ::read (fds[0], buf, sizeof buf);
        if (r <= 0)
            break;
        data.append (buf, static_cast<size_t> (r));
    }
    ::close (fds[0]);
    int status = 0;
    ::waitpid (pid, &status, 0);
    result.aborted = WIFSIGNALED (status) && WTERMSIG (status) == SIGABRT;
    result.exit_code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;

    size_t at = 0;
    auto take = [&] (void* dst, size_t n)
    {
        if (at + n > data.size ())
        {
            at = data.size () + 1;
            return false;
        }
        std::memcpy (dst, data.data () + at, n);
        at += n;
        return true;
    };
    while (at < data.size ())
    {
        char tag = 0;
        uint64_t n = 0;
        if (!take (&tag, 1) || !take (&n, sizeof n) || at + n > data.size ())
            break;
        std::string bytes = data.substr (at, static_cast<size_t> (n));
        at += static_cast<size_t> (n);
        if (tag == 'T')
        {
            result.report += bytes;
            continue;
        }
        SinkCall call;
        call.record = bytes;
        if (!take (&call.site, sizeof call.site) ||
            !take (&call.callback_depth, sizeof call.callback_depth) ||
            !take (&call.context, sizeof call.context))
            break;
        result.calls.push_back (call);
    }
    return result;
}

// Joins pieces by appending (GCC 12 misreports -Wrestrict on chains of
// std::string operator+ at -O3).
inline std::string cat (std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (std::string_view p : parts)
        out.append (p.data (), p.size ());
    return out;
}

// The record the runtime builds for a message it frames itself.
inline std::string record_of (const std::string& message, const std::string& code, const std::string& symbol)
{
    return cat ({"\x01", message, "\x1f", code, "\x1f", symbol});
}

// Runs `body` inside the library entry `entry` in a child and checks that it
// handed exactly one record, `message` with `code` from that entry, to the
// sink and aborted.
inline void expect_entry_trap (const char* entry, const std::function<void ()>& body,
                               const std::string& message, const std::string& code)
{
    const ChildResult r = run_in_child (
        [&]
        {
            kvr_library_entry (1, entry);
            body ();
        });
    EXPECT_TRUE (r.aborted);
    ASSERT_EQ (r.calls.size (), 1u);
    EXPECT_EQ (r.calls[0].record, record_of (message, code, entry));
}

} // namespace kvr_test

#endif
