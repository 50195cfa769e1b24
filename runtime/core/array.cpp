// Script arrays: making and releasing them (plain or cycle-collected),
// growth by doubling, bounds-checked element access, and the operations that
// add, remove, copy or reorder elements.
//
// Slots are 8 bytes for every kind, so every move is one block move. An
// array owns one reference per string, array, typed-array or ref element;
// an element that leaves by pop, shift or splice takes that reference with
// it, while copies (slice, get_ref, unshift_spread) take new ones.
#include <cstdlib>
#include <cstring>

#include "array_internal.h"
#include "collector.h"
#include "kvr_abi.h"
#include "kvr_arr.h"
#include "trap_categories.h"

namespace
{

using kvr_detail::index_in;
using kvr_detail::range_count;
using kvr_detail::range_pos;

// The size of one slot; counts are multiplied by it wherever raw memory is moved.
constexpr size_t kSlot = sizeof (kvr_word);

// A range test, so the kinds from KVR_ARR_STRING to KVR_ARR_REF must keep neighbouring values. The
// switches in retain_elem and release_elem must cover the same kinds.
bool holds_refs (const kvr_arr* a)
{
    return a->kind >= KVR_ARR_STRING && a->kind <= KVR_ARR_REF;
}

// A new reference to an element, as the array's kind dictates.
void* retain_elem (const kvr_arr* a, void* p)
{
    if (p == nullptr)
        return p;
    switch (a->kind)
    {
    case KVR_ARR_STRING:
        return kvr_str_retain_v (p);
    case KVR_ARR_ARRAY:
        return kvr_arr_retain_v (p);
    case KVR_ARR_BYTES:
        return kvr_bytes_retain_v (p);
    case KVR_ARR_REF:
        // A ref array may come without callbacks; its elements are then passed along uncounted,
        // here and in release_elem.
        return a->retain != nullptr ? a->retain (p) : p;
    default:
        return p;
    }
}

void release_elem (const kvr_arr* a, void* p)
{
    if (p == nullptr)
        return;
    switch (a->kind)
    {
    case KVR_ARR_STRING:
        kvr_str_release (static_cast<kvr_str*> (p));
        break;
    case KVR_ARR_ARRAY:
        kvr_arr_release (static_cast<kvr_arr*> (p));
        break;
    case KVR_ARR_BYTES:
        kvr_bytes_release (static_cast<kvr_bytes*> (p));
        break;
    case KVR_ARR_REF:
        if (a->release != nullptr)
            a->release (p);
        break;
    default:
        break;
    }
}

// Capacity starts from the old one (4 when it was 0) and doubles until it
// covers need; it never shrinks.
void grow (kvr_arr* a, uint64_t need)
{
    // The early return means the slots stay where they are. Otherwise realloc may move them, and
    // pointers into items taken before the call are no longer valid.
    if (need <= a->cap)
        return;
    uint64_t cap = a->cap == 0 ? 4 : a->cap;
    while (cap < need)
    {
        // Checked before doubling, so cap stops near the limit instead of overflowing. From an
        // empty array, need 5 goes 4, then 8.
        if (cap >= KVR_ARR_CAP_LIMIT)
            kvr_trap_oom ();
        cap *= 2;
    }
    // With items still null, realloc acts as malloc, which covers the first growth.
    auto* items = static_cast<kvr_word*> (std::realloc (a->items, cap * kSlot));
    if (items == nullptr)
        kvr_trap_oom ();
    a->items = items;
    a->cap = cap;
}

// A set may also name the slot just past the end, which appends. Returns
// whether the slot held an element before.
bool write_index (kvr_arr* a, double index, uint64_t* out)
{
    // The bound is len + 1, so with 3 elements index 3 is accepted and index 4 traps. The trap is
    // given the true length.
    if (!index_in (index, a->len + 1, out))
        kvr_detail::index_trap ("array", index, a->len);
    if (*out < a->len)
        return true;
    // The new slot is counted but holds no value yet; store has to write it before anything else
    // reads the array.
    grow (a, a->len + 1);
    a->len += 1;
    return false;
}

// Takes over the caller's reference: w is stored without a retain.
void store (kvr_arr* a, double index, kvr_word w)
{
    uint64_t i = 0;
    if (write_index (a, index, &i))
    {
        // The old element is released after the new one is in place, because a release can run
        // other code that looks at this array. Storing the same pointer again also works, as the
        // caller's reference is a separate one.
        const kvr_word old = a->items[i];
        a->items[i] = w;
        if (holds_refs (a))
            release_elem (a, old.ptr);
    }
    else
    {
        a->items[i] = w;
    }
}

double append (kvr_arr* a, kvr_word w)
{
    grow (a, a->len + 1);
    // No retain: the reference the caller holds becomes the array's own.
    a->items[a->len++] = w;
    return static_cast<double> (a->len);
}

kvr_word take_last (kvr_arr* a)
{
    if (a->len == 0)
        kvr_trap_range ("pop() on an empty array");
    // The slot is left as it was, but lies past len, so its reference now belongs to the caller.
    return a->items[--a->len];
}

kvr_word take_first (kvr_arr* a)
{
    if (a->len == 0)
        kvr_trap_internal ("shift() on an empty array");
    const kvr_word first = a->items[0];
    // Reduced first, so len is also the number of slots to move: taking the first of 3 moves 2
    // down by one.
    a->len -= 1;
    std::memmove (a->items, a->items + 1, a->len * kSlot);
    return first;
}

double prepend (kvr_arr* a, kvr_word w)
{
    grow (a, a->len + 1);
    // The regions overlap, so this has to be memmove, and it must run before slot 0 is
    // overwritten.
    std::memmove (a->items + 1, a->items, a->len * kSlot);
    a->items[0] = w;
    a->len += 1;
    return static_cast<double> (a->len);
}

// An empty array of a's kind (a ref array keeps a's callbacks and cyclic
// flag), with room requested for `capacity` elements.
kvr_arr* new_like (const kvr_arr* a, uint64_t capacity)
{
    if (a->kind == KVR_ARR_REF)
        return kvr_arr_new_ref (a->retain, a->release, a->cyclic != 0, capacity);
    return kvr_arr_new (a->kind, capacity);
}

// Releases the elements and frees the slots; the array block stays.
void drop_children (void* p)
{
    auto* a = static_cast<kvr_arr*> (p);
    if (holds_refs (a))
        for (uint64_t i = 0; i < a->len; ++i)
            release_elem (a, a->items[i].ptr);
    // Fields are reset after the free, so running this again on the same block does nothing.
    std::free (a->items);
    a->items = nullptr;
    a->len = 0;
    a->cap = 0;
}

kvr_arr* init (kvr_arr* a, uint32_t kind, uint64_t capacity)
{
    a->rc = 1;
    // The block comes raw from the allocator. items, len and cap must be set before grow, which
    // reads cap and reallocates items.
    a->len = 0;
    a->cap = 0;
    a->kind = kind;
    a->retain = nullptr;
    a->release = nullptr;
    a->cyclic = 0;
    a->items = nullptr;
    if (capacity != 0)
        grow (a, capacity);
    return a;
}

kvr_word word_f64 (double v)
{
    kvr_word w;
    w.f64 = v;
    return w;
}

kvr_word word_bool (bool v)
{
    kvr_word w;
    // Writes the whole 8 bytes, since the readers compare all of u64 with 0.
    w.u64 = v ? 1 : 0;
    return w;
}

kvr_word word_ptr (void* p)
{
    kvr_word w;
    w.ptr = p;
    return w;
}

} // namespace

