// The entry type of a directory listing.
#ifndef KVR_HOST_FS_LISTING_H
#define KVR_HOST_FS_LISTING_H

#include <cstdint>

namespace kvr_host __attribute__ ((visibility ("hidden")))
{

    // The type code for an entry's d_type; a d_type the file system left
    // unknown is found by lstat of dir/name (0 when that fails).
    uint8_t fs_entry_type (unsigned char d_type, const char* dir, const char* name);

} // namespace kvr_host

#endif
