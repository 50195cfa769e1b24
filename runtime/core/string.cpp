// Script string blocks: the immortal statics, allocation with the one-block
// spare cache, regrowth, release and concatenation (with the in-place append
// for a uniquely owned left operand). Every path that frees, moves or extends
// a block keeps the UTF-16 index cache informed, because the cache keys its
// entries by address and holds no reference.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kvr_str.h"
#include "string_internal.h"
#include "trap_categories.h"

namespace
{

constexpr uint64_t kHeader = sizeof (kvr_str) + 1; // header words and the NUL

// Largest total for which total + total/2 still leaves room for the header and the NUL.
constexpr uint64_t kGrowLimit = (UINT64_C (1) << 63) - 13;

uint64_t block_size (uint64_t capacity)
{
    if (capacity > UINT64_MAX - kHeader)
        kvr_trap_oom ();
    return capacity + kHeader;
}

kvr_str* fresh_block (uint64_t capacity)
{
    auto* s = static_cast<kvr_str*> (std::malloc (block_size (capacity)));
    if (s == nullptr)
        kvr_trap_oom ();
    s->rc = 1;
    s->cap = capacity;
    return s;
}

// The spare block when `need` fits its window C >= need >= C/4, else null.
kvr_str* take_spare (uint64_t need)
{
    kvr_str* spare = kvr_str_spare;
    if (spare == nullptr || need > spare->cap || need < spare->cap / 4)
        return nullptr;
    kvr_str_spare = nullptr;
    spare->rc = 1;
    return spare;
}

} // namespace

// clang-format off
#define KVR_ASCII1(b) {-1, 1, 1, {static_cast<char>(b), 0, 0, 0, 0, 0, 0, 0}}
#define KVR_ASCII1_X8(b) KVR_ASCII1(b), KVR_ASCII1((b) + 1), KVR_ASCII1((b) + 2), KVR_ASCII1((b) + 3), \
                         KVR_ASCII1((b) + 4), KVR_ASCII1((b) + 5), KVR_ASCII1((b) + 6), KVR_ASCII1((b) + 7)
#define KVR_ASCII1_X32(b) KVR_ASCII1_X8(b), KVR_ASCII1_X8((b) + 8), KVR_ASCII1_X8((b) + 16), KVR_ASCII1_X8((b) + 24)
// clang-format on

extern "C"
{

    const kvr_str_lit8 kvr_ascii1[128] = {KVR_ASCII1_X32 (0), KVR_ASCII1_X32 (32), KVR_ASCII1_X32 (64),
                                          KVR_ASCII1_X32 (96)};
    const kvr_str_lit8 kvr_lit_fffd = {-1, 3, 3, {'\xEF', '\xBF', '\xBD', 0, 0, 0, 0, 0}};
    const kvr_str_lit8 kvr_lit_true = {-1, 4, 4, {'t', 'r', 'u', 'e', 0, 0, 0, 0}};
    const kvr_str_lit8 kvr_lit_false = {-1, 5, 5, {'f', 'a', 'l', 's', 'e', 0, 0, 0}};
    const kvr_str_lit8 kvr_lit_empty = {-1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

    kvr_str* kvr_str_spare = nullptr;

    kvr_str* kvr_str_new (const void* bytes, uint64_t length)
    {
        kvr_str* s = fresh_block (length);
        s->len = length;
        if (length != 0)
            std::memcpy (s->bytes, bytes, length);
        s->bytes[length] = '\0';
        return s;
    }

    kvr_str* kvr_str_alloc_raw (uint64_t length, uint64_t capacity)
    {
        kvr_str* s = take_spare (capacity);
        if (s == nullptr)
            s = fresh_block (capacity);
        s->len = length;
        return s;
    }

    kvr_str* kvr_str_regrow (kvr_str* s, uint64_t capacity)
    {
        kvr_sidx_purge (s);
        auto* grown = static_cast<kvr_str*> (std::realloc (s, block_size (capacity)));
        if (grown == nullptr)
            kvr_trap_oom ();
        grown->cap = capacity;
        return grown;
    }

    void kvr_str_release (kvr_str* s)
    {
        if (s == nullptr || s->rc == KVR_STR_IMMORTAL)
            return;
        if (--s->rc != 0)
            return;
        kvr_sidx_purge (s);
        if (s->cap < KVR_STR_SPARE_MIN)
        {
            std::free (s);
            return;
        }
        kvr_str* old = kvr_str_spare;
        kvr_str_spare = s;
        std::free (old);
    }

    void kvr_str_release_v (void* s)
    {
        kvr_str_release (static_cast<kvr_str*> (s));
    }

    void* kvr_str_retain_v (void* v)
    {
        auto* s = static_cast<kvr_str*> (v);
        if (s->rc != KVR_STR_IMMORTAL)
            ++s->rc;
        return s;
    }

    kvr_str* kvr_str_concat (kvr_str* a, kvr_str* b)
    {
        const uint64_t la = a->len;
        const uint64_t lb = b->len;
        if (la > UINT64_MAX - 26 || lb > UINT64_MAX - 26 - la)
            kvr_trap_oom ();
        const uint64_t total = la + lb;

        if (a != b && a->rc == 1 && a->cap >= total)
        {
            std::memcpy (a->bytes + la, b->bytes, lb);
            a->len = total;
            a->bytes[total] = '\0';
            kvr_sidx_note_append (a, la);
            a->rc = 2;
            return a;
        }

        uint64_t capacity;
        if (a->rc == 1)
        {
            const uint64_t ca = a->cap;
            const uint64_t grown = ca > UINT64_MAX - ca / 2 - 16 ? UINT64_MAX : ca + ca / 2 + 16;
            capacity = grown > total ? grown : total;
        }
        else if (total < KVR_STR_SPARE_MIN)
        {
            capacity = total;
        }
        else
        {
            capacity = total > kGrowLimit ? total : total + total / 2;
        }

        kvr_str* s = take_spare (total);
        if (s == nullptr)
            s = fresh_block (capacity);
        s->len = total;
        std::memcpy (s->bytes, a->bytes, la);
        std::memcpy (s->bytes + la, b->bytes, lb);
        s->bytes[total] = '\0';
        return s;
    }

} // extern "C"
