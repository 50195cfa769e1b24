// Running a body in a forked child whose standard output and error go to
// files the parent reads afterwards (the error a host call left pending is
// read with pending_error.h). Console writes, exit and process-wide settings (signal masks,
// terminal modes) are checked this way without touching the test's own
// streams.
#ifndef KVR_TESTS_STDIO_CHILD_H
#define KVR_TESTS_STDIO_CHILD_H

#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "kvr_runtime.h"
#include "pending_error.h"

namespace kvr_test
{

struct StdioChild
{
    std::string out;
    std::string err;
    int exit_code = -1; // when it exited
    int signal = 0;     // when a signal ended it
};

inline std::string read_back (int fd)
{
    std::string text;
    char buf[4096];
    off_t at = 0;
    for (;;)
    {
        const ssize_t n = ::pread (fd, buf, sizeof buf, at);
        if (n <= 0)
            break;
        text.append (buf, static_cast<size_t> (n));
        at += n;
    }
    ::close (fd);
    return text;
}

// The child exits 0 when body returns.
inline StdioChild run_with_stdio (const std::function<void ()>& body)
{
    StdioChild r;
    const int out = ::memfd_create ("child-out", 0);
    const int err = ::memfd_create ("child-err", 0);
    if (out < 0 || err < 0)
        return r;
    std::fflush (stdout);
    std::fflush (stderr);
    const pid_t pid = ::fork ();
    if (pid == 0)
    {
        ::dup2 (out, STDOUT_FILENO);
        ::dup2 (err, STDERR_FILENO);
        body ();
        std::fflush (stdout);
        ::_exit (0);
    }
    int status = 0;
    ::waitpid (pid, &status, 0);
    r.exit_code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    r.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    r.out = read_back (out);
    r.err = read_back (err);
    return r;
}

inline kvr_str* str_of (const std::string& t)
{
    return kvr_str_new (t.data (), t.size ());
}

// The text of a string result, which is released.
inline std::string take_text (kvr_str* s)
{
    std::string t = text_of (s);
    kvr_str_release (s);
    return t;
}

} // namespace kvr_test

#endif
