// Signal names and numbers as scripts see them, and kill. Script numbers are
// the ones of the tables below (SIGUSR1 is 30); at the system call each one
// is carried to the platform's signal of the same name, and a name the
// platform lacks is refused as an invalid signal.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../core/trap_categories.h"
#include "int32_of.h"
#include "kvr_error.h"
#include "kvr_host_process.h"

namespace
{

// A row pairs a name with the number scripts use, which need not be the platform's number for that
// signal.
struct Signal
{
    const char* name;
    int32_t number;
};

// Searched in this order; the first row with a number names it.
constexpr Signal kByNumber[] = {
    {"SIGHUP", 1},     {"SIGINT", 2},   {"SIGQUIT", 3},   {"SIGILL", 4},   {"SIGTRAP", 5},  {"SIGABRT", 6},
    {"SIGBUS", 10},    {"SIGFPE", 8},   {"SIGKILL", 9},   {"SIGUSR1", 30}, {"SIGSEGV", 11}, {"SIGUSR2", 31},
    {"SIGPIPE", 13},   {"SIGALRM", 14}, {"SIGTERM", 15},  {"SIGCHLD", 20}, {"SIGCONT", 19}, {"SIGSTOP", 17},
    {"SIGTSTP", 18},   {"SIGTTIN", 21}, {"SIGTTOU", 22},  {"SIGURG", 16},  {"SIGXCPU", 24}, {"SIGXFSZ", 25},
    {"SIGVTALRM", 26}, {"SIGPROF", 27}, {"SIGWINCH", 28}, {"SIGSYS", 12},  {"SIGIO", 23},   {"SIGINFO", 29},
};

// Exact, case-sensitive, in this order.
constexpr Signal kByName[] = {
    {"SIGHUP", 1},   {"SIGINT", 2},   {"SIGQUIT", 3},    {"SIGILL", 4},   {"SIGABRT", 6},   {"SIGIOT", 6},
    {"SIGFPE", 8},   {"SIGKILL", 9},  {"SIGSEGV", 11},   {"SIGTERM", 15}, {"SIGWINCH", 28}, {"SIGTRAP", 5},
    {"SIGBUS", 10},  {"SIGUSR1", 30}, {"SIGUSR2", 31},   {"SIGPIPE", 13}, {"SIGALRM", 14},  {"SIGCHLD", 20},
    {"SIGCONT", 19}, {"SIGSTOP", 17}, {"SIGTSTP", 18},   {"SIGTTIN", 21}, {"SIGTTOU", 22},  {"SIGURG", 16},
    {"SIGXCPU", 24}, {"SIGXFSZ", 25}, {"SIGVTALRM", 26}, {"SIGPROF", 27}, {"SIGSYS", 12},   {"SIGIO", 23},
    {"SIGINFO", 29},
};

// A row pairs the same name with the platform's own constant; the name is the link between the two
// numberings.
struct Native
{
    const char* name;
    int signal;
};

// The platform's signal for each name of the tables.
constexpr Native kNative[] = {
    {"SIGHUP", SIGHUP},       {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT},   {"SIGILL", SIGILL},
    {"SIGTRAP", SIGTRAP},     {"SIGABRT", SIGABRT}, {"SIGBUS", SIGBUS},     {"SIGFPE", SIGFPE},
    {"SIGKILL", SIGKILL},     {"SIGUSR1", SIGUSR1}, {"SIGSEGV", SIGSEGV},   {"SIGUSR2", SIGUSR2},
    {"SIGPIPE", SIGPIPE},     {"SIGALRM", SIGALRM}, {"SIGTERM", SIGTERM},   {"SIGCHLD", SIGCHLD},
    {"SIGCONT", SIGCONT},     {"SIGSTOP", SIGSTOP}, {"SIGTSTP", SIGTSTP},   {"SIGTTIN", SIGTTIN},
    {"SIGTTOU", SIGTTOU},     {"SIGURG", SIGURG},   {"SIGXCPU", SIGXCPU},   {"SIGXFSZ", SIGXFSZ},
    {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}, {"SIGWINCH", SIGWINCH}, {"SIGSYS", SIGSYS},
    {"SIGIO", SIGIO},
#ifdef SIGINFO
    {"SIGINFO", SIGINFO},
#endif
};

// The platform's signal for a script number: 0 stays 0 (the existence
// test); -1 when the platform has no such signal.
int native_signal (int32_t number)
{
    // Handled before the lookup because 0 has no row in the tables.
    if (number == 0)
        return 0;
    // Goes from number to name to platform constant. On common Linux machines script number 30
    // becomes SIGUSR1 and then 10, while script number 10 is SIGBUS and becomes 7. Number 29 is
    // SIGINFO, which gives -1 where the platform does not define it.
    const char* name = kvr_signal_name (number);
    if (name != nullptr)
    {
        for (const Native& n : kNative)
            if (std::strcmp (n.name, name) == 0)
                return n.signal;
    }
    return -1;
}

bool pid_valid (double pid)
{
    // NaN fails the comparisons and fractions fail the last test, so what passes fits a 32-bit
    // process id exactly. Negative ids pass too, since kill uses them to address process groups.
    if (pid >= -2147483648.0 && pid <= 2147483647.0 && pid == std::trunc (pid))
        return true;
    char number[KVR_F64_STR_BUF];
    kvr_f64_to_str (pid, number);
    char text[96];
    std::snprintf (text, sizeof text,
                   "The \"pid\" argument must be of type number. Received type number (%s)", number);
    kvr_throw_error_msg (KVR_TYPE_ERROR, text, std::strlen (text));
    return false;
}

// Expects a pid that passed pid_valid. Returns true when the signal was accepted; otherwise an
// error is left pending and the result is false.
bool send (double pid, int32_t number)
{
    const int native = native_signal (number);
    // The starting value lets a signal without a platform counterpart take the same path as a kill
    // that failed with EINVAL.
    int err = EINVAL;
    if (native >= 0)
    {
        if (kill (static_cast<pid_t> (kvr_host::int32_of (pid)), native) == 0)
            return true;
        // Read right after the failed call, before anything else can change errno.
        err = errno;
    }
    // The three named errors carry their name both in the message, such as "kill ESRCH", and as
    // the error code. Another errno appears as a number in the message and gets no code.
    const char* name = err == ESRCH ? "ESRCH" : err == EPERM ? "EPERM" : err == EINVAL ? "EINVAL" : nullptr;
    char text[32];
    if (name != nullptr)
    {
        const int n = std::snprintf (text, sizeof text, "kill %s", name);
        kvr_throw_error_msg_code (KVR_ERROR, text, static_cast<size_t> (n), name);
    }
    else
    {
        const int n = std::snprintf (text, sizeof text, "kill E%d", err);
        kvr_throw_error_msg (KVR_ERROR, text, static_cast<size_t> (n));
    }
    return false;
}

} // namespace

