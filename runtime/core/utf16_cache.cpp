// The UTF-16 index cache: per-string UTF-16 length, a cursor at the last
// converted position and, for strings of 64 KiB or more, checkpoints about
// every 4096 bytes, so conversions between script (UTF-16) indices and byte
// offsets stay cheap. Two tables of four entries, replaced round robin; only
// the sparse table (large strings) owns checkpoint lists. Entries are keyed by
// address and hold no reference: string.cpp purges or invalidates them when a
// block is freed, moved or appended to.
//
// Invariants of an entry: the scanned prefix ends at a character boundary;
// checkpoints lie inside it, ascending in both coordinates, starting at
// {0, 0}; the cursor is at a character boundary; u16_len == len means the
// string is pure ASCII and every conversion is the identity.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kvr_str.h"
#include "string_internal.h"

// Turns UTF-16 indices into byte offsets and back by scanning a string lazily and then walking
// from the nearest known position. A caller takes an entry from kvr_sidx and hands it to a
// conversion, which extends the scanned prefix chunk by chunk, lets kvr_sidx_finish settle the
// length, picks a start with nearest, walks by character and leaves the cursor where it stopped.
// An entry pointer is good only until a later kvr_sidx call recycles its slot. The tables and
// clocks are plain globals that these functions share.
extern "C"
{
    kvr_sidx_entry kvr_sidx_cursor_tab[4];
    kvr_sidx_entry kvr_sidx_sparse_tab[4];
    // The clock modulo the number of ways picks the slot for a new entry. Hits do not advance it,
    // so a slot is replaced in turn even if it was used a moment ago.
    uint32_t kvr_sidx_cursor_clock = 0;
    uint32_t kvr_sidx_sparse_clock = 0;
    uint8_t kvr_sidx_cleanup_registered = 0;
}

namespace
{

const unsigned char* bytes_of (const kvr_str* s)
{
    return reinterpret_cast<const unsigned char*> (s->bytes);
}

// The list is freed before the zeroing wipes the pointer to it. A cleared entry has a null str,
// but its u16_len of 0 would read as a known length, so whoever fills the slot must set it to -1
// or copy a whole entry in.
void clear_entry (kvr_sidx_entry* e)
{
    std::free (e->points);
    std::memset (e, 0, sizeof *e);
}

bool is_ascii (const kvr_sidx_entry* e, const kvr_str* s)
{
    // A negative u16_len means the length is not known yet, so a string whose scanned part is all
    // ASCII does not qualify until kvr_sidx_finish has run.
    return e->u16_len >= 0 && static_cast<uint64_t> (e->u16_len) == s->len;
}

constexpr uint64_t kHigh = UINT64_C (0x8080808080808080);

// UTF-16 units of n bytes starting at a character boundary: continuation
// bytes count 0, lead bytes F0 and above 2, everything else 1.
uint64_t count_units (const unsigned char* p, uint64_t n, bool* all_ascii)
{
    uint64_t units = 0;
    uint64_t high = 0;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        uint64_t w;
        std::memcpy (&w, p + i, 8);
        const uint64_t h = w & kHigh;
        high |= h;
        if (h == 0)
        {
            units += 8;
            continue;
        }
        // The shift lines each byte's bit 6 up with its bit 7, so a byte is marked when bit 7 is
        // set and bit 6 is clear. Bits that cross into the next byte land low and are masked off
        // by h.
        const uint64_t cont = h & ~(w << 1);                              // 10xxxxxx
        const uint64_t four = w & (w << 1) & (w << 2) & (w << 3) & kHigh; // 1111xxxx
        // One unit per byte, less the continuation bytes, plus one for each four-byte lead. F0 9F
        // 98 80 and four ASCII letters give 8 - 3 + 1 = 6: a surrogate pair and four single units.
        units += 8 - static_cast<uint64_t> (__builtin_popcountll (cont)) +
                 static_cast<uint64_t> (__builtin_popcountll (four));
    }
    for (; i < n; ++i)
    {
        const unsigned char b = p[i];
        high |= b & 0x80u;
        units += (b & 0xC0u) == 0x80u ? 0 : b >= 0xF0u ? 2 : 1;
    }
    *all_ascii = high == 0;
    return units;
}

