/*
 * The host library's process services for compiled programs: console lines
 * and standard-stream writes, the environment, ids, signal names and kill,
 * the working directory, exit with an embedding hook, the uptime clock and
 * CPU and resource usage, memory facts, the file-creation mask, one network
 * setting, a single-threaded wait on a typed-array element, and terminal
 * queries with raw mode. The cached process facts are in kvr_process.h.
 *
 * Signal numbers are the numbers scripts see (SIGUSR1 is 30, SIGINFO 29);
 * each is carried to the platform's own signal by its name.
 *
 * Failures a script can catch are thrown into the exception cell; the
 * function then gives false, 0 or null. Valid C11 and C++20.
 */
#ifndef KVR_HOST_PROCESS_H
#define KVR_HOST_PROCESS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <termios.h>

#include "kvr_arr.h"
#include "kvr_bytes.h"
#include "kvr_str.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* One console argument; a record with any other tag prints nothing. */
    typedef enum kvr_console_tag
    {
        KVR_CONSOLE_NUMBER = 0,
        KVR_CONSOLE_STRING = 1,
        KVR_CONSOLE_BOOL = 2
    } kvr_console_tag;

    typedef struct kvr_console_arg
    {
        int32_t tag;
        union
        {
            double number;
            kvr_str* string;
            uint8_t boolean;
        } value;
    } kvr_console_arg;

    typedef void (*kvr_process_exit_hook_fn) (double code);
    typedef void (*kvr_stdin_destroy_hook_fn) (void);

    /* Set only by an embedding host; all zero at load. */
    extern kvr_process_exit_hook_fn kvr_process_exit_hook;
    extern kvr_stdin_destroy_hook_fn kvr_stdin_destroy_hook;
    extern uint8_t kvr_process_in_exit;

    /* The network family auto-selection attempt timeout; 250 at load. */
    extern double kvr_net_autosel_timeout_ms;

    /* Standard input's settings before the first switch to raw mode. */
    extern uint8_t kvr_stdin_cooked_saved;
    extern struct termios kvr_stdin_cooked;

    /* Console lines: records joined by single spaces, then "\n", flushed.
     * The error line flushes standard output first. */
    void kvr_console_write (FILE* out, uint64_t count, const kvr_console_arg* args);
    void kvr_console_log (uint64_t count, const kvr_console_arg* args);
    void kvr_console_error (uint64_t count, const kvr_console_arg* args);

    /* fd 2 goes to standard error (standard output flushed first), any other
     * fd to standard output; the stream is flushed and its result returned. */
    int kvr_stdio_write (int32_t fd, const void* bytes, uint64_t length);
    bool kvr_process_stdout_write (kvr_str* s);
    bool kvr_process_stderr_write (kvr_str* s);
    /* fd 2 writes to standard error, anything else to standard output. */
    bool kvr_proc_stream_write (kvr_str* s, double fd);

    /* The environment: get gives null for an unset name; set replaces and
     * gives setenv's result; pairs is name, value, name, value ... */
    kvr_str* kvr_env_get (kvr_str* name);
    int kvr_env_set (kvr_str* name, kvr_str* value);
    void kvr_env_unset (kvr_str* name);
    kvr_arr* kvr_env_pairs (void);

    double kvr_process_pid (void);
    double kvr_process_getuid (void);
    double kvr_process_getgid (void);

    /* The number for a name (exact, case-sensitive), or -1. */
    double kvr_signal_from_name (kvr_str* name);
    /* The name for a number, or null. */
    const char* kvr_signal_name (int32_t number);
    /* True when sent; false with an Error or TypeError pending. */
    bool kvr_process_kill (double pid, double signal);
    bool kvr_process_kill_named (kvr_str* signal_name, double pid);

    kvr_str* kvr_process_cwd (void);
    /* Throws the file-system error of syscall "chdir" on failure. */
    void kvr_process_chdir (kvr_str* path);
    /* Runs the exit hook, flushes standard output, ends the process at once. */
    KVR_NORETURN void kvr_process_exit (double code);
    bool kvr_process_exiting (void);

    /* Seconds and milliseconds since the uptime anchor. */
    double kvr_process_uptime (void);
    double kvr_perf_now (void);

    /* CPU time in microseconds, of the process or the calling thread; the
     * diff forms subtract the previous value. */
    double kvr_cpu_user (void);
    double kvr_cpu_system (void);
    double kvr_thread_cpu_user (void);
    double kvr_thread_cpu_system (void);
    double kvr_cpu_user_diff (double previous);
    double kvr_cpu_system_diff (double previous);
    double kvr_thread_cpu_user_diff (double previous);
    double kvr_thread_cpu_system_diff (double previous);
    /* Each must be a finite number >= 0, else a RangeError. */
    void kvr_cpu_prev_validate (double user, double system);
    /* Field 0 to 15 of the process's resource usage; any other index 0. */
    double kvr_process_rusage (double index);

    double kvr_constrained_memory (void);
    double kvr_available_memory (void);

    /* A negative argument only reads the mask; the previous mask. */
    double kvr_process_umask (double mask);

    double kvr_net_get_autosel_timeout (void);
    /* An integer 1 to 2147483647 (stored as at least 10), else a RangeError. */
    void kvr_net_set_autosel_timeout (double value);

    /* "not-equal" when the element differs from the value, else "timed-out"
     * after sleeping the timeout; nothing can wake the caller earlier. */
    kvr_str* kvr_atomics_wait (kvr_bytes* array, double index, double value, double timeout_ms);

    bool kvr_process_is_tty (double fd);
    /* The terminal's width, or -1. */
    double kvr_process_columns (double fd);
    /* Throws a TypeError when standard input is not a terminal. */
    void kvr_process_stdin_set_raw_mode (bool raw);
    void kvr_process_stdin_destroy (void);

    void kvr_note_abandoned_fibers (void* any);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define KVR_HOST_PROCESS_STATIC_ASSERT(c, m) static_assert (c, m)
#else
#define KVR_HOST_PROCESS_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

KVR_HOST_PROCESS_STATIC_ASSERT (offsetof (kvr_console_arg, tag) == 0, "kvr_console_arg.tag");
KVR_HOST_PROCESS_STATIC_ASSERT (offsetof (kvr_console_arg, value) == 8, "kvr_console_arg.value");
KVR_HOST_PROCESS_STATIC_ASSERT (sizeof (kvr_console_arg) == 16, "kvr_console_arg size");

#undef KVR_HOST_PROCESS_STATIC_ASSERT

#endif /* KVR_HOST_PROCESS_H */
