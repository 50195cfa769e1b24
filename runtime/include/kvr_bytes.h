/*
 * Typed arrays, byte buffers and DataView share one value type, kvr_bytes:
 * fixed-length vectors of machine numbers. An owner (root == NULL) holds its
 * own zero-filled block of max(len, 1) elements, so data is never null; a
 * view (a subarray or a DataView) points into its root's block and holds one
 * reference to that root, which is always an owner. Typed arrays are never
 * cycle-collected.
 *
 * Out-of-range element indices are fatal traps; invalid lengths and offsets
 * are script RangeErrors (null or 0 comes back with the exception pending).
 * Valid C11 and C++20.
 */
#ifndef KVR_BYTES_H
#define KVR_BYTES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvr_str.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* Element kinds; a DataView is kind u8 with its length in bytes. */
    typedef enum kvr_bytes_kind
    {
        KVR_BYTES_U8 = 0,
        KVR_BYTES_U32 = 1,
        KVR_BYTES_F32 = 2,
        KVR_BYTES_I32 = 3,
        KVR_BYTES_F64 = 4
    } kvr_bytes_kind;

    /* An owner (root == NULL) holds a zero-filled block of max(len, 1)
     * elements; a view points into its root's block and holds one reference to
     * that root, which is always an owner. rc == -1 marks an immortal. */
    typedef struct kvr_bytes
    {
        int64_t rc;
        uint64_t len;
        uint32_t kind;
        void* data;
        struct kvr_bytes* root;
    } kvr_bytes;

    /* DataView element types; every type above 9 reads as 0 over 8 bytes. */
    typedef enum kvr_dataview_type
    {
        KVR_DV_U8 = 0,
        KVR_DV_I8 = 1,
        KVR_DV_U16 = 2,
        KVR_DV_I16 = 3,
        KVR_DV_U32 = 4,
        KVR_DV_I32 = 5,
        KVR_DV_F32 = 6,
        KVR_DV_F64 = 7,
        KVR_DV_U64 = 8,
        KVR_DV_I64 = 9
    } kvr_dataview_type;

/* Lengths and offsets above this are refused. */
#define KVR_BYTES_MAX_LEN 9007199254740991.0

    /* 1 for u8, 8 for f64, 4 for every other kind value. */
    uint64_t kvr_bytes_elem_size (uint32_t kind);

    /* Construction, copies, release. */
    /* A zero-filled owner; a length (NaN: 0, else truncated) below 0 or above
     * 2^53 - 1 throws a RangeError and gives null. */
    kvr_bytes* kvr_bytes_new (uint32_t kind, double length);
    /* A u8 copy of host bytes; a NULL pointer with a non-zero length traps. */
    kvr_bytes* kvr_bytes_from_data (const uint8_t* bytes, uint64_t length);
    /* A new owner with the same kind and elements. */
    kvr_bytes* kvr_bytes_copy (kvr_bytes* a);
    /* Same kind and length required, else a trap. */
    void kvr_bytes_copy_contents (kvr_bytes* dst, kvr_bytes* src);
    void kvr_bytes_release (kvr_bytes* a);
    void kvr_bytes_release_v (void* a);
    void* kvr_bytes_retain_v (void* a);
    double kvr_bytes_len (kvr_bytes* a);
    double kvr_bytes_byte_len (kvr_bytes* a);
    /* A view's distance in bytes from its root's data; 0 for an owner. */
    double kvr_bytes_byte_offset (kvr_bytes* a);
    bool kvr_bytes_same_buffer (kvr_bytes* a, kvr_bytes* b);

    /* Element access: an integral index with 0 <= index < length, else a trap.
     * set converts as a typed-array store and returns a (no new reference). */
    double kvr_bytes_get (kvr_bytes* a, double index);
    kvr_bytes* kvr_bytes_set (kvr_bytes* a, double index, double value);

    /* Ranges: NaN is 0, values are truncated, a negative one counts from the
     * end, then both are clamped to 0..length. */
    kvr_bytes* kvr_bytes_slice (kvr_bytes* a, double start, double end);
    /* A view sharing a's storage, holding a reference to a's root. */
    kvr_bytes* kvr_bytes_subarray (kvr_bytes* a, double start, double end);
    /* Returns a with a new reference. */
    kvr_bytes* kvr_bytes_fill_elem (kvr_bytes* a, double value, double start, double end);
    /* Copies source into target from offset (overlap allowed); a source of
     * another kind is converted element by element. An offset that does not
     * fit throws a RangeError. */
    void kvr_bytes_set_from (kvr_bytes* target, kvr_bytes* source, double offset);
    /* Lossy UTF-8 decoding (each maximal invalid subpart becomes U+FFFD). */
    kvr_str* kvr_str_from_utf8_lossy (const uint8_t* bytes, uint64_t length);

    /* DataView: a u8 view, length in bytes, over the buffer's root from offset.
     * Without has_length it runs to the root's end. Errors: RangeError, null. */
    kvr_bytes* kvr_dataview_new (kvr_bytes* buffer, bool has_length, double offset, double length);
    /* Bytes are assembled least significant first when little_endian is
     * non-zero. An access past the view throws a RangeError and gives 0. */
    double kvr_dataview_get (kvr_bytes* view, uint32_t type, int little_endian, double offset);
    void kvr_dataview_set (kvr_bytes* view, uint32_t type, int little_endian, double offset, double value);

    /* UTF-8 to a string in the manner of the WHATWG decoder: every maximal
     * invalid subpart becomes one U+FFFD. A NULL pointer with a non-zero
     * length traps. */
    kvr_str* kvr_bytes_decode_utf8 (const uint8_t* bytes, uint64_t length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define KVR_BYTES_STATIC_ASSERT(c, m) static_assert (c, m)
#else
#define KVR_BYTES_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

KVR_BYTES_STATIC_ASSERT (offsetof (kvr_bytes, rc) == 0, "kvr_bytes.rc");
KVR_BYTES_STATIC_ASSERT (offsetof (kvr_bytes, len) == 8, "kvr_bytes.len");
KVR_BYTES_STATIC_ASSERT (offsetof (kvr_bytes, kind) == 16, "kvr_bytes.kind");
KVR_BYTES_STATIC_ASSERT (offsetof (kvr_bytes, data) == 24, "kvr_bytes.data");
KVR_BYTES_STATIC_ASSERT (offsetof (kvr_bytes, root) == 32, "kvr_bytes.root");
KVR_BYTES_STATIC_ASSERT (sizeof (kvr_bytes) == 40, "kvr_bytes size");

#undef KVR_BYTES_STATIC_ASSERT

#endif /* KVR_BYTES_H */
