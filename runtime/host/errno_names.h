// Errno names and texts as scripts see them. Scripts see the numbers of the
// table below on every platform; the native value behind each name comes
// from <errno.h>, so a native errno is converted at the system call and
// back again when a script's number reaches one.
#ifndef KVR_HOST_ERRNO_NAMES_H
#define KVR_HOST_ERRNO_NAMES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* Room kvr_errno_name needs for a number outside the table ("E" and the
 * number), the NUL included. */
#define KVR_ERRNO_NAME_BUF 16u

    /* The script's number for a native errno. Numbers outside the table pass
     * unchanged, except that a native number which is also a table number of
     * another name is paired with a native number the table left free, so
     * the mapping stays one to one. */
    int32_t kvr_errno_from_native (int32_t native);
    /* The inverse of kvr_errno_from_native. */
    int32_t kvr_errno_to_native (int32_t code);

    /* The name of a script's errno number ("ENOENT"); outside the table "E"
     * and the number, written into buffer (KVR_ERRNO_NAME_BUF bytes). */
    const char* kvr_errno_name (int32_t code, char* buffer);
    /* The fixed text of a script's errno number; outside the table the
     * platform's text for its native number. */
    const char* kvr_errno_text (int32_t code);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