// The same count for the full rebuild, 16 bytes at a time where SSE2 exists.
uint64_t count_units_wide (const unsigned char* p, uint64_t n)
{
    uint64_t units = 0;
    uint64_t i = 0;
#if defined(__SSE2__)
    // Signed bytes: 80-BF are -128..-65, F0-FF are -16..-1.
    const __m128i below_c0 = _mm_set1_epi8 (static_cast<char> (0xC0));
    const __m128i above_ef = _mm_set1_epi8 (static_cast<char> (0xEF));
    const __m128i zero = _mm_setzero_si128 ();
    for (; i + 16 <= n; i += 16)
    {
        const __m128i v = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p + i));
        const auto cont = static_cast<unsigned> (_mm_movemask_epi8 (_mm_cmplt_epi8 (v, below_c0)));
        // The second comparison is needed because ASCII bytes are positive as signed values and
        // would also pass as greater than EF, which is -17.
        const __m128i lead4 = _mm_and_si128 (_mm_cmpgt_epi8 (v, above_ef), _mm_cmplt_epi8 (v, zero));
        const auto four = static_cast<unsigned> (_mm_movemask_epi8 (lead4));
        units += 16 - static_cast<uint64_t> (__builtin_popcount (cont)) +
                 static_cast<uint64_t> (__builtin_popcount (four));
    }
#endif
    bool ascii;
    return units + count_units (p + i, n - i, &ascii);
}

// End of the chunk that starts at `from`: 4096 bytes on, moved forward to
// the next character start (or the end).
uint64_t chunk_end (const kvr_str* s, uint64_t from)
{
    const uint64_t left = s->len - from;
    uint64_t end = from + (left < KVR_SIDX_CHUNK ? left : KVR_SIDX_CHUNK);
    const unsigned char* p = bytes_of (s);
    // Without this step a checkpoint could fall inside a character. If a two-byte character
    // occupies bytes 4095 and 4096, the chunk from 0 ends at 4097, not 4096.
    while (end < s->len && (p[end] & 0xC0u) == 0x80u)
        ++end;
    return end;
}

void note_list_allocated ()
{
    if (!kvr_sidx_cleanup_registered)
    {
        kvr_library_register_reset (kvr_sidx_reset_all);
        kvr_sidx_cleanup_registered = 1;
    }
}

// Appends a checkpoint, doubling the list when full (16 first); a failed
// growth marks the entry failed and keeps the list as it is.
void push_point (kvr_sidx_entry* e, uint64_t u16, uint64_t off)
{
    // After one failed growth later points are dropped too, so the list has no hole in it.
    // Conversions beyond its end still work; they just walk further from another known position.
    if (e->failed)
        return;
    if (e->npoints == e->cap_points)
    {
        const uint64_t cap = e->cap_points == 0 ? 16 : e->cap_points * 2;
        void* grown = cap > SIZE_MAX / sizeof (kvr_sidx_point)
                          ? nullptr
                          : std::realloc (e->points, cap * sizeof (kvr_sidx_point));
        if (grown == nullptr)
        {
            e->failed = 1;
            return;
        }
        if (e->points == nullptr)
            note_list_allocated ();
        e->points = static_cast<kvr_sidx_point*> (grown);
        e->cap_points = cap;
    }
    e->points[e->npoints++] = {u16, off};
}

// One full pass: {0, 0}, then the end of every 4096-byte chunk with its
// cumulative units. Built aside so a failure leaves the old list in place.
void rebuild_dense (kvr_str* s, kvr_sidx_entry* e)
{
    const uint64_t len = s->len;
    // Each chunk but the last covers at least 4096 bytes, so there are at most len / 4096 + 1
    // chunks, plus the {0, 0} point. A length of 70000 gives 17 + 2 = 19: the origin, 17 full
    // chunks and the remainder.
    const uint64_t most = len / KVR_SIDX_CHUNK + 2;
    auto* pts = most > SIZE_MAX / sizeof (kvr_sidx_point)
                    ? nullptr
                    : static_cast<kvr_sidx_point*> (std::malloc (most * sizeof (kvr_sidx_point)));
    if (pts == nullptr)
    {
        // The mark also keeps kvr_sidx_finish from trying this full pass again on every later
        // conversion.
        e->failed = 1;
        return;
    }
    note_list_allocated ();
    uint64_t n = 0;
    uint64_t units = 0;
    pts[n++] = {0, 0};
    for (uint64_t at = 0; at < len;)
    {
        const uint64_t end = chunk_end (s, at);
        units += count_units_wide (bytes_of (s) + at, end - at);
        pts[n++] = {units, end};
        at = end;
    }
    std::free (e->points);
    e->points = pts;
    e->npoints = n;
    e->cap_points = most;
    e->dense = 1;
}

