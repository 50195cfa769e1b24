// Typed arrays: owners with their own zero-filled storage and views that
// share an owner's storage (subarray), element access with the typed-array
// store conversion, range copies, fill and set.
//
// A view holds one reference to its root and never frees data, so the root
// outlives every view; a view of a view takes the source's root, so roots
// are always owners.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "array_internal.h"
#include "kvr_abi.h"
#include "kvr_bytes.h"
#include "kvr_error.h"
#include "trap_categories.h"
#include "typed_array_internal.h"

namespace
{

using kvr_detail::index_in;
using kvr_detail::range_count;
using kvr_detail::range_pos;

uint8_t* bytes_of (kvr_bytes* a)
{
    return static_cast<uint8_t*> (a->data);
}

// One hop is enough because a root is itself an owner. An owner stands for itself, so results can
// be compared directly or handed to bytes_view.
kvr_bytes* root_of (kvr_bytes* a)
{
    return a->root != nullptr ? a->root : a;
}

} // namespace

namespace kvr_detail
{

// Gives back an owner with a count of 1, which the caller must release. Failure ends in a trap, so
// callers use the result without a null check.
kvr_bytes* bytes_owner (uint32_t kind, uint64_t length)
{
    const uint64_t size = kvr_bytes_elem_size (kind);
    // calloc may return null for a zero-sized request, which would look like exhausted memory
    // below. An empty array therefore still gets storage for one element, while len stays 0.
    const uint64_t count = length > 0 ? length : 1;
    if (count > SIZE_MAX / size)
        kvr_trap_oom ();
    auto* a = static_cast<kvr_bytes*> (std::malloc (sizeof (kvr_bytes)));
    if (a == nullptr)
        kvr_trap_oom ();
    void* data = std::calloc (count, size);
    if (data == nullptr)
    {
        std::free (a);
        kvr_trap_oom ();
    }
    a->rc = 1;
    a->len = length;
    a->kind = kind;
    a->data = data;
    a->root = nullptr;
    return a;
}

// The caller computes data, which must point into root's storage with room for length elements of
// this kind; nothing is checked here. The view starts with its own count of 1, separate from the
// reference it takes on root.
kvr_bytes* bytes_view (kvr_bytes* root, uint32_t kind, void* data, uint64_t length)
{
    auto* v = static_cast<kvr_bytes*> (std::malloc (sizeof (kvr_bytes)));
    if (v == nullptr)
        kvr_trap_oom ();
    v->rc = 1;
    v->len = length;
    v->kind = kind;
    v->data = data;
    v->root = static_cast<kvr_bytes*> (kvr_bytes_retain_v (root));
    return v;
}

// The wider kinds go through memcpy, so p need not be aligned for them. The kind decides how the
// same bytes read: four 0xFF bytes give -1 as i32 but 4294967295 as u32.
double load_elem (uint32_t kind, const void* p)
{
    switch (kind)
    {
    case KVR_BYTES_U8:
        return *static_cast<const uint8_t*> (p);
    case KVR_BYTES_I32:
    {
        int32_t v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    case KVR_BYTES_F32:
    {
        float v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    case KVR_BYTES_F64:
    {
        double v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    default:
    { // u32, and the 4-byte width of any other kind value
        uint32_t v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    }
}

void store_elem (uint32_t kind, void* p, double value)
{
    switch (kind)
    {
    // Wraps instead of clamping: 300 is 0x12C, so 0x2C, or 44, is stored.
    case KVR_BYTES_U8:
        *static_cast<uint8_t*> (p) = static_cast<uint8_t> (kvr_to_uint32 (value) & 0xFFu);
        break;
    case KVR_BYTES_F32:
    {
        const auto v = static_cast<float> (value);
        std::memcpy (p, &v, sizeof v);
        break;
    }
    case KVR_BYTES_F64:
        std::memcpy (p, &value, sizeof value);
        break;
    default:
    { // u32 and i32 store the same 32-bit pattern
        const uint32_t v = kvr_to_uint32 (value);
        std::memcpy (p, &v, sizeof v);
        break;
    }
    }
}

// The message is assembled without a terminating NUL, so its length has to be passed along
// explicitly.
void throw_range (const char* prefix, double value, const char* suffix)
{
    char text[32];
    const size_t n = kvr_f64_to_str (value, text);
    char message[160];
    const size_t a = std::strlen (prefix);
    const size_t c = std::strlen (suffix);
    std::memcpy (message, prefix, a);
    std::memcpy (message + a, text, n);
    std::memcpy (message + a + n, suffix, c);
    kvr_throw_error_msg (KVR_RANGE_ERROR, message, a + n + c);
}

} // namespace kvr_detail

extern "C"
{

    // Any kind other than u8 and f64 counts as 4 bytes wide, matching the default branches of
    // load_elem and store_elem. A new kind of another width must be added in all three places.
    uint64_t kvr_bytes_elem_size (uint32_t kind)
    {
        return kind == KVR_BYTES_U8 ? 1 : kind == KVR_BYTES_F64 ? 8 : 4;
    }

    kvr_bytes* kvr_bytes_new (uint32_t kind, double length)
    {
        // NaN becomes 0, and truncating before the range check lets -0.5 through as an empty
        // array, whereas -1.5 is refused and reported as -1.
        const double t = std::isnan (length) ? 0.0 : std::trunc (length);
        if (t < 0.0 || t > KVR_BYTES_MAX_LEN)
        {
            kvr_detail::throw_range ("Invalid typed array length: ", t, "");
            return nullptr;
        }
        return kvr_detail::bytes_owner (kind, static_cast<uint64_t> (kvr_f64_trunc_i64 (t)));
    }

    // A null pointer is accepted only with length 0, which gives an empty array. The bytes are
    // copied, so the result doesn't depend on the caller's buffer afterwards.
    kvr_bytes* kvr_bytes_from_data (const uint8_t* bytes, uint64_t length)
    {
        if (bytes == nullptr && length != 0)
            kvr_trap ("kavric: native callback passed a NULL span with nonzero length\n");
        kvr_bytes* a = kvr_detail::bytes_owner (KVR_BYTES_U8, length);
        if (length != 0)
            std::memcpy (a->data, bytes, length);
        return a;
    }

    // Copying a view gives an independent owner holding just the view's elements, not the whole
    // storage of its root.
    kvr_bytes* kvr_bytes_copy (kvr_bytes* src)
    {
        kvr_bytes* a = kvr_detail::bytes_owner (src->kind, src->len);
        std::memcpy (a->data, src->data, src->len * kvr_bytes_elem_size (src->kind));
        return a;
    }

    void kvr_bytes_copy_contents (kvr_bytes* dst, kvr_bytes* src)
    {
        if (dst->kind != src->kind || dst->len != src->len)
            kvr_trap ("kavric: typed array snapshot shape changed\n");
        // Both arrays may be views of one storage and overlap, which memcpy doesn't allow.
        std::memmove (dst->data, src->data, src->len * kvr_bytes_elem_size (src->kind));
    }

    void kvr_bytes_release (kvr_bytes* a)
    {
        if (a == nullptr || a->rc == KVR_RC_IMMORTAL)
            return;
        a->rc -= 1;
        if (a->rc > 0)
            return;
        // A view gives up its reference on the root, which frees the storage if that was the last
        // one. The recursion goes no deeper than one level, since a root has no root of its own.
        if (a->root != nullptr)
            kvr_bytes_release (a->root);
        else
            std::free (a->data);
        std::free (a);
    }

    void kvr_bytes_release_v (void* a)
    {
        kvr_bytes_release (static_cast<kvr_bytes*> (a));
    }

    // Skips null and immortal objects just as kvr_bytes_release does, so paired calls stay
    // balanced for them too.
    void* kvr_bytes_retain_v (void* p)
    {
        auto* a = static_cast<kvr_bytes*> (p);
        if (a != nullptr && a->rc != KVR_RC_IMMORTAL)
            a->rc += 1;
        return p;
    }

    double kvr_bytes_len (kvr_bytes* a)
    {
        return static_cast<double> (a->len);
    }

    double kvr_bytes_byte_len (kvr_bytes* a)
    {
        return static_cast<double> (a->len * kvr_bytes_elem_size (a->kind));
    }

    // Measured in bytes from the start of the root's storage, even for a view made from another
    // view.
    double kvr_bytes_byte_offset (kvr_bytes* a)
    {
        if (a->root == nullptr)
            return 0.0;
        return static_cast<double> (bytes_of (a) - bytes_of (a->root));
    }

    bool kvr_bytes_same_buffer (kvr_bytes* a, kvr_bytes* b)
    {
        return root_of (a) == root_of (b);
    }

    double kvr_bytes_get (kvr_bytes* a, double index)
    {
        const uint64_t i = kvr_detail::element_index ("typed array", index, a->len);
        return kvr_detail::load_elem (a->kind, bytes_of (a) + i * kvr_bytes_elem_size (a->kind));
    }

    // Returns a without adding a reference, unlike kvr_bytes_fill_elem, whose result is retained.
    kvr_bytes* kvr_bytes_set (kvr_bytes* a, double index, double value)
    {
        const uint64_t i = kvr_detail::element_index ("typed array", index, a->len);
        kvr_detail::store_elem (a->kind, bytes_of (a) + i * kvr_bytes_elem_size (a->kind), value);
        return a;
    }

    kvr_bytes* kvr_bytes_slice (kvr_bytes* a, double start, double end)
    {
        const uint64_t s = range_pos (start, a->len);
        const uint64_t n = range_count (s, range_pos (end, a->len));
        const uint64_t size = kvr_bytes_elem_size (a->kind);
        kvr_bytes* copy = kvr_detail::bytes_owner (a->kind, n);
        if (n != 0)
            std::memcpy (copy->data, bytes_of (a) + s * size, n * size);
        return copy;
    }

    // The start is counted from a's own data, while the reference goes to the root. For an i32
    // owner of 10 elements, taking 2 to 8 and then 1 to 3 of that view gives 2 elements at byte
    // offset 12. Writes through any of the three show in the others where they overlap.
    kvr_bytes* kvr_bytes_subarray (kvr_bytes* a, double start, double end)
    {
        const uint64_t s = range_pos (start, a->len);
        const uint64_t n = range_count (s, range_pos (end, a->len));
        return kvr_detail::bytes_view (root_of (a), a->kind, bytes_of (a) + s * kvr_bytes_elem_size (a->kind),
                                       n);
    }

    // When the end position isn't past the start, nothing is written. The returned array carries a
    // new reference that the caller must release.
    kvr_bytes* kvr_bytes_fill_elem (kvr_bytes* a, double value, double start, double end)
    {
        const uint64_t s = range_pos (start, a->len);
        const uint64_t e = range_pos (end, a->len);
        const uint64_t size = kvr_bytes_elem_size (a->kind);
        for (uint64_t i = s; i < e; ++i)
            kvr_detail::store_elem (a->kind, bytes_of (a) + i * size, value);
        return static_cast<kvr_bytes*> (kvr_bytes_retain_v (a));
    }

    void kvr_bytes_set_from (kvr_bytes* target, kvr_bytes* source, double offset)
    {
        const int64_t off = kvr_f64_trunc_i64 (offset); // NaN gives 0
        const uint64_t n = source->len;
        // Testing n against target->len first keeps the subtraction from wrapping below zero. With
        // a target of 10 and a source of 4, offset 6 is accepted and 7 is refused. The test comes
        // before any write, so a refused call leaves the target unchanged.
        if (off < 0 || n > target->len || static_cast<uint64_t> (off) > target->len - n)
        {
            kvr_throw_error_msg (KVR_RANGE_ERROR, "offset is out of bounds", 23);
            return;
        }
        const uint64_t tsize = kvr_bytes_elem_size (target->kind);
        uint8_t* to = bytes_of (target) + static_cast<uint64_t> (off) * tsize;
        if (source->kind == target->kind)
        {
            // Equal kinds need no conversion, so bytes move as they are, and memmove copes with a
            // source overlapping the target.
            std::memmove (to, source->data, n * tsize);
            return;
        }
        // Another kind: each element converted as a store of its value. Storage
        // shared with the target is read from a snapshot, since with two element
        // widths an in-place walk can overwrite source elements before it reads
        // them.
        kvr_bytes* snapshot = kvr_bytes_same_buffer (target, source) ? kvr_bytes_copy (source) : nullptr;
        kvr_bytes* from = snapshot != nullptr ? snapshot : source;
        const uint64_t ssize = kvr_bytes_elem_size (from->kind);
        // Were a u8 source to start at the same byte as an i32 target, storing element 0 would
        // overwrite source elements 0 to 3. The snapshot holds the source's elements from index 0,
        // so the same indexing serves both cases.
        for (uint64_t i = 0; i < n; ++i)
        {
            kvr_detail::store_elem (target->kind, to + i * tsize,
                                    kvr_detail::load_elem (from->kind, bytes_of (from) + i * ssize));
        }
        // Frees the temporary copy; without one this is a null release, which does nothing.
        kvr_bytes_release (snapshot);
    }

    kvr_str* kvr_str_from_utf8_lossy (const uint8_t* bytes, uint64_t length)
    {
        return kvr_bytes_decode_utf8 (bytes, length);
    }

} // extern "C"
