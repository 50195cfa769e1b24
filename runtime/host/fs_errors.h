// The error form every file-system failure takes, and the argument checks the
// file-system sources share.
#ifndef KVR_HOST_FS_ERRORS_H
#define KVR_HOST_FS_ERRORS_H

#include <cstddef>
#include <cstdint>

#include "kvr_str.h"

namespace kvr_host __attribute__ ((visibility ("hidden")))
{

    // As kvr_fs_throw, for a number as scripts see it.
    void fs_throw_code (int32_t code, const char* syscall, const char* path, const char* dest);

    // "NAME: text, what" for a descriptor call, cut to fit limit bytes.
    void fs_throw_fd (int native_errno, const char* what, size_t limit);

    bool fs_has_nul (const kvr_str* s);

    // A path without NUL bytes. Otherwise EINVAL for the syscall and false.
    bool fs_path_ok (const kvr_str* path, const char* syscall);
    // Both paths without NUL bytes, else EINVAL in the two-path form.
    bool fs_paths_ok (const kvr_str* path, const kvr_str* dest, const char* syscall);

    // A mode, id or similar argument truncated toward zero to its low 32 bits.
    uint32_t fs_truncated_u32 (double value);

} // namespace kvr_host

#endif
