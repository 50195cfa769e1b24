// The file-system error form: the errno name as the code and
// "NAME: text, syscall 'path'" as the message, sized so no path is cut.
#include "fs_errors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../core/text_cut.h"
#include "../core/trap_categories.h"
#include "errno_names.h"
#include "kvr_error.h"
#include "kvr_fs.h"

namespace
{

// Appends the pieces to a buffer sized for all of them.
void throw_pieces (const char* code, const char* const* pieces, size_t count)
{
    // Lengths are measured in a first pass and the bytes copied in a second, so a message of any
    // length fits one exact allocation.
    size_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += std::strlen (pieces[i]);
    char* text = static_cast<char*> (std::malloc (total + 1));
    if (text == nullptr)
        kvr_trap_oom ();
    size_t at = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const size_t n = std::strlen (pieces[i]);
        std::memcpy (text + at, pieces[i], n);
        at += n;
    }
    // The length is passed along, so no terminating NUL is written. The call returns with the
    // error raised, which lets the buffer be freed here and means that callers must return by
    // themselves afterwards.
    kvr_throw_error_msg_code (KVR_ERROR, text, at, code);
    std::free (text);
}

} // namespace

namespace kvr_host
{

void fs_throw_code (int32_t code, const char* syscall, const char* path, const char* dest)
{
    // Scratch space for kvr_errno_name. It has to outlive the throw, since name may point into it.
    char other[KVR_ERRNO_NAME_BUF];
    const char* name = kvr_errno_name (code, other);
    const char* pieces[] = {name, ": ", kvr_errno_text (code), ", ", syscall, " '", path, "' -> '",
                            dest, "'"};
    // Without a destination the arrow piece turns into the closing quote and only 8 pieces are
    // passed, so the null dest at index 8 is not measured. Syscall "open" with path "a" ends in
    // "open 'a'"; "rename" with "a" and "b" ends in "rename 'a' -> 'b'".
    if (dest == nullptr)
    {
        pieces[7] = "'";
        throw_pieces (name, pieces, 8);
        return;
    }
    throw_pieces (name, pieces, 10);
}

void fs_throw_fd (int native_errno, const char* what, size_t limit)
{
    const int32_t code = kvr_errno_from_native (native_errno);
    char other[KVR_ERRNO_NAME_BUF];
    const char* name = kvr_errno_name (code, other);
    const char* pieces[] = {name, ": ", kvr_errno_text (code), ", ", what};
    char text[256];
    size_t at = 0;
    // The copy stops at 255 bytes however long what is; the length passed on is then cut against
    // limit - 1.
    for (const char* piece : pieces)
        for (const char* p = piece; *p != '\0' && at + 1 < sizeof text; ++p)
            text[at++] = *p;
    kvr_throw_error_msg_code (KVR_ERROR, text, kvr_utf8_cut (text, at, limit - 1), name);
}

bool fs_has_nul (const kvr_str* s)
{
    // Searches the full stored length, because strlen would stop at the very byte being looked
    // for.
    return std::memchr (s->bytes, '\0', s->len) != nullptr;
}

bool fs_path_ok (const kvr_str* path, const char* syscall)
{
    if (!fs_has_nul (path))
        return true;
    fs_throw_code (kvr_errno_from_native (EINVAL), syscall, path->bytes, nullptr);
    return false;
}

bool fs_paths_ok (const kvr_str* path, const kvr_str* dest, const char* syscall)
{
    if (!fs_has_nul (path) && !fs_has_nul (dest))
        return true;
    fs_throw_code (kvr_errno_from_native (EINVAL), syscall, path->bytes, dest->bytes);
    return false;
}

uint32_t fs_truncated_u32 (double value)
{
    // The signed step keeps negative input defined: -1 becomes 4294967295, and 420.9 becomes 420.
    return static_cast<uint32_t> (static_cast<uint64_t> (kvr_f64_trunc_i64 (value)));
}

} // namespace kvr_host

extern "C"
{

    void kvr_fs_throw (int native_errno, const char* syscall, const char* path)
    {
        kvr_host::fs_throw_code (kvr_errno_from_native (native_errno), syscall, path, nullptr);
    }

    void kvr_fs_throw2 (int native_errno, const char* syscall, const char* path, const char* dest)
    {
        kvr_host::fs_throw_code (kvr_errno_from_native (native_errno), syscall, path, dest);
    }

} // extern "C"
