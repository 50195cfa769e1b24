// The operating-system facts: home directory, the current user, the kernel's
// name and release, total memory and the temporary directory.
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "kvr_abi.h"
#include "kvr_os.h"
#include "system_text.h"

namespace
{

// The password database entry of the real user, with its text in buffer;
// traps with the message when there is none or it lacks a name or directory.
struct passwd user_entry (char (&buffer)[8192], const char* failure, bool need_name)
{
    // The strings of the returned entry point into buffer, so the caller's buffer has to outlive
    // their use. An entry whose text needs more than 8192 bytes makes getpwuid_r fail and ends in
    // the trap as well.
    struct passwd entry
    {
    };
    struct passwd* found = nullptr;
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null, so
    // both are tested.
    if (getpwuid_r (getuid (), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
        entry.pw_dir == nullptr || (need_name && entry.pw_name == nullptr))
        kvr_trap (failure);
    return entry;
}

// An empty variable counts as unset, which lets the callers fall through to their next source.
const char* set_env (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

struct utsname uname_or_trap (const char* failure)
{
    struct utsname u
    {
    };
    if (uname (&u) != 0)
        kvr_trap (failure);
    return u;
}

} // namespace

extern "C"
{

    kvr_str* kvr_os_homedir (void)
    {
        // HOME is taken as it stands, even when it differs from the password database.
        if (const char* home = set_env ("HOME"))
            return kvr_host::system_text (home);
        char buffer[8192];
        return kvr_host::system_text (user_entry (buffer, "kavric: os.homedir() failed\n", false).pw_dir);
    }

    kvr_str* kvr_os_user_name (void)
    {
        char buffer[8192];
        return kvr_host::system_text (user_entry (buffer, "kavric: os.userInfo() failed\n", true).pw_name);
    }

    kvr_str* kvr_os_user_shell (void)
    {
        char buffer[8192];
        const char* shell = user_entry (buffer, "kavric: os.userInfo() failed\n", true).pw_shell;
        // A missing shell becomes an empty text, whereas a missing name or directory has already
        // trapped.
        return kvr_host::system_text (shell != nullptr ? shell : "");
    }

    kvr_str* kvr_os_user_homedir (void)
    {
        char buffer[8192];
        return kvr_host::system_text (user_entry (buffer, "kavric: os.userInfo() failed\n", true).pw_dir);
    }

    kvr_str* kvr_os_release (void)
    {
        return kvr_host::system_text (uname_or_trap ("kavric: os.release() failed\n").release);
    }

    kvr_str* kvr_os_type (void)
    {
        return kvr_host::system_text (uname_or_trap ("kavric: os.type() failed\n").sysname);
    }

    double kvr_os_totalmem (void)
    {
        const long pages = sysconf (_SC_PHYS_PAGES);
        const long size = sysconf (_SC_PAGESIZE);
        // sysconf gives -1 for a value it cannot tell, which reads as 0 here. Multiplying as
        // doubles keeps the product out of the range of long: 4194304 pages of 4096 bytes give
        // 17179869184.
        return pages > 0 && size > 0 ? static_cast<double> (pages) * static_cast<double> (size) : 0.0;
    }

    kvr_str* kvr_os_tmpdir (void)
    {
        // The first non-empty one of TMPDIR, TMP and TEMP wins.
        const char* dir = set_env ("TMPDIR");
        if (dir == nullptr)
            dir = set_env ("TMP");
        if (dir == nullptr)
            dir = set_env ("TEMP");
        if (dir == nullptr)
            dir = "/tmp";
        // One trailing slash is dropped by shortening the length, so "/var/tmp/" goes from 9 bytes
        // to 8; the root "/" keeps its only character.
        size_t n = std::strlen (dir);
        if (n > 1 && dir[n - 1] == '/')
            --n;
        return kvr_host::system_text (dir, n);
    }

} // extern "C"
