// The host library's cached process facts (argument vector, platform,
// architecture, versions, executable path), released by every library reset,
// and the uptime anchor taken when the image is loaded.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "kvr_abi.h"
#include "kvr_arr.h"
#include "kvr_process.h"
#include "kvr_str.h"

// Each getter fills its global slot on first use and hands the caller a reference of its own,
// while the slot keeps one. The cleanup empties the slots and drops those references, so the next
// getter call builds the value afresh. The uptime anchor stands apart: it is set at image load,
// and the cleanup leaves it alone.
extern "C"
{
    kvr_arr* kvr_argv_arr;
    kvr_str* kvr_platform_str;
    kvr_str* kvr_arch_str;
    kvr_str* kvr_versions_node_str;
    kvr_str* kvr_versions_openssl_str;
    kvr_str* kvr_exec_path_str;
    double kvr_uptime_t0_ms;
}

namespace
{

// A new string starts with a count of 1, which belongs to the slot; the retain makes it 2 on the
// first call. A caller's string therefore outlives the cleanup.
kvr_str* cached (kvr_str*& slot, const char* text)
{
    if (slot == nullptr)
        slot = kvr_str_new (text, std::strlen (text));
    return static_cast<kvr_str*> (kvr_str_retain_v (slot));
}

// The executable's path: the link /proc/self/exe names, resolved; the
// unresolved path when resolution fails, the empty string when both do.
kvr_str* exec_path ()
{
    char raw[4096];
    // readlink writes no terminator, so one byte is held back for it. A failure returns -1, which
    // puts the NUL at index 0.
    const ssize_t n = readlink ("/proc/self/exe", raw, sizeof raw - 1);
    raw[n > 0 ? n : 0] = '\0';
    char* resolved = n > 0 ? realpath (raw, nullptr) : nullptr;
    kvr_str* s = resolved != nullptr ? kvr_str_new (resolved, std::strlen (resolved))
                                     : kvr_str_new (raw, std::strlen (raw));
    // realpath allocated this buffer; free accepts the null of a failed lookup.
    std::free (resolved);
    return s;
}

} // namespace

extern "C"
{

    kvr_arr* kvr_process_argv (void)
    {
        if (kvr_argv_arr == nullptr)
        {
            kvr_argv_arr = kvr_arr_new (KVR_ARR_STRING, 1);
            kvr_arr_push_ref (kvr_argv_arr, kvr_str_new ("kavric", 6));
        }
        return static_cast<kvr_arr*> (kvr_arr_retain_v (kvr_argv_arr));
    }

    kvr_str* kvr_process_platform (void)
    {
        return cached (kvr_platform_str, "darwin");
    }

    kvr_str* kvr_process_arch (void)
    {
        return cached (kvr_arch_str, "arm64");
    }

    kvr_str* kvr_process_versions_node (void)
    {
        return cached (kvr_versions_node_str, "24.0.0");
    }

    kvr_str* kvr_process_versions_openssl (void)
    {
        return cached (kvr_versions_openssl_str, "3.5.5");
    }

    kvr_str* kvr_process_exec_path (void)
    {
        // Tested here rather than through cached, whose text argument would cost a path lookup on
        // every call.
        if (kvr_exec_path_str == nullptr)
            kvr_exec_path_str = exec_path ();
        return static_cast<kvr_str*> (kvr_str_retain_v (kvr_exec_path_str));
    }

    void kvr_lib_session_cleanup (void)
    {
        kvr_arr* argv = kvr_argv_arr;
        kvr_argv_arr = nullptr;
        kvr_arr_release (argv);
        // The pointers are copied before the slots are cleared, so no slot still names a released
        // string. Slots never filled are null, which the release ignores.
        kvr_str* const order[] = {kvr_platform_str, kvr_exec_path_str, kvr_arch_str, kvr_versions_node_str,
                                  kvr_versions_openssl_str};
        kvr_platform_str = nullptr;
        kvr_exec_path_str = nullptr;
        kvr_arch_str = nullptr;
        kvr_versions_node_str = nullptr;
        kvr_versions_openssl_str = nullptr;
        for (kvr_str* s : order)
            kvr_str_release (s);
    }

    __attribute__ ((constructor)) void kvr_uptime_anchor_init (void)
    {
        struct timespec ts;
        if (clock_gettime (CLOCK_MONOTONIC, &ts) == 0)
        {
            // 12 s and 500000000 ns give 12000 + 500 = 12500 ms. If the clock fails, the anchor
            // stays 0.
            kvr_uptime_t0_ms =
                static_cast<double> (ts.tv_sec) * 1000.0 + static_cast<double> (ts.tv_nsec) / 1e6;
        }
    }

} // extern "C"