extern "C"
{

    kvr_arr* kvr_arr_new (uint32_t kind, uint64_t capacity)
    {
        auto* a = static_cast<kvr_arr*> (std::malloc (sizeof (kvr_arr)));
        if (a == nullptr)
            kvr_trap_oom ();
        // The caller receives the first reference; a capacity of 0 allocates no slots until
        // something is added.
        return init (a, kind, capacity);
    }

    kvr_arr* kvr_arr_new_ref (kvr_retain_fn retain, kvr_release_fn release, int cyclic, uint64_t capacity)
    {
        kvr_arr* a = nullptr;
        if (cyclic != 0)
        {
            // Cyclic arrays need the collector's header, so they come from its allocator and must
            // go back through kvr_cyc_free, never plain free.
            a = static_cast<kvr_arr*> (kvr_cyc_alloc (sizeof (kvr_arr), kvr_arr_trace_v, kvr_arr_gc_free));
        }
        else
        {
            a = static_cast<kvr_arr*> (std::malloc (sizeof (kvr_arr)));
            if (a == nullptr)
                kvr_trap_oom ();
        }
        // init clears the callbacks and the cyclic flag, so they can only be set afterwards; the
        // capacity is requested last for the same reason.
        init (a, KVR_ARR_REF, 0);
        a->retain = retain;
        a->release = release;
        a->cyclic = cyclic != 0 ? 1 : 0;
        if (capacity != 0)
            grow (a, capacity);
        return a;
    }

    void kvr_arr_release (kvr_arr* a)
    {
        // Immortal arrays are never counted, so neither release nor retain writes to them.
        if (a == nullptr || a->rc == KVR_RC_IMMORTAL)
            return;
        a->rc -= 1;
        if (a->rc > 0)
        {
            // References that remain may come only from a cycle through the array itself, which
            // counting alone never frees, so the collector is told.
            if (a->cyclic != 0)
                kvr_cyc_on_release (a);
            return;
        }
        if (a->cyclic != 0)
        {
            // Dies through the collector's queue, so a long chain of cyclic
            // arrays dies in a loop rather than one native frame per array.
            kvr_cyc_release_dead (a, drop_children);
            return;
        }
        // The elements go first, as their release needs the kind and callbacks stored in the
        // block.
        drop_children (a);
        std::free (a);
    }

    // Lists the children for the collector without changing any count. Installed only for cyclic
    // arrays, whose slots are all pointers.
    void kvr_arr_trace_v (void* p, kvr_visit_fn visit, void* context)
    {
        auto* a = static_cast<kvr_arr*> (p);
        for (uint64_t i = 0; i < a->len; ++i)
            visit (a->items[i].ptr, context);
    }

    // Frees the storage without releasing the elements, unlike drop_children.
    void kvr_arr_gc_free (void* p)
    {
        auto* a = static_cast<kvr_arr*> (p);
        std::free (a->items);
        a->items = nullptr;
        if (a->cyclic != 0)
            kvr_cyc_free (a);
        else
            std::free (a);
    }

    void* kvr_arr_retain_v (void* p)
    {
        auto* a = static_cast<kvr_arr*> (p);
        if (a == nullptr || a->rc == KVR_RC_IMMORTAL)
            return p;
        a->rc += 1;
        // Each new reference colours the array black again. The header exists only in blocks from
        // the collector's allocator, hence the test.
        if (a->cyclic != 0)
            kvr_cyc_hdr (a)->colour = KVR_CYC_BLACK;
        return p;
    }

    void kvr_arr_release_v (void* p)
    {
        kvr_arr_release (static_cast<kvr_arr*> (p));
    }

    double kvr_arr_len (const kvr_arr* a)
    {
        return static_cast<double> (a->len);
    }

    double kvr_arr_get_f64 (kvr_arr* a, double index)
    {
        return a->items[kvr_detail::element_index ("array", index, a->len)].f64;
    }

    bool kvr_arr_get_bool (kvr_arr* a, double index)
    {
        return a->items[kvr_detail::element_index ("array", index, a->len)].u64 != 0;
    }

    void* kvr_arr_get_ref (kvr_arr* a, double index)
    {
        // The caller gets a reference of its own and must release it; the array keeps the one it
        // has.
        return retain_elem (a, a->items[kvr_detail::element_index ("array", index, a->len)].ptr);
    }

    void kvr_arr_set_f64 (kvr_arr* a, double index, double value)
    {
        store (a, index, word_f64 (value));
    }

    void kvr_arr_set_bool (kvr_arr* a, double index, bool value)
    {
        store (a, index, word_bool (value));
    }

    void kvr_arr_set_ref (kvr_arr* a, double index, void* value)
    {
        // The array takes over the caller's reference to value, and releases the element it
        // replaces.
        store (a, index, word_ptr (value));
    }

    double kvr_arr_push_f64 (kvr_arr* a, double value)
    {
        return append (a, word_f64 (value));
    }

    double kvr_arr_push_bool (kvr_arr* a, bool value)
    {
        return append (a, word_bool (value));
    }

    double kvr_arr_push_ref (kvr_arr* a, void* value)
    {
        return append (a, word_ptr (value));
    }

    double kvr_arr_pop_f64 (kvr_arr* a)
    {
        return take_last (a).f64;
    }

    bool kvr_arr_pop_bool (kvr_arr* a)
    {
        return take_last (a).u64 != 0;
    }

    void* kvr_arr_pop_ref (kvr_arr* a)
    {
        // The array's reference passes to the caller, so there is neither a retain nor a release.
        return take_last (a).ptr;
    }

    double kvr_arr_shift_f64 (kvr_arr* a)
    {
        return take_first (a).f64;
    }

    bool kvr_arr_shift_bool (kvr_arr* a)
    {
        return take_first (a).u64 != 0;
    }

    void* kvr_arr_shift_ref (kvr_arr* a)
    {
        return take_first (a).ptr;
    }

    double kvr_arr_unshift_f64 (kvr_arr* a, double value)
    {
        return prepend (a, word_f64 (value));
    }

    double kvr_arr_unshift_bool (kvr_arr* a, bool value)
    {
        return prepend (a, word_bool (value));
    }

    double kvr_arr_unshift_ref (kvr_arr* a, void* value)
    {
        return prepend (a, word_ptr (value));
    }

    double kvr_arr_unshift_spread (kvr_arr* a, kvr_arr* source)
    {
        const uint64_t n = source->len;
        const uint64_t old = a->len;
        if (n == 0)
            return static_cast<double> (old);
        // An unsigned sum that wraps comes out smaller than old; without this test grow would see
        // a small need and the moves would run past the slots.
        if (old + n < old)
            kvr_trap_oom ();
        grow (a, old + n);
        // Opens n free slots at the front. Spreading [x, y] into [p] moves p to slot 2 and gives
        // [x, y, p].
        std::memmove (a->items + n, a->items, old * kSlot);
        // Read from the moved elements when the source is the array itself (its
        // slots may have been reallocated by the growth).
        const kvr_word* from = source == a ? a->items + n : source->items;
        // When the source is the array itself, n equals old: reads come from slots n to 2n - 1 and
        // writes go to 0 to n - 1, so they never meet.
        for (uint64_t i = 0; i < n; ++i)
        {
            a->items[i] = from[i];
            if (holds_refs (source))
                retain_elem (source, from[i].ptr);
        }
        a->len = old + n;
        return static_cast<double> (a->len);
    }

    kvr_arr* kvr_arr_splice (kvr_arr* a, double start, double delete_count)
    {
        const uint64_t len = a->len;
        const uint64_t s = range_pos (start, len);
        const int64_t c = kvr_f64_trunc_i64 (delete_count); // NaN gives 0
        uint64_t n = c <= 0 ? 0 : static_cast<uint64_t> (c);
        // Compared with what is left after s instead of adding s + n, which could overflow. With 5
        // elements, start 3 and count 10, n becomes 2.
        if (n > len - s)
            n = len - s;
        // Asks for at least 1, which grow turns into 4 slots, so the result has storage even when
        // nothing is removed.
        kvr_arr* removed = new_like (a, n > 0 ? n : 1);
        if (n > 0)
        {
            // References move with the bytes, so no counts change. Removing 2 at position 1 from
            // [a, b, c, d, e] returns [b, c], moves d and e down by two and leaves a length of 3.
            std::memcpy (removed->items, a->items + s, n * kSlot);
            removed->len = n;
            std::memmove (a->items + s, a->items + s + n, (len - s - n) * kSlot);
            a->len = len - n;
        }
        return removed;
    }

    kvr_arr* kvr_arr_slice (kvr_arr* a, double start, double end)
    {
        const uint64_t s = range_pos (start, a->len);
        const uint64_t n = range_count (s, range_pos (end, a->len));
        kvr_arr* copy = new_like (a, n > 0 ? n : 1);
        for (uint64_t i = 0; i < n; ++i)
        {
            // Both arrays hold the element afterwards, so it needs a second reference, which
            // splice does not.
            copy->items[i] = a->items[s + i];
            if (holds_refs (a))
                retain_elem (a, copy->items[i].ptr);
        }
        copy->len = n;
        return copy;
    }

    kvr_arr* kvr_arr_reverse (kvr_arr* a)
    {
        // Keeps len - 1 from wrapping around on an empty array. With an odd length the indexes
        // meet in the middle and that element stays.
        if (a->len >= 2)
        {
            for (uint64_t i = 0, j = a->len - 1; i < j; ++i, --j)
            {
                const kvr_word t = a->items[i];
                a->items[i] = a->items[j];
                a->items[j] = t;
            }
        }
        // Reverses in place and returns the same array with one more reference, so the caller
        // releases the result like any other.
        return static_cast<kvr_arr*> (kvr_arr_retain_v (a));
    }

} // extern "C"
