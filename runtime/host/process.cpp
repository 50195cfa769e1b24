// Process ids, the working directory, exit with the embedding host's hook,
// and the file-creation mask.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "fs_errors.h"
#include "int32_of.h"
#include "kvr_abi.h"
#include "kvr_fs.h"
#include "kvr_host_process.h"
#include "system_text.h"

// Wraps the process calls of the platform for callers that pass numbers as doubles, and keeps two
// pieces of shared state for exit: the hook to run and a flag that stays set once exit has begun.
extern "C"
{
    kvr_process_exit_hook_fn kvr_process_exit_hook;
    uint8_t kvr_process_in_exit;
}

extern "C"
{

    double kvr_process_pid (void)
    {
        return static_cast<double> (getpid ());
    }

    double kvr_process_getuid (void)
    {
        return static_cast<double> (getuid ());
    }

    double kvr_process_getgid (void)
    {
        return static_cast<double> (getgid ());
    }

    kvr_str* kvr_process_cwd (void)
    {
        char path[4096];
        // A path that does not fit in 4096 bytes with its terminator fails here too.
        if (getcwd (path, sizeof path) == nullptr)
            kvr_trap ("kavric: process.cwd() failed\n");
        return kvr_host::system_text (path);
    }

    void kvr_process_chdir (kvr_str* path)
    {
        // A path refused by the check never reaches the system call.
        if (kvr_host::fs_path_ok (path, "chdir") && chdir (path->bytes) != 0)
            kvr_fs_throw (errno, "chdir", path->bytes);
    }

    void kvr_process_exit (double code)
    {
        // Set before the hook runs, so that code called from the hook already sees
        // kvr_process_exiting as true.
        kvr_process_in_exit = 1;
        const kvr_process_exit_hook_fn hook = kvr_process_exit_hook;
        if (hook != nullptr)
            hook (code);
        // Comes after the hook, which may still print; _Exit runs no atexit handlers and would
        // drop buffered output.
        std::fflush (stdout);
        std::_Exit (kvr_host::int32_of (code));
    }

    bool kvr_process_exiting (void)
    {
        return kvr_process_in_exit != 0;
    }

    double kvr_process_umask (double mask)
    {
        // A negative mask only asks. The system call can read the mask just by replacing it, so it
        // is set to 0 and put back at once. Otherwise the new mask is set and the old one
        // returned; 18 is octal 022.
        if (mask < 0.0)
        {
            const mode_t current = umask (0);
            umask (current);
            return static_cast<double> (current);
        }
        return static_cast<double> (umask (static_cast<mode_t> (kvr_f64_trunc_i64 (mask))));
    }

    void kvr_note_abandoned_fibers (void* any)
    {
        (void)any;
    }

} // extern "C"
