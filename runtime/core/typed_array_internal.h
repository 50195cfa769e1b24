// Pieces of the typed-array implementation that DataView shares.
#ifndef KVR_CORE_TYPED_ARRAY_INTERNAL_H
#define KVR_CORE_TYPED_ARRAY_INTERNAL_H

#include <cstdint>

#include "kvr_bytes.h"

// Hidden: shared between the runtime's own sources only.
namespace kvr_detail __attribute__ ((visibility ("hidden")))
{

    // A zero-filled owner of max(length, 1) elements (allocation failure traps).
    kvr_bytes* bytes_owner (uint32_t kind, uint64_t length);
    // A view into root's storage, holding a new reference to root.
    kvr_bytes* bytes_view (kvr_bytes * root, uint32_t kind, void* data, uint64_t length);
    // An element read as a double, and the typed-array store conversion.
    double load_elem (uint32_t kind, const void* p);
    void store_elem (uint32_t kind, void* p, double value);
    // Throws a RangeError whose message is prefix, the value's number text and
    // suffix (together well under 160 bytes).
    void throw_range (const char* prefix, double value, const char* suffix);

} // namespace kvr_detail

#endif