extern "C"
{

    double kvr_signal_from_name (kvr_str* name)
    {
        // The lengths are compared first, so a mere prefix such as "SIG" does not match and memcmp
        // stays within both texts. SIGIOT is an alias here: it gives 6, which kvr_signal_name
        // turns back into SIGABRT.
        for (const Signal& s : kByName)
            if (std::strlen (s.name) == name->len && std::memcmp (s.name, name->bytes, name->len) == 0)
                return s.number;
        return -1.0;
    }

    const char* kvr_signal_name (int32_t number)
    {
        // Returns a constant string that the caller must not free, or null for a number without a
        // row, such as 0 or 7.
        for (const Signal& s : kByNumber)
            if (s.number == number)
                return s.name;
        return nullptr;
    }

    bool kvr_process_kill (double pid, double signal)
    {
        // The pid is checked first and a refusal skips the send, so at most one error is raised.
        return pid_valid (pid) && send (pid, kvr_host::int32_of (signal));
    }

    bool kvr_process_kill_named (kvr_str* signal_name, double pid)
    {
        if (!pid_valid (pid))
            return false;
        const double number = kvr_signal_from_name (signal_name);
        // No row has a negative number, so a negative result can only mean an unknown name.
        if (number < 0.0)
        {
            static constexpr char kPrefix[] = "Unknown signal: ";
            // Leaves out the terminator, giving 16; with "SIGFOO" the message is 22 bytes long. It
            // is built on the heap because the name may have any length, and it is passed by
            // length without a terminator.
            constexpr size_t prefix = sizeof kPrefix - 1;
            const size_t length = prefix + signal_name->len;
            char* text = static_cast<char*> (std::malloc (length));
            if (text == nullptr)
                kvr_trap_oom ();
            std::memcpy (text, kPrefix, prefix);
            std::memcpy (text + prefix, signal_name->bytes, signal_name->len);
            kvr_throw_error_msg (KVR_TYPE_ERROR, text, length);
            // The throw call has returned by now with the error pending, so the buffer is released
            // here before the false result.
            std::free (text);
            return false;
        }
        return send (pid, static_cast<int32_t> (number));
    }

} // extern "C"
