// The insertion-ordered hash table behind Map, Set and dictionary objects.
//
// Entries are appended and never move while an iteration runs, so an entry
// index is both the insertion order and the iteration cursor. The bucket
// index is kept at least 2 x used + 2 (dead entries count), so a probe
// always ends at an empty bucket; dead entries keep their buckets until the
// next compaction or rebuild, which keeps probe chains intact.
//
// Every release of a key or value can run arbitrary code (a collector pass
// traces cyclic maps), so an entry is made dead, or its new value stored,
// before the old reference is dropped.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "array_internal.h"
#include "collector.h"
#include "kvr_abi.h"
#include "kvr_map.h"
#include "trap_categories.h"

namespace
{

constexpr uint64_t kFnvBasis = UINT64_C (0xcbf29ce484222325);
constexpr uint64_t kFnvPrime = UINT64_C (0x100000001b3);

// Multiplication wraps modulo 2^64, as FNV-1a intends. An empty key hashes to the basis.
uint64_t fnv1a (const unsigned char* p, uint64_t n)
{
    uint64_t h = kFnvBasis;
    for (uint64_t i = 0; i < n; ++i)
    {
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

// The eight bytes of a key word, least significant first.
uint64_t hash_word (uint64_t w)
{
    uint64_t h = kFnvBasis;
    for (int i = 0; i < 8; ++i)
    {
        // Taking bytes by shifting rather than from memory gives the same hash on either byte
        // order.
        h ^= (w >> (8 * i)) & 0xFFu;
        h *= kFnvPrime;
    }
    return h;
}

uint64_t hash_str (const kvr_str* s)
{
    return fnv1a (reinterpret_cast<const unsigned char*> (s->bytes), s->len);
}

// Turns a number into a word that is equal exactly when the keys are equal, so same_key can
// compare words. Every NaN becomes one key and can be found again, although NaN != NaN. Iteration
// hands the stored word back, so a key set as -0 returns as +0.
uint64_t f64_key (double k)
{
    if (std::isnan (k))
        return KVR_MAP_NAN_KEY;
    if (k == 0.0)
        return 0; // -0 and +0 are one key
    uint64_t w = 0;
    std::memcpy (&w, &k, sizeof w);
    return w;
}

double word_f64 (uint64_t w)
{
    double d = 0;
    std::memcpy (&d, &w, sizeof d);
    return d;
}

uint64_t f64_word (double d)
{
    uint64_t w = 0;
    std::memcpy (&w, &d, sizeof w);
    return w;
}

uint64_t ptr_word (const void* p)
{
    return static_cast<uint64_t> (reinterpret_cast<uintptr_t> (p));
}

void* word_ptr (uint64_t w)
{
    return reinterpret_cast<void*> (static_cast<uintptr_t> (w));
}

kvr_str* word_str (uint64_t w)
{
    return static_cast<kvr_str*> (word_ptr (w));
}

// Entries do not store their hash, so rebuild_buckets recomputes it here. The result must equal
// the hash that the typed set, find and delete functions pass in, or a rebuild would put keys
// where find does not look. Strings hash by content, not by address.
uint64_t hash_key_word (const kvr_map* m, uint64_t key)
{
    return m->key_kind == KVR_MAP_KEY_STR ? hash_str (word_str (key)) : hash_word (key);
}

// Two string objects with the same text are one key. Number words are already normalised by
// f64_key, and reference keys compare by identity.
bool same_key (const kvr_map* m, uint64_t a, uint64_t b)
{
    if (m->key_kind == KVR_MAP_KEY_STR)
        return kvr_str_eq (word_str (a), word_str (b));
    return a == b;
}

// The live entry holding key, or -1. A map never written has no buckets.
int64_t find (const kvr_map* m, uint64_t hash, uint64_t key)
{
    if (m->nbuckets == 0)
        return -1;
    // The bucket count starts at 16 and only doubles, so it is a power of two and the mask stands
    // in for a modulo.
    const uint64_t mask = m->nbuckets - 1;
    // The loop has no bound of its own; it ends because an empty bucket exists. With 16 buckets, a
    // hash ending in 0xF starts at bucket 15 and goes on at 0.
    for (uint64_t b = hash & mask;; b = (b + 1) & mask)
    {
        const int64_t idx = m->buckets[b];
        if (idx == KVR_MAP_EMPTY)
            return -1;
        const kvr_map_entry& e = m->entries[idx];
        // A dead entry is stepped over rather than ending the search, since a key placed after it
        // may sit further along the same chain. Testing live first also keeps same_key away from a
        // string that has been released.
        if (e.live != 0 && same_key (m, e.key, key))
            return idx;
    }
}

// Does not look for duplicates: the caller must know that the key has no live entry and that at
// least one bucket is empty, or the loop never ends.
void place (kvr_map* m, uint64_t hash, int64_t idx)
{
    const uint64_t mask = m->nbuckets - 1;
    uint64_t b = hash & mask;
    while (m->buckets[b] != KVR_MAP_EMPTY)
        b = (b + 1) & mask;
    m->buckets[b] = idx;
}

void rebuild_buckets (kvr_map* m, uint64_t n)
{
    // The old table is released only once the new one exists. n must be a power of two and larger
    // than the number of live entries.
    auto* buckets = static_cast<int64_t*> (std::malloc (n * sizeof (int64_t)));
    if (buckets == nullptr)
        kvr_trap_oom ();
    std::memset (buckets, 0xFF, n * sizeof (int64_t)); // every index -1
    std::free (m->buckets);
    m->buckets = buckets;
    m->nbuckets = n;
    // Only live entries get a bucket again, so this is where dead ones stop lengthening the probe
    // chains.
    for (uint64_t i = 0; i < m->used; ++i)
        if (m->entries[i].live != 0)
            place (m, hash_key_word (m, m->entries[i].key), static_cast<int64_t> (i));
}

// Moves the live entries down in order; only while no iteration runs.
void compact (kvr_map* m)
{
    // j never passes i, so no entry is overwritten before it has been read. With 5 used and
    // entries 1 and 3 dead, entries 0, 2 and 4 move to 0, 1 and 2, and used becomes 3. The
    // references move along with the entries, so no count changes.
    uint64_t j = 0;
    for (uint64_t i = 0; i < m->used; ++i)
        if (m->entries[i].live != 0)
            m->entries[j++] = m->entries[i];
    m->used = j;
    // The buckets hold entry indexes, which have just changed, so the table is rebuilt at its
    // present size.
    if (m->nbuckets != 0)
        rebuild_buckets (m, m->nbuckets);
}

void grow_entries (kvr_map* m)
{
    uint64_t cap = m->cap;
    if (cap == 0)
        cap = 8;
    // Capacity doubles from 8 until one more entry fits. The limit is tested before each doubling,
    // so the product cannot run past it unnoticed.
    while (cap <= m->used)
    {
        if (cap > KVR_MAP_CAP_LIMIT)
            kvr_trap_oom ();
        cap *= 2;
    }
    // realloc may move the block, so a pointer or reference into entries does not survive this
    // call.
    auto* entries = static_cast<kvr_map_entry*> (std::realloc (m->entries, cap * sizeof (kvr_map_entry)));
    if (entries == nullptr)
        kvr_trap_oom ();
    m->entries = entries;
    m->cap = cap;
}

void grow_buckets (kvr_map* m)
{
    // The new entry is not counted yet: with 7 used, 16 buckets are enough, and with 8 used, 18
    // are needed and the table goes to 32. After the insert the table is at most half full.
    const uint64_t need = 2 * m->used + 2;
    uint64_t n = m->nbuckets == 0 ? 16 : m->nbuckets;
    while (n < need)
    {
        if (n >= KVR_MAP_BUCKETS_LIMIT)
            kvr_trap_oom ();
        n *= 2;
    }
    rebuild_buckets (m, n);
}

// String keys and, where a callback is set, reference keys are counted. Number keys are plain
// words and need nothing.
void retain_key (const kvr_map* m, uint64_t key)
{
    if (m->key_kind == KVR_MAP_KEY_STR)
        kvr_str_retain_v (word_str (key));
    else if (m->key_kind == KVR_MAP_KEY_REF && m->key_retain != nullptr)
        m->key_retain (word_ptr (key));
}

void release_key (const kvr_map* m, uint64_t key)
{
    if (m->key_kind == KVR_MAP_KEY_STR)
        kvr_str_release (word_str (key));
    else if (m->key_kind == KVR_MAP_KEY_REF && m->key_release != nullptr)
        m->key_release (word_ptr (key));
}

void release_value (const kvr_map* m, uint64_t value)
{
    // Number and bool values share the same 64-bit field, so the kind has to be checked before the
    // word may be treated as a pointer.
    if (m->value_kind == KVR_MAP_VAL_REF && m->value_release != nullptr && value != 0)
        m->value_release (word_ptr (value));
}

// Gives the caller a reference of its own. Without a retain callback the pointer is returned
// uncounted.
void* retain_value (const kvr_map* m, uint64_t value)
{
    void* p = word_ptr (value);
    if (p != nullptr && m->value_retain != nullptr)
        return m->value_retain (p);
    return p;
}

// The live entry of a key, or null.
const kvr_map_entry* entry_f64 (const kvr_map* m, double key)
{
    const uint64_t k = f64_key (key);
    const int64_t idx = find (m, hash_word (k), k);
    return idx < 0 ? nullptr : &m->entries[idx];
}

const kvr_map_entry* entry_str (const kvr_map* m, const kvr_str* key)
{
    const int64_t idx = find (m, hash_str (key), ptr_word (key));
    return idx < 0 ? nullptr : &m->entries[idx];
}

// On a missing key the result is false and *out is left untouched, so the caller's default
// survives; read_bool does the same.
bool read_f64 (const kvr_map_entry* e, double* out)
{
    if (e == nullptr)
        return false;
    *out = word_f64 (e->value);
    return true;
}

bool read_bool (const kvr_map_entry* e, bool* out)
{
    if (e == nullptr)
        return false;
    *out = e->value != 0;
    return true;
}

// Null means either that the key is missing or that its value is null; kvr_map_has_f64 and
// kvr_map_has_str tell the two apart.
void* read_ref (const kvr_map* m, const kvr_map_entry* e)
{
    return e == nullptr ? nullptr : retain_value (m, e->value);
}

// Makes entry i dead, then drops its key and value.
void kill_entry (kvr_map* m, uint64_t i)
{
    kvr_map_entry& e = m->entries[i];
    // Key and value are copied out first, because the releases below can run other code and e must
    // not be relied on after them. The bucket keeps pointing at the dead entry, which find steps
    // over.
    const uint64_t key = e.key;
    const uint64_t value = e.value;
    e.live = 0;
    m->size -= 1;
    release_key (m, key);
    release_value (m, value);
}

// Nothing moves on removal, so the indexes of the other entries hold and a delete during an
// iteration does not disturb the cursor. The space comes back at the next compaction.
bool remove_key (kvr_map* m, uint64_t hash, uint64_t key)
{
    const int64_t idx = find (m, hash, key);
    if (idx < 0)
        return false;
    kill_entry (m, static_cast<uint64_t> (idx));
    return true;
}

// Releases every live entry and frees the storage; the map block stays.
void drop_children (void* p)
{
    // Takes void* so that kvr_cyc_release_dead can call it for cyclic maps; kvr_map_release calls
    // it directly for the others.
    auto* m = static_cast<kvr_map*> (p);
    for (uint64_t i = 0; i < m->used; ++i)
        if (m->entries[i].live != 0)
            kill_entry (m, i);
    std::free (m->entries);
    std::free (m->buckets);
    // The cleared fields leave the map in its never-written state, where find returns at once and
    // no loop over used runs.
    m->entries = nullptr;
    m->buckets = nullptr;
    m->used = m->cap = m->nbuckets = 0;
}

kvr_map* alloc_map (int cyclic)
{
    kvr_map* m = nullptr;
    if (cyclic != 0)
    {
        // A cyclic map comes from the collector's allocator, so it must go back through
        // kvr_cyc_free and never through std::free. The cyclic field records which of the two
        // applies.
        m = static_cast<kvr_map*> (kvr_cyc_alloc (sizeof (kvr_map), kvr_map_trace_v, kvr_map_gcfree));
    }
    else
    {
        m = static_cast<kvr_map*> (std::malloc (sizeof (kvr_map)));
        if (m == nullptr)
            kvr_trap_oom ();
    }
    // Entries and buckets start out null with zero counts; the first kvr_map_set allocates both.
    // The count of 1 belongs to the caller.
    std::memset (m, 0, sizeof *m);
    m->rc = 1;
    m->cyclic = cyclic != 0 ? 1 : 0;
    return m;
}

// The live entry that iteration index i names; anything else traps.
const kvr_map_entry& iter_entry (const kvr_map* m, double i)
{
    uint64_t idx = 0;
    // The index arrives as a double and is checked against used, not size, because dead entries
    // still take up indexes. Callers ask kvr_map_iter_live first, as a dead entry traps here.
    if (!kvr_detail::index_in (i, m->used, &idx) || m->entries[idx].live == 0)
        kvr_trap_internal ("map iteration index out of range");
    return m->entries[idx];
}

// 1 to 10 ASCII digits without a leading zero (0 alone is one), at most
// 2^32 - 2: a key that orders as an array index.
bool array_index_key (const kvr_str* s, uint64_t* out)
{
    // Ten digits at most keep v far below overflow in 64 bits. "0" and "42" qualify; "", "042",
    // "-1" and "4294967295" do not. *out is written only on success.
    if (s->len == 0 || s->len > 10 || (s->len > 1 && s->bytes[0] == '0'))
        return false;
    uint64_t v = 0;
    for (uint64_t i = 0; i < s->len; ++i)
    {
        const unsigned char c = static_cast<unsigned char> (s->bytes[i]);
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > UINT64_C (4294967294))
        return false;
    *out = v;
    return true;
}

// Pairs a parsed index with its key for sorting. The key is borrowed from the map and is retained
// only when it is pushed to the result.
struct IndexKey
{
    uint64_t index;
    kvr_str* key;
};

} // namespace

extern "C"
{

    // The key callbacks stay null here, so reference keys in such a map are not counted;
    // kvr_set_new_ref is the constructor that sets them. The value callbacks matter only for the
    // reference value kind.
    kvr_map* kvr_map_new (uint32_t key_kind, uint32_t value_kind, kvr_retain_fn value_retain,
                          kvr_release_fn value_release, int cyclic)
    {
        kvr_map* m = alloc_map (cyclic);
        m->key_kind = key_kind;
        m->value_kind = value_kind;
        m->value_retain = value_retain;
        m->value_release = value_release;
        return m;
    }

    // A set is a map whose values are a dummy number. It is allocated as non-cyclic, so the
    // collector does not follow its reference keys.
    kvr_map* kvr_set_new_ref (kvr_retain_fn key_retain, kvr_release_fn key_release)
    {
        kvr_map* m = alloc_map (0);
        m->key_kind = KVR_MAP_KEY_REF;
        m->value_kind = KVR_MAP_VAL_F64;
        m->key_retain = key_retain;
        m->key_release = key_release;
        return m;
    }

    kvr_map* kvr_map_retain (kvr_map* m)
    {
        if (m == nullptr || m->rc == KVR_RC_IMMORTAL)
            return m;
        m->rc += 1;
        // In the collector's colouring black marks an object in use, so a fresh reference takes
        // the map out of suspicion.
        if (m->cyclic != 0)
            kvr_cyc_hdr (m)->colour = KVR_CYC_BLACK;
        return m;
    }

    void* kvr_map_retain_v (void* m)
    {
        return kvr_map_retain (static_cast<kvr_map*> (m));
    }

    void kvr_map_release (kvr_map* m)
    {
        if (m == nullptr || m->rc == KVR_RC_IMMORTAL)
            return;
        m->rc -= 1;
        if (m->rc > 0)
        {
            // A cyclic map that loses a reference but stays above zero may now be held only by a
            // cycle, so the collector is told of it.
            if (m->cyclic != 0)
                kvr_cyc_on_release (m);
            return;
        }
        if (m->cyclic != 0)
        {
            // The collector decides when the block itself goes, so m must not be touched after
            // this call.
            kvr_cyc_release_dead (m, drop_children);
            return;
        }
        drop_children (m);
        std::free (m);
    }

    void kvr_map_release_v (void* m)
    {
        kvr_map_release (static_cast<kvr_map*> (m));
    }

    // Reports only values as children. Keys are not visited, which is why kvr_map_gcfree has to
    // release them itself.
    void kvr_map_trace (kvr_map* m, kvr_visit_fn visit, void* context)
    {
        if (m->value_kind != KVR_MAP_VAL_REF)
            return; // scalar values are no children
        for (uint64_t i = 0; i < m->used; ++i)
            if (m->entries[i].live != 0)
                visit (word_ptr (m->entries[i].value), context);
    }

    void kvr_map_trace_v (void* m, kvr_visit_fn visit, void* context)
    {
        kvr_map_trace (static_cast<kvr_map*> (m), visit, context);
    }

    // The collector calls this for a map it found to be garbage. Unlike drop_children it leaves
    // the values alone: they were reported as children by kvr_map_trace and are the collector's to
    // settle, so releasing them here would count them down twice.
    void kvr_map_gcfree (void* p)
    {
        auto* m = static_cast<kvr_map*> (p);
        for (uint64_t i = 0; i < m->used; ++i)
        {
            if (m->entries[i].live != 0)
            {
                m->entries[i].live = 0;
                release_key (m, m->entries[i].key);
            }
        }
        std::free (m->entries);
        std::free (m->buckets);
        m->entries = nullptr;
        m->buckets = nullptr;
        if (m->cyclic != 0)
            kvr_cyc_free (m);
        else
            std::free (m);
    }

    double kvr_map_size (const kvr_map* m)
    {
        return static_cast<double> (m->size);
    }

    void kvr_map_clear (kvr_map* m)
    {
        for (uint64_t i = 0; i < m->used; ++i)
            if (m->entries[i].live != 0)
                kill_entry (m, i);
        m->size = 0;
        // During an iteration used stays as it is, so the cursor remains valid and keys added
        // after the clear land behind it. Otherwise the entry slots are reused from 0; the storage
        // is kept in both cases.
        if (m->iterating == 0)
            m->used = 0;
        // No live entry is left for a probe to reach, so all buckets can simply become empty.
        if (m->nbuckets != 0)
            std::memset (m->buckets, 0xFF, m->nbuckets * sizeof (int64_t));
    }

    // The map takes over the caller's reference to value but only borrows key, retaining it when a
    // new entry is made. hash must be what hash_key_word gives for this key. Overwriting keeps the
    // old key object and its place in the insertion order.
    void kvr_map_set (kvr_map* m, uint64_t hash, uint64_t key, uint64_t value)
    {
        const int64_t found = find (m, hash, key);
        if (found >= 0)
        {
            kvr_map_entry& e = m->entries[found];
            const uint64_t old = e.value;
            e.value = value;
            release_value (m, old);
            return;
        }
        if (m->used >= m->cap || m->nbuckets < 2 * m->used + 2)
        {
            // Compaction comes first because it may make growth needless: with 8 slots used and 4
            // live, used falls to 4 and the entry array does not grow. While an iteration runs the
            // entries must stay put, so the table grows instead.
            if (m->iterating == 0 && m->used > 0 && m->used / 2 >= m->size)
                compact (m);
            if (m->used == m->cap)
                grow_entries (m);
            // This runs after the compaction so that the need is worked out from the final used.
            // The first insert gets here with no buckets and receives 16.
            if (m->nbuckets < 2 * m->used + 2)
                grow_buckets (m);
        }
        // The index is read only now, because a compaction above may have lowered used.
        const uint64_t idx = m->used;
        m->entries[idx].key = key;
        m->entries[idx].value = value;
        m->entries[idx].live = 1;
        m->used += 1;
        m->size += 1;
        retain_key (m, key);
        // The slot must be filled and counted before its bucket is set, and the checks above
        // guarantee place an empty bucket.
        place (m, hash, static_cast<int64_t> (idx));
    }

    void kvr_map_set_f64_f64 (kvr_map* m, double key, double value)
    {
        const uint64_t k = f64_key (key);
        kvr_map_set (m, hash_word (k), k, f64_word (value));
    }

    void kvr_map_set_f64_bool (kvr_map* m, double key, bool value)
    {
        const uint64_t k = f64_key (key);
        kvr_map_set (m, hash_word (k), k, value ? 1 : 0);
    }

    void kvr_map_set_f64_ref (kvr_map* m, double key, void* value)
    {
        const uint64_t k = f64_key (key);
        kvr_map_set (m, hash_word (k), k, ptr_word (value));
    }

    void kvr_map_set_str_f64 (kvr_map* m, kvr_str* key, double value)
    {
        kvr_map_set (m, hash_str (key), ptr_word (key), f64_word (value));
    }

    void kvr_map_set_str_bool (kvr_map* m, kvr_str* key, bool value)
    {
        kvr_map_set (m, hash_str (key), ptr_word (key), value ? 1 : 0);
    }

    void kvr_map_set_str_ref (kvr_map* m, kvr_str* key, void* value)
    {
        kvr_map_set (m, hash_str (key), ptr_word (key), ptr_word (value));
    }

    // Reference keys go by address: two objects with equal contents are two keys.
    void kvr_map_set_ref_f64 (kvr_map* m, void* key, double value)
    {
        const uint64_t k = ptr_word (key);
        kvr_map_set (m, hash_word (k), k, f64_word (value));
    }

    bool kvr_map_has_f64 (const kvr_map* m, double key)
    {
        return entry_f64 (m, key) != nullptr;
    }

    bool kvr_map_has_str (const kvr_map* m, const kvr_str* key)
    {
        return entry_str (m, key) != nullptr;
    }

    bool kvr_map_has_ref (const kvr_map* m, const void* key)
    {
        const uint64_t k = ptr_word (key);
        return find (m, hash_word (k), k) >= 0;
    }

    bool kvr_map_get_f64_f64 (const kvr_map* m, double key, double* out)
    {
        return read_f64 (entry_f64 (m, key), out);
    }

    bool kvr_map_get_f64_bool (const kvr_map* m, double key, bool* out)
    {
        return read_bool (entry_f64 (m, key), out);
    }

    bool kvr_map_get_str_f64 (const kvr_map* m, const kvr_str* key, double* out)
    {
        return read_f64 (entry_str (m, key), out);
    }

    bool kvr_map_get_str_bool (const kvr_map* m, const kvr_str* key, bool* out)
    {
        return read_bool (entry_str (m, key), out);
    }

    void* kvr_map_get_f64_ref (const kvr_map* m, double key)
    {
        return read_ref (m, entry_f64 (m, key));
    }

    void* kvr_map_get_str_ref (const kvr_map* m, const kvr_str* key)
    {
        return read_ref (m, entry_str (m, key));
    }

    bool kvr_map_delete_f64 (kvr_map* m, double key)
    {
        const uint64_t k = f64_key (key);
        return remove_key (m, hash_word (k), k);
    }

    bool kvr_map_delete_str (kvr_map* m, const kvr_str* key)
    {
        return remove_key (m, hash_str (key), ptr_word (key));
    }

    bool kvr_map_delete_ref (kvr_map* m, const void* key)
    {
        const uint64_t k = ptr_word (key);
        return remove_key (m, hash_word (k), k);
    }

    // A count rather than a flag, so iterations can nest. While it is above 0 nothing compacts and
    // entry indexes stay stable. Each call needs a matching kvr_map_iter_exit, or dead entries
    // pile up for the life of the map.
    void kvr_map_iter_enter (kvr_map* m)
    {
        m->iterating += 1;
    }

    double kvr_map_iter_count (const kvr_map* m)
    {
        // This is used, dead entries included, and not the map's size. A loop runs i from 0 below
        // this count and skips what kvr_map_iter_live rejects; reading the count again each round
        // also reaches entries added meanwhile.
        return static_cast<double> (m->used);
    }

    bool kvr_map_iter_live (const kvr_map* m, double i)
    {
        uint64_t idx = 0;
        return kvr_detail::index_in (i, m->used, &idx) && m->entries[idx].live != 0;
    }

    double kvr_map_iter_key_f64 (const kvr_map* m, double i)
    {
        return word_f64 (iter_entry (m, i).key);
    }

    kvr_str* kvr_map_iter_key_str (const kvr_map* m, double i)
    {
        // The caller gets its own reference, so the key stays valid even if the loop body deletes
        // the entry.
        return static_cast<kvr_str*> (kvr_str_retain_v (word_str (iter_entry (m, i).key)));
    }

    void* kvr_map_iter_key_ref (const kvr_map* m, double i)
    {
        void* k = word_ptr (iter_entry (m, i).key);
        return m->key_retain != nullptr ? m->key_retain (k) : k;
    }

    double kvr_map_iter_val_f64 (const kvr_map* m, double i)
    {
        return word_f64 (iter_entry (m, i).value);
    }

    bool kvr_map_iter_val_bool (const kvr_map* m, double i)
    {
        return iter_entry (m, i).value != 0;
    }

    void* kvr_map_iter_val_ref (const kvr_map* m, double i)
    {
        return retain_value (m, iter_entry (m, i).value);
    }

    void kvr_map_iter_exit (kvr_map* m)
    {
        if (m->iterating > 0)
            m->iterating -= 1;
        // Only the outermost exit may compact. With 20 slots used, 10 live entries trigger it and
        // 11 do not. Smaller tables are left to the check in kvr_map_set.
        if (m->iterating == 0 && m->used >= 16 && m->size <= m->used / 2)
            compact (m);
    }

    // Returns index-like keys in ascending numeric order, then the others in insertion order: "b",
    // "10", "2", "a" comes out as "2", "10", "b", "a". It reads each key word as a string, so the
    // map must have string keys.
    kvr_arr* kvr_map_keys_js_order (const kvr_map* m)
    {
        kvr_arr* out = kvr_arr_new (KVR_ARR_STRING, m->size);
        IndexKey* index_keys = nullptr;
        uint64_t n = 0;
        uint64_t cap = 0;
        for (uint64_t i = 0; i < m->used; ++i)
        {
            const kvr_map_entry& e = m->entries[i];
            uint64_t index = 0;
            if (e.live == 0 || !array_index_key (word_str (e.key), &index))
                continue;
            if (n == cap)
            {
                cap += 16;
                auto* grown = static_cast<IndexKey*> (std::realloc (index_keys, cap * sizeof (IndexKey)));
                if (grown == nullptr)
                    kvr_trap_oom ();
                index_keys = grown;
            }
            index_keys[n++] = IndexKey{index, word_str (e.key)};
        }
        // Ties cannot occur: leading zeros are refused, so each index has one spelling, and a map
        // holds each spelling once.
        std::sort (index_keys, index_keys + n,
                   [] (const IndexKey& a, const IndexKey& b) { return a.index < b.index; });
        for (uint64_t i = 0; i < n; ++i)
            kvr_arr_push_ref (out, kvr_str_retain_v (index_keys[i].key));
        std::free (index_keys);
        for (uint64_t i = 0; i < m->used; ++i)
        {
            const kvr_map_entry& e = m->entries[i];
            uint64_t index = 0;
            // The same test with the opposite outcome, so each live key is pushed in exactly one
            // of the two passes.
            if (e.live != 0 && !array_index_key (word_str (e.key), &index))
                kvr_arr_push_ref (out, kvr_str_retain_v (word_str (e.key)));
        }
        return out;
    }

    void kvr_set_add_all (kvr_map* set, kvr_arr* arr)
    {
        // Strings, numbers and references all sit in 64-bit words without a tag, so a mismatch
        // could not be noticed later on.
        const bool fits =
            (arr->kind == KVR_ARR_F64 && set->key_kind == KVR_MAP_KEY_F64) ||
            (arr->kind == KVR_ARR_STRING && set->key_kind == KVR_MAP_KEY_STR) ||
            ((arr->kind == KVR_ARR_ARRAY || arr->kind == KVR_ARR_BYTES || arr->kind == KVR_ARR_REF) &&
             set->key_kind == KVR_MAP_KEY_REF);
        if (!fits)
        {
            // Any other pairing would read one representation as another.
            kvr_trap_internal ("set_add_all element kind does not match the set");
        }
        for (uint64_t i = 0; i < arr->len; ++i)
        {
            switch (arr->kind)
            {
            case KVR_ARR_F64:
                // The value 0 is the set's dummy. An element already present just has its dummy
                // overwritten, so duplicates keep their first position.
                kvr_map_set_f64_f64 (set, arr->items[i].f64, 0);
                break;
            case KVR_ARR_STRING:
                kvr_map_set_str_f64 (set, static_cast<kvr_str*> (arr->items[i].ptr), 0);
                break;
            default:
            {
                // kvr_arr_get_ref hands over a reference that this loop owns, while the set
                // retains its own on insert. The reference is therefore dropped after the insert,
                // by the release that suits the array's kind.
                void* elem = kvr_arr_get_ref (arr, static_cast<double> (i));
                kvr_map_set_ref_f64 (set, elem, 0);
                if (arr->kind == KVR_ARR_ARRAY)
                    kvr_arr_release (static_cast<kvr_arr*> (elem));
                else if (arr->kind == KVR_ARR_BYTES)
                    kvr_bytes_release (static_cast<kvr_bytes*> (elem));
                else if (arr->release != nullptr)
                    arr->release (elem);
                break;
            }
            }
        }
    }

    kvr_arr* kvr_set_to_arr_f64 (const kvr_map* set)
    {
        kvr_arr* out = kvr_arr_new (KVR_ARR_F64, set->size);
        // Walking entries by index gives insertion order, and skipping dead ones leaves exactly
        // size elements.
        for (uint64_t i = 0; i < set->used; ++i)
            if (set->entries[i].live != 0)
                kvr_arr_push_f64 (out, word_f64 (set->entries[i].key));
        return out;
    }

    kvr_arr* kvr_set_to_arr_str (const kvr_map* set)
    {
        kvr_arr* out = kvr_arr_new (KVR_ARR_STRING, set->size);
        for (uint64_t i = 0; i < set->used; ++i)
            if (set->entries[i].live != 0)
                kvr_arr_push_ref (out, kvr_str_retain_v (word_str (set->entries[i].key)));
        return out;
    }

    kvr_arr* kvr_set_to_arr_ref (const kvr_map* set)
    {
        // The array gets the set's own callbacks, so it counts its elements the same way the set
        // does.
        kvr_arr* out = kvr_arr_new_ref (set->key_retain, set->key_release, 0, set->size);
        for (uint64_t i = 0; i < set->used; ++i)
        {
            if (set->entries[i].live != 0)
            {
                void* k = word_ptr (set->entries[i].key);
                // The pushed reference becomes the array's, so the key is retained first and the
                // set keeps its own.
                kvr_arr_push_ref (out, set->key_retain != nullptr ? set->key_retain (k) : k);
            }
        }
        return out;
    }

} // extern "C"