struct Pos
{
    uint64_t u16;
    uint64_t off;
};

uint64_t distance (uint64_t a, uint64_t b)
{
    return a > b ? a - b : b - a;
}

// The nearest known position to `target`, measured on the byte offsets
// (by_u16 false) or the UTF-16 indices; a later candidate wins only when
// strictly nearer.
Pos nearest (const kvr_str* s, const kvr_sidx_entry* e, uint64_t target, bool by_u16)
{
    const auto key = [by_u16] (Pos p) { return by_u16 ? p.u16 : p.off; };
    Pos best{0, 0};
    const auto offer = [&] (Pos p)
    {
        if (distance (key (p), target) < distance (key (best), target))
            best = p;
    };
    if (e->npoints != 0)
    {
        // Binary search for the first checkpoint at or after the target, which relies on the
        // ascending order. With offsets 0, 4096 and 8192 and target 5000, lo ends at 2; of its
        // neighbours 8192 is 3192 away and 4096 only 904, so 4096 is kept.
        uint64_t lo = 0;
        uint64_t hi = e->npoints;
        while (lo < hi)
        {
            const uint64_t mid = lo + (hi - lo) / 2;
            const kvr_sidx_point& pt = e->points[mid];
            if ((by_u16 ? pt.u16 : pt.off) < target)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < e->npoints)
            offer ({e->points[lo].u16, e->points[lo].off});
        if (lo > 0)
            offer ({e->points[lo - 1].u16, e->points[lo - 1].off});
    }
    offer ({e->cur_u16, e->cur_off});
    if (e->u16_len >= 0)
        offer ({static_cast<uint64_t> (e->u16_len), s->len});
    return best;
}

// Needs a character boundary with off above 0. It goes back at least one byte, then over
// continuation bytes to the lead byte, whose value tells how many units to take off.
void step_back (const unsigned char* p, Pos* pos)
{
    do
    {
        --pos->off;
    } while (pos->off > 0 && (p[pos->off] & 0xC0u) == 0x80u);
    pos->u16 -= p[pos->off] >= 0xF0u ? 2 : 1;
}

// kvr_sidx_extend_one starts no list while it has met only ASCII, so a large string scanned part
// way may still lack one. Its callers have already returned if the whole string is ASCII.
void start_points_if_ascii_prefix (kvr_str* s, kvr_sidx_entry* e)
{
    if (e->npoints == 0 && e->scanned_off > 0 && e->scanned_u16 == e->scanned_off)
        kvr_sidx_prepare_points (s, e);
}

uint32_t decode_at (const unsigned char* p, uint64_t left)
{
    // Indexed by sequence length; each mask keeps the payload bits of the lead byte. For C3 A9 the
    // lead gives 3, and 3 << 6 | 0x29 is 0xE9.
    static constexpr unsigned char kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    const uint64_t seq = kvr_utf8_seq_len (p[0]);
    const uint64_t n = seq > left ? left : seq;
    uint32_t cp = p[0] & kLeadMask[seq];
    for (uint64_t i = 1; i < n; ++i)
        cp = (cp << 6) | (p[i] & 0x3Fu);
    return cp;
}

} // namespace

void kvr_sidx_note_append (kvr_str* s, uint64_t old_len)
{
    for (kvr_sidx_entry* tab : {kvr_sidx_cursor_tab, kvr_sidx_sparse_tab})
    {
        for (unsigned i = 0; i < KVR_SIDX_WAYS; ++i)
        {
            kvr_sidx_entry* e = &tab[i];
            if (e->str == s)
            {
                // The counts for the old bytes stay usable, but a stale total would be returned by
                // kvr_str_utf16_len and offered by nearest as the position of the new end.
                e->u16_len = -1;
                if (e->scanned_off > old_len)
                    e->scanned_off = old_len;
            }
        }
    }
}

