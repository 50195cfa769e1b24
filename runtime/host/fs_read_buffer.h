// The growing buffer behind whole-file and whole-descriptor reads: 4096 bytes
// at first, doubled whenever less than 2048 bytes of room remain.
#ifndef KVR_HOST_FS_READ_BUFFER_H
#define KVR_HOST_FS_READ_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kvr_host __attribute__ ((visibility ("hidden")))
{

    struct ReadBuffer
    {
        uint8_t* bytes = nullptr;
        size_t capacity = 0;
        size_t used = 0;

        // Room for the next read; false when memory is exhausted.
        bool reserve ()
        {
            if (bytes != nullptr && capacity - used >= 2048)
                return true;
            const size_t grown = bytes == nullptr ? 4096 : capacity * 2;
            auto* moved = static_cast<uint8_t*> (std::realloc (bytes, grown));
            if (moved == nullptr)
                return false;
            bytes = moved;
            capacity = grown;
            return true;
        }

        uint8_t* room () const { return bytes + used; }
        size_t room_size () const { return capacity - used; }
        void release ()
        {
            std::free (bytes);
            bytes = nullptr;
        }
    };

} // namespace kvr_host

#endif
