// The process environment. A name or value with a NUL byte inside is refused
// with the invalid-argument error (EINVAL, the call and the name): the C calls
// would read it only up to that byte and so set another variable.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs_errors.h"
#include "kvr_fs.h"
#include "kvr_host_process.h"
#include "system_text.h"

extern "C" char** environ;

extern "C"
{

    kvr_str* kvr_env_get (kvr_str* name)
    {
        if (!kvr_host::fs_path_ok (name, "getenv"))
            return nullptr;
        const char* value = std::getenv (name->bytes);
        return value != nullptr ? kvr_host::system_text (value) : nullptr;
    }

    int kvr_env_set (kvr_str* name, kvr_str* value)
    {
        if (kvr_host::fs_has_nul (value))
        {
            kvr_fs_throw (EINVAL, "setenv", name->bytes);
            return -1;
        }
        if (!kvr_host::fs_path_ok (name, "setenv"))
            return -1;
        return setenv (name->bytes, value->bytes, 1);
    }

    void kvr_env_unset (kvr_str* name)
    {
        if (kvr_host::fs_path_ok (name, "unsetenv"))
            unsetenv (name->bytes);
    }

    kvr_arr* kvr_env_pairs (void)
    {
        kvr_arr* pairs = kvr_arr_new (KVR_ARR_STRING, 0);
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        {
            const char* text = *entry;
            const char* eq = std::strchr (text, '=');
            if (eq == nullptr || eq == text)
                continue; // no value, or no name
            kvr_arr_push_ref (pairs, kvr_host::system_text (text, static_cast<uint64_t> (eq - text)));
            kvr_arr_push_ref (pairs, kvr_host::system_text (eq + 1));
        }
        return pairs;
    }

} // extern "C"