extern "C"
{

    kvr_sidx_entry* kvr_sidx (kvr_str* s)
    {
        if (s->len < KVR_SIDX_SPARSE_MIN)
        {
            for (kvr_sidx_entry& e : kvr_sidx_cursor_tab)
                if (e.str == s)
                    return &e;
            kvr_sidx_entry* slot = &kvr_sidx_cursor_tab[kvr_sidx_cursor_clock % KVR_SIDX_WAYS];
            ++kvr_sidx_cursor_clock;
            clear_entry (slot);
            slot->str = s;
            slot->u16_len = -1;
            return slot;
        }
        for (kvr_sidx_entry& e : kvr_sidx_sparse_tab)
            if (e.str == s)
                return &e;
        kvr_sidx_entry* slot = &kvr_sidx_sparse_tab[kvr_sidx_sparse_clock % KVR_SIDX_WAYS];
        ++kvr_sidx_sparse_clock;
        clear_entry (slot);
        // A string that grew past 64 KiB by in-place appends brings its entry along.
        for (kvr_sidx_entry& e : kvr_sidx_cursor_tab)
        {
            if (e.str == s)
            {
                *slot = e;
                // Zeroed without a free, unlike clear_entry: after the struct copy any list
                // belongs to the sparse slot.
                std::memset (&e, 0, sizeof e);
                return slot;
            }
        }
        slot->str = s;
        slot->u16_len = -1;
        return slot;
    }

    void kvr_sidx_purge (const kvr_str* s)
    {
        for (kvr_sidx_entry* tab : {kvr_sidx_cursor_tab, kvr_sidx_sparse_tab})
        {
            for (unsigned i = 0; i < KVR_SIDX_WAYS; ++i)
                if (tab[i].str == s)
                    clear_entry (&tab[i]);
        }
    }

    void kvr_sidx_extend_one (kvr_str* s, kvr_sidx_entry* e)
    {
        const uint64_t from = e->scanned_off;
        if (from >= s->len)
            return;
        const uint64_t end = chunk_end (s, from);
        bool ascii;
        const uint64_t units = count_units (bytes_of (s) + from, end - from, &ascii);
        // This must run before the counts move on. kvr_sidx_prepare_points recognises an ASCII
        // prefix by scanned_u16 == scanned_off, which no longer holds once this chunk is added.
        if (e->npoints == 0 && !ascii)
            kvr_sidx_prepare_points (s, e);
        e->scanned_u16 += units;
        e->scanned_off = end;
        if (e->npoints != 0 && !e->failed && e->points[e->npoints - 1].off != end)
            push_point (e, e->scanned_u16, end);
    }

    void kvr_sidx_finish (kvr_str* s, kvr_sidx_entry* e)
    {
        if (e->scanned_off != s->len)
            return;
        e->u16_len = static_cast<int64_t> (e->scanned_u16);
        if (e->scanned_u16 == s->len)
        {
            // Conversions on an ASCII string return before they look at checkpoints, so the list
            // is given back. With npoints at 0, a later append of other text can start a new one.
            std::free (e->points);
            e->points = nullptr;
            e->npoints = 0;
            e->cap_points = 0;
            e->dense = 0;
            return;
        }
        // The list is not dense if it was never started or began only after a non-ASCII prefix had
        // been scanned. One full pass then replaces it with evenly spaced points.
        if (s->len >= KVR_SIDX_SPARSE_MIN && !e->dense && !e->failed)
            rebuild_dense (s, e);
    }

    void kvr_sidx_prepare_points (kvr_str* s, kvr_sidx_entry* e)
    {
        if (s->len < KVR_SIDX_SPARSE_MIN || e->npoints != 0 || e->failed)
            return;
        push_point (e, 0, 0);
        const uint64_t scanned = e->scanned_off;
        if (scanned > 0)
        {
            // Index and offset are equal throughout an ASCII prefix, so its checkpoints need no
            // second read. With 12288 bytes scanned the loop adds 4096 and 8192, and the step
            // after it adds 12288.
            if (e->scanned_u16 == scanned && scanned > KVR_SIDX_CHUNK)
                for (uint64_t k = KVR_SIDX_CHUNK; k < scanned; k += KVR_SIDX_CHUNK)
                    push_point (e, k, k);
            // The first push may have failed and left the list empty, in which case there is no
            // last point to compare with.
            if (e->npoints != 0 && e->points[e->npoints - 1].off != scanned)
                push_point (e, e->scanned_u16, scanned);
        }
        e->dense = e->scanned_off == e->scanned_u16;
    }

    uint64_t kvr_byte_to_u16_c (kvr_str* s, kvr_sidx_entry* e, uint64_t off)
    {
        if (off > s->len)
            off = s->len;
        if (is_ascii (e, s))
            return off;
        while (e->scanned_off < off)
            kvr_sidx_extend_one (s, e);
        kvr_sidx_finish (s, e);
        if (is_ascii (e, s))
            return off;
        start_points_if_ascii_prefix (s, e);

        const unsigned char* p = bytes_of (s);
        Pos pos = nearest (s, e, off, false);
        // Wherever the walk starts, it ends at the first character boundary at or after off. An
        // offset inside a character therefore counts that character: off 1 in a string of one
        // two-byte character moves on to offset 2 and returns 1.
        while (pos.off > off)
            step_back (p, &pos);
        while (pos.off < off)
        {
            const unsigned char lead = p[pos.off];
            const uint64_t n = kvr_utf8_seq_len (lead);
            pos.u16 += lead >= 0xF0u ? 2 : 1;
            pos.off = n > s->len - pos.off ? s->len : pos.off + n;
        }
        e->cur_u16 = pos.u16;
        e->cur_off = pos.off;
        return pos.u16;
    }

    uint64_t kvr_u16_to_byte_c (kvr_str* s, kvr_sidx_entry* e, uint64_t idx, bool* inside)
    {
        *inside = false;
        if (is_ascii (e, s))
            return idx < s->len ? idx : s->len;
        while (e->scanned_u16 < idx && e->scanned_off < s->len)
        {
            const uint64_t before = e->scanned_u16;
            kvr_sidx_extend_one (s, e);
            if (e->scanned_u16 == before)
                break;
        }
        kvr_sidx_finish (s, e);
        if (is_ascii (e, s))
            return idx < s->len ? idx : s->len;
        start_points_if_ascii_prefix (s, e);

        const unsigned char* p = bytes_of (s);
        Pos pos = nearest (s, e, idx, true);
        while (pos.u16 > idx)
            step_back (p, &pos);
        while (pos.u16 < idx && pos.off < s->len)
        {
            const unsigned char lead = p[pos.off];
            if (lead >= 0xF0u)
            {
                // The index names the second half of a surrogate pair, which has no byte offset of
                // its own, so the walk stays at the lead byte. For a four-byte character at offset
                // 0, index 1 gives offset 0 with inside set, and index 2 gives offset 4.
                if (pos.u16 + 1 == idx)
                {
                    *inside = true;
                    break;
                }
                pos.u16 += 2;
            }
            else
            {
                pos.u16 += 1;
            }
            const uint64_t n = kvr_utf8_seq_len (lead);
            pos.off = n > s->len - pos.off ? s->len : pos.off + n;
        }
        // Saved even when the walk stopped for inside, since pos is then still at a character
        // start. A loop over rising indices thus resumes next to its last position.
        e->cur_u16 = pos.u16;
        e->cur_off = pos.off;
        return pos.off;
    }

    void kvr_sidx_reset_all (void)
    {
        for (kvr_sidx_entry& e : kvr_sidx_cursor_tab)
            clear_entry (&e);
        for (kvr_sidx_entry& e : kvr_sidx_sparse_tab)
            clear_entry (&e);
        kvr_sidx_cursor_clock = 0;
        kvr_sidx_sparse_clock = 0;
    }

    double kvr_str_utf16_len (kvr_str* s)
    {
        kvr_sidx_entry* e = kvr_sidx (s);
        if (e->u16_len < 0)
        {
            // chunk_end does not pass len, so the loop leaves scanned_off equal to len and
            // kvr_sidx_finish can set u16_len. An empty string skips the loop and gets length 0.
            while (e->scanned_off < s->len)
                kvr_sidx_extend_one (s, e);
            kvr_sidx_finish (s, e);
        }
        return static_cast<double> (e->u16_len);
    }

    double kvr_str_char_code_at (kvr_str* s, double index)
    {
        const double x = std::isnan (index) ? 0.0 : std::trunc (index);
        // UTF-8 text has at least as many bytes as UTF-16 units, so len is an upper bound that
        // rejects far indices before the cache is touched. The exact end is tested after the
        // conversion.
        if (x < 0.0 || x >= static_cast<double> (s->len))
            return NAN;
        const auto i = static_cast<uint64_t> (kvr_f64_trunc_i64 (x));
        kvr_sidx_entry* e = kvr_sidx (s);
        const unsigned char* p = bytes_of (s);
        if (is_ascii (e, s))
            return p[i];
        bool inside = false;
        const uint64_t off = kvr_u16_to_byte_c (s, e, i, &inside);
        if (off >= s->len)
            return NAN;
        const uint32_t c = decode_at (p + off, s->len - off);
        if (c < 0x10000)
            return c;
        // U+1F600 gives 0xD800 + (0xF600 >> 10) = 0xD83D and 0xDC00 + 0x200 = 0xDE00. The low half
        // needs no subtraction because the low ten bits of 0x10000 are zero.
        return inside ? 0xDC00 + (c & 0x3FF) : 0xD800 + ((c - 0x10000) >> 10);
    }

} // extern "C"
