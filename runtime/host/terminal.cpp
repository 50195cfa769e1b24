// Terminal queries and raw mode for standard input. The cooked settings are
// saved once, on the first switch to raw mode, so switching back always
// restores what the terminal had before the program touched it.
#include <sys/ioctl.h>
#include <unistd.h>

#include "int32_of.h"
#include "kvr_error.h"
#include "kvr_host_process.h"

// Raw mode is a pair of states switched by kvr_process_stdin_set_raw_mode, and kvr_stdin_cooked
// means something only while kvr_stdin_cooked_saved is nonzero, so the two must be written
// together.
extern "C"
{
    uint8_t kvr_stdin_cooked_saved;
    struct termios kvr_stdin_cooked;
    kvr_stdin_destroy_hook_fn kvr_stdin_destroy_hook;
}

extern "C"
{

    bool kvr_process_is_tty (double fd)
    {
        return isatty (kvr_host::int32_of (fd)) != 0;
    }

    double kvr_process_columns (double fd)
    {
        const int n = kvr_host::int32_of (fd);
        struct winsize ws
        {
        };
        // Gives -1 when there is no terminal or the size query fails, so callers must test for it
        // before using the width.
        if (isatty (n) == 0 || ioctl (n, TIOCGWINSZ, &ws) != 0)
            return -1.0;
        return static_cast<double> (ws.ws_col);
    }

    void kvr_process_stdin_set_raw_mode (bool raw)
    {
        // Tested before the raw flag, so switching raw mode off also throws when standard input is
        // not a terminal.
        if (isatty (STDIN_FILENO) == 0)
        {
            static constexpr char kText[] = "process.stdin.setRawMode is not a function";
            kvr_throw_error_msg (KVR_TYPE_ERROR, kText, sizeof kText - 1);
            return;
        }
        if (!raw)
        {
            if (kvr_stdin_cooked_saved != 0)
                tcsetattr (STDIN_FILENO, TCSADRAIN, &kvr_stdin_cooked);
            return;
        }
        struct termios t;
        if (tcgetattr (STDIN_FILENO, &t) != 0)
            return;
        // A second raw call reads settings that are already raw; saving those would lose the
        // cooked ones.
        if (kvr_stdin_cooked_saved == 0)
        {
            kvr_stdin_cooked = t;
            kvr_stdin_cooked_saved = 1;
        }
        t.c_iflag &= ~static_cast<tcflag_t> (BRKINT | ICRNL | INPCK | ISTRIP | IXON);
        t.c_oflag |= ONLCR;
        t.c_cflag |= CS8;
        // Without ISIG, Ctrl-C arrives as byte 3 instead of raising a signal.
        t.c_lflag &= ~static_cast<tcflag_t> (ECHO | ICANON | IEXTEN | ISIG);
        // A read waits for at least one byte, with no timeout.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr (STDIN_FILENO, TCSADRAIN, &t);
    }

    void kvr_process_stdin_destroy (void)
    {
        const kvr_stdin_destroy_hook_fn hook = kvr_stdin_destroy_hook;
        if (hook != nullptr)
            hook ();
    }

} // extern "C"
