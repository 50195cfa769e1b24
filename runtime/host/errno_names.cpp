// Errno names, texts and the numbers scripts see for them.
#include "errno_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

struct ErrnoRow
{
    const char* name;
    int32_t code;   // the number scripts see
    int32_t native; // the platform's value of the same name
    const char* text;
};

constexpr ErrnoRow kRows[] = {
    {"EPERM", 1, EPERM, "operation not permitted"},
    {"ENOENT", 2, ENOENT, "no such file or directory"},
    {"EIO", 5, EIO, "i/o error"},
    {"EBADF", 9, EBADF, "bad file descriptor"},
    {"ENOMEM", 12, ENOMEM, "not enough memory"},
    {"EACCES", 13, EACCES, "permission denied"},
    {"EBUSY", 16, EBUSY, "resource busy or locked"},
    {"EEXIST", 17, EEXIST, "file already exists"},
    {"EXDEV", 18, EXDEV, "cross-device link not permitted"},
    {"ENOTDIR", 20, ENOTDIR, "not a directory"},
    {"EISDIR", 21, EISDIR, "illegal operation on a directory"},
    {"EINVAL", 22, EINVAL, "invalid argument"},
    {"EFBIG", 27, EFBIG, "file too large"},
    {"ENOSPC", 28, ENOSPC, "no space left on device"},
    {"ESPIPE", 29, ESPIPE, "invalid seek"},
    {"EROFS", 30, EROFS, "read-only file system"},
    {"EPIPE", 32, EPIPE, "broken pipe"},
    {"EAGAIN", 35, EAGAIN, "resource temporarily unavailable"},
    {"ENAMETOOLONG", 63, ENAMETOOLONG, "name too long"},
    {"ENOTEMPTY", 66, ENOTEMPTY, "directory not empty"},
};

const ErrnoRow* row_by_code (int32_t code)
{
    for (const ErrnoRow& row : kRows)
        if (row.code == code)
            return &row;
    return nullptr;
}

const ErrnoRow* row_by_native (int32_t native)
{
    for (const ErrnoRow& row : kRows)
        if (row.native == native)
            return &row;
    return nullptr;
}

// Codes that are no row's native value, and natives that are no row's code.
// Pairing the k-th of one kind with the k-th of the other, in table order,
// keeps the conversion a permutation of the integers.
bool code_unshared (const ErrnoRow& row)
{
    return row_by_native (row.code) == nullptr;
}

bool native_unshared (const ErrnoRow& row)
{
    return row_by_code (row.native) == nullptr;
}

using Field = int32_t ErrnoRow::*;

// The place of value among the rows that pass, or -1.
int place_among (bool (*passes) (const ErrnoRow&), Field field, int32_t value)
{
    int k = 0;
    for (const ErrnoRow& row : kRows)
    {
        if (passes (row))
        {
            if (row.*field == value)
                return k;
            ++k;
        }
    }
    return -1;
}

int32_t value_at (bool (*passes) (const ErrnoRow&), Field field, int k)
{
    for (const ErrnoRow& row : kRows)
        if (passes (row) && k-- == 0)
            return row.*field;
    return -1;
}

} // namespace

extern "C"
{

    int32_t kvr_errno_from_native (int32_t native)
    {
        if (const ErrnoRow* row = row_by_native (native))
            return row->code;
        // A native number that is some other name's code takes the code slot
        // the table's own natives left free.
        const int k = place_among (code_unshared, &ErrnoRow::code, native);
        return k < 0 ? native : value_at (native_unshared, &ErrnoRow::native, k);
    }

    int32_t kvr_errno_to_native (int32_t code)
    {
        if (const ErrnoRow* row = row_by_code (code))
            return row->native;
        const int k = place_among (native_unshared, &ErrnoRow::native, code);
        return k < 0 ? code : value_at (code_unshared, &ErrnoRow::code, k);
    }

    const char* kvr_errno_name (int32_t code, char* buffer)
    {
        if (const ErrnoRow* row = row_by_code (code))
            return row->name;
        std::snprintf (buffer, KVR_ERRNO_NAME_BUF, "E%d", static_cast<int> (code));
        return buffer;
    }

    const char* kvr_errno_text (int32_t code)
    {
        if (const ErrnoRow* row = row_by_code (code))
            return row->text;
        return std::strerror (kvr_errno_to_native (code));
    }

} // extern "C"
