// The cycle collector: trial deletion (mark gray, scan, collect white) over
// buffered possible roots, with a nursery (generation 0) and a mature
// generation (1). Everything runs inside the release call that triggers it,
// on the releasing thread.
//
// Colours and invariants:
//   black      in use. New objects, retained objects, survivors of a pass.
//   purple     its count dropped without reaching zero; it sits in the root
//              buffer of its generation (buffered = 1, root_index = its slot).
//   gray       trial-deleted: every internal edge from a gray object has been
//              taken off its child's count.
//   white      gray with nothing left holding it from outside: garbage unless a
//              black object reaches it, which turns it black again and gives
//              its counts back.
//   collected  garbage of the running pass, freed in list order at its end.
// The visits are named by the step they serve: mg = mark gray, sb = scan
// black, cw = collect white, xg = cross-generation (what nursery garbage holds
// of the mature generation).
// Only objects of a generation <= kvr_gen_limit take part in a pass; edges
// into older objects are left alone, and the pin list settles what garbage of
// the nursery held of the mature generation. An object becomes mature the
// first time a pass finds it alive and never goes back.
//
// Traversals use an explicit work stack instead of recursion, so a long chain
// of cells cannot exhaust a small (audio thread) stack.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "collector.h"
#include "kvr_abi.h"
#include "kvr_assert.h"
#include "kvr_value.h"
#include "trap_categories.h"

extern "C"
{
    kvr_cyc_list kvr_roots[2];
    int64_t kvr_cyc_live;
    int64_t kvr_cyc_live_after_full;
    int64_t kvr_cyc_nbuffered;
    int64_t kvr_cyc_trigger;
    uint8_t kvr_collecting;
    int64_t kvr_cyc_nursery_threshold;
    uint32_t kvr_gen_limit;
    int64_t kvr_cyc_scheduled_mature_age;
    kvr_cyc_list kvr_cands;
    kvr_cyc_list kvr_white;
    kvr_cyc_list kvr_xgen;
    kvr_cyc_list kvr_promote;
    int64_t kvr_xg_freed;
}

namespace
{

constexpr int64_t kDefaultThreshold = 256;

// Work stack entries are object pointers; objects are 8-aligned, so the low
// bit tells the second visit of a post-order walk (or scan-black mode).
kvr_cyc_list g_work;
constexpr uintptr_t kMark = 1;

// Deaths queued by kvr_cyc_release_dead while one is being processed, linked
// through the dead objects' root_index.
void* g_dead_head;
bool g_draining;

inline int64_t& rc_of (void* obj)
{
    return *static_cast<int64_t*> (obj);
}
inline kvr_cyc_header* hdr (void* obj)
{
    return kvr_cyc_hdr (obj);
}

void list_push (kvr_cyc_list& l, void* p)
{
    if (l.len == l.cap)
    {
        uint64_t ncap = l.cap == 0 ? 64 : l.cap * 2;
        if (l.cap > (UINT64_MAX / sizeof (void*)) / 2)
            kvr_trap_oom ();
        void** n = static_cast<void**> (std::realloc (l.items, ncap * sizeof (void*)));
        if (n == nullptr)
            kvr_trap_oom ();
        l.items = n;
        l.cap = ncap;
    }
    KVR_ASSERT (l.len < l.cap);
    l.items[l.len++] = p;
}

inline void work_push (void* obj, uintptr_t mark)
{
    list_push (g_work, reinterpret_cast<void*> (reinterpret_cast<uintptr_t> (obj) | mark));
}

inline void trace_with (void* obj, kvr_visit_fn visit)
{
    kvr_trace_fn t = hdr (obj)->trace;
    if (t != nullptr)
        t (obj, visit, nullptr);
}

inline bool live_child (void* child)
{
    return child != nullptr && rc_of (child) != KVR_RC_IMMORTAL;
}

// A child the four marking visits act on.
inline bool eligible (void* child)
{
    return live_child (child) && hdr (child)->generation <= kvr_gen_limit;
}

int64_t threshold ()
{
    if (kvr_cyc_nursery_threshold == 0)
    {
        int64_t t = kDefaultThreshold;
        const char* s = std::getenv ("KVR_CYCLE_THRESHOLD");
        if (s != nullptr && *s != '\0')
        {
            char* end = nullptr;
            errno = 0;
            long long v = std::strtoll (s, &end, 10);
            if (errno == 0 && end != s && *end == '\0' && v >= 1)
                t = static_cast<int64_t> (v);
        }
        kvr_cyc_nursery_threshold = t;
    }
    return kvr_cyc_nursery_threshold;
}

void buffer_append (void* obj)
{
    kvr_cyc_header* h = hdr (obj);
    kvr_cyc_list& buf = kvr_roots[h->generation != 0 ? 1 : 0];
    list_push (buf, obj);
    h->buffered = 1;
    h->root_index = static_cast<int64_t> (buf.len - 1);
    KVR_ASSERT (buf.items[h->root_index] == obj);
    kvr_cyc_nbuffered += 1;
}

// Takes a buffered object out of its root buffer by moving the last entry
// into its slot.
void unbuffer (void* obj)
{
    kvr_cyc_header* h = hdr (obj);
    if (h->buffered == 0)
        return;
    const int gen = h->generation != 0 ? 1 : 0;
    kvr_cyc_list& buf = kvr_roots[gen];
    const uint64_t i = static_cast<uint64_t> (h->root_index);
    KVR_ASSERT (i < buf.len && buf.items[i] == obj);
    if (i < buf.len && buf.items[i] == obj)
    {
        void* last = buf.items[buf.len - 1];
        buf.items[i] = last;
        hdr (last)->root_index = static_cast<int64_t> (i);
        buf.len -= 1;
    }
    h->buffered = 0;
    kvr_cyc_nbuffered -= 1;
    kvr_cyc_trigger -= 1;
    if (gen == 1 && buf.len == 0)
        kvr_cyc_scheduled_mature_age = 0;
}

void blacken (void* obj)
{
    kvr_cyc_header* h = hdr (obj);
    h->colour = KVR_CYC_BLACK;
    if (h->generation == 0)
        list_push (kvr_promote, obj);
    work_push (obj, kMark);
}

void scan_gray (void* obj)
{
    if (rc_of (obj) > 0)
    {
        blacken (obj);
    }
    else
    {
        hdr (obj)->colour = KVR_CYC_WHITE;
        work_push (obj, 0);
    }
}

void drain_mark_gray ()
{
    while (g_work.len != 0)
    {
        void* o = g_work.items[--g_work.len];
        trace_with (o, kvr_mg_visit);
    }
}

void drain_scan ()
{
    while (g_work.len != 0)
    {
        uintptr_t e = reinterpret_cast<uintptr_t> (g_work.items[--g_work.len]);
        void* o = reinterpret_cast<void*> (e & ~kMark);
        trace_with (o, (e & kMark) != 0 ? kvr_sb_visit : kvr_scan_visit);
    }
}

// Post-order: children reach the garbage list before their parents.
void drain_collect_white ()
{
    while (g_work.len != 0)
    {
        uintptr_t e = reinterpret_cast<uintptr_t> (g_work.items[--g_work.len]);
        void* o = reinterpret_cast<void*> (e & ~kMark);
        if ((e & kMark) != 0)
        {
            list_push (kvr_white, o);
        }
        else
        {
            work_push (o, kMark);
            trace_with (o, kvr_cw_visit);
        }
    }
}

// Post-order again: a dying object's children are settled (and freed when
// they die too) before the object itself is freed.
void drain_xg_children ()
{
    while (g_work.len != 0)
    {
        uintptr_t e = reinterpret_cast<uintptr_t> (g_work.items[--g_work.len]);
        void* o = reinterpret_cast<void*> (e & ~kMark);
        if ((e & kMark) != 0)
        {
            hdr (o)->free (o);
            kvr_xg_freed += 1;
        }
        else
        {
            work_push (o, kMark);
            trace_with (o, kvr_xg_child_visit);
        }
    }
}

void begin_pass (uint32_t limit)
{
    kvr_collecting = 1;
    kvr_gen_limit = limit;
    kvr_cands.len = 0;
    g_work.len = 0;
}

// The nine steps of a pass, in the order kvr_cyc_pass runs them. Steps 5, 7
// and 9 belong to nursery passes only.

// 1. Candidates: the purple objects of the buffers taking part. The buffers
// are emptied; a candidate that survives is buffered again by step 7.
void gather_candidates (uint32_t limit)
{
    for (uint32_t g = 0; g <= limit; ++g)
    {
        kvr_cyc_list& buf = kvr_roots[g];
        for (uint64_t i = 0; i < buf.len; ++i)
        {
            void* o = buf.items[i];
            hdr (o)->buffered = 0;
            if (hdr (o)->colour == KVR_CYC_PURPLE)
                list_push (kvr_cands, o);
        }
        buf.len = 0;
    }
}

// 2. Mark gray: trial-delete every internal edge reachable from a candidate.
void mark_gray_candidates ()
{
    for (uint64_t i = 0; i < kvr_cands.len; ++i)
    {
        void* o = kvr_cands.items[i];
        if (hdr (o)->colour != KVR_CYC_GRAY)
        {
            hdr (o)->colour = KVR_CYC_GRAY;
            trace_with (o, kvr_mg_visit);
            drain_mark_gray ();
        }
    }
}

// 3. Scan: what is still held from outside turns black again, with its counts
// given back; the rest turns white. No candidate is left gray.
void scan_candidates ()
{
    for (uint64_t i = 0; i < kvr_cands.len; ++i)
    {
        void* o = kvr_cands.items[i];
        if (hdr (o)->colour == KVR_CYC_GRAY)
        {
            scan_gray (o);
            drain_scan ();
        }
    }
    for (uint64_t i = 0; i < kvr_cands.len; ++i)
        KVR_ASSERT (hdr (kvr_cands.items[i])->colour != KVR_CYC_GRAY);
}

// 4. Collect white: the garbage list, children before their parents.
void collect_white_candidates ()
{
    kvr_white.len = 0;
    for (uint64_t i = 0; i < kvr_cands.len; ++i)
    {
        void* o = kvr_cands.items[i];
        kvr_cyc_header* h = hdr (o);
        if (h->colour == KVR_CYC_WHITE && h->buffered == 0)
        {
            h->colour = KVR_CYC_COLLECTED;
            work_push (o, 0);
            drain_collect_white ();
        }
    }
}

// 5. Pin what nursery garbage holds of the mature generation, so freeing the
// garbage cannot free a mature object before step 9 settles it.
void pin_mature_children_of_garbage ()
{
    kvr_xgen.len = 0;
    for (uint64_t i = 0; i < kvr_white.len; ++i)
        trace_with (kvr_white.items[i], kvr_xg_pin_visit);
}

// 6. Promote the survivors found in the nursery.
void promote_nursery_survivors ()
{
    for (uint64_t i = 0; i < kvr_promote.len; ++i)
        hdr (kvr_promote.items[i])->generation = 1;
    kvr_promote.len = 0;
}

// 7. Surviving candidates of a nursery pass stay possible roots.
void rebuffer_surviving_candidates ()
{
    for (uint64_t i = 0; i < kvr_cands.len; ++i)
    {
        void* o = kvr_cands.items[i];
        kvr_cyc_header* h = hdr (o);
        if (h->colour != KVR_CYC_COLLECTED)
        {
            h->colour = KVR_CYC_PURPLE;
            if (h->buffered == 0)
                buffer_append (o);
        }
    }
}

// 8. Free the garbage, in list order; gives the number freed.
int64_t free_garbage ()
{
    const int64_t freed = static_cast<int64_t> (kvr_white.len);
    for (uint64_t i = 0; i < kvr_white.len; ++i)
    {
        void* o = kvr_white.items[i];
        hdr (o)->free (o);
    }
    kvr_white.len = 0;
    return freed;
}

// 9. Unpin: a mature object that only the garbage held (a count of 1 or 2:
// the pin and the dead reference) dies with it; any other gives both back
// and is buffered as a possible root.
void unpin_mature_children ()
{
    for (uint64_t i = 0; i < kvr_xgen.len; ++i)
    {
        void* o = kvr_xgen.items[i];
        if (rc_of (o) == 1 || rc_of (o) == 2)
        {
            rc_of (o) = 0;
            unbuffer (o);
            work_push (o, 0);
            drain_xg_children ();
        }
        else
        {
            rc_of (o) -= 2;
            kvr_cyc_on_release (o);
        }
    }
    kvr_xgen.len = 0;
}

// The pass's bookkeeping: the live count a full pass leaves, and the next
// trigger counted from what stays buffered.
void finish_pass (bool nursery)
{
    if (!nursery)
    {
        kvr_cyc_live_after_full = kvr_cyc_live;
        kvr_cyc_scheduled_mature_age = 0;
    }
    kvr_cyc_nbuffered = static_cast<int64_t> (kvr_roots[0].len + kvr_roots[1].len);
    kvr_cyc_trigger = kvr_cyc_nbuffered + threshold ();
    kvr_collecting = 0;
}

void run_chosen_pass ()
{
    const int64_t base = kvr_cyc_live_after_full > 4096 ? kvr_cyc_live_after_full : 4096;
    const int64_t quarter = kvr_cyc_live / 4;
    const int64_t mature_min = quarter > 256 ? quarter : 256;
    const bool full = kvr_cyc_live > base + base / 4 || static_cast<int64_t> (kvr_roots[1].len) >= mature_min;
    kvr_cyc_pass (full ? 1u : 0u);
}

} // namespace

extern "C"
{

    void* kvr_cyc_alloc (size_t size, kvr_trace_fn trace, kvr_free_fn free_fn)
    {
        if (size > SIZE_MAX - sizeof (kvr_cyc_header))
            kvr_trap_oom ();
        auto* h = static_cast<kvr_cyc_header*> (std::calloc (1, sizeof (kvr_cyc_header) + size));
        if (h == nullptr)
            kvr_trap_oom ();
        h->trace = trace;
        h->free = free_fn;
        h->colour = KVR_CYC_BLACK;
        kvr_cyc_live += 1;
        return h + 1;
    }

    void kvr_cyc_free (void* obj)
    {
        kvr_cyc_live -= 1;
        std::free (hdr (obj));
    }

    void kvr_cyc_on_release (void* obj)
    {
        kvr_cyc_header* h = hdr (obj);
        h->colour = KVR_CYC_PURPLE;
        if (h->buffered == 0)
            buffer_append (obj);
        if (kvr_collecting != 0 || kvr_cyc_nbuffered < kvr_cyc_trigger)
            return;
        run_chosen_pass ();
    }

    void kvr_cyc_on_dead (void* obj)
    {
        unbuffer (obj);
    }

    void kvr_cyc_release_dead (void* obj, kvr_free_fn drop_children)
    {
        kvr_cyc_on_dead (obj);
        kvr_cyc_header* h = hdr (obj);
        // The dead object is no longer the collector's: its free slot carries the
        // child-release step and its root index links the queue.
        h->free = drop_children;
        h->root_index = static_cast<int64_t> (reinterpret_cast<intptr_t> (g_dead_head));
        g_dead_head = obj;
        if (g_draining)
            return;
        g_draining = true;
        while (g_dead_head != nullptr)
        {
            void* o = g_dead_head;
            kvr_cyc_header* oh = hdr (o);
            g_dead_head = reinterpret_cast<void*> (static_cast<intptr_t> (oh->root_index));
            oh->free (o);
            kvr_cyc_free (o);
        }
        g_draining = false;
    }

    void kvr_mg_visit (void* child, void*)
    {
        if (!eligible (child))
            return;
        rc_of (child) -= 1;
        kvr_cyc_header* h = hdr (child);
        if (h->colour != KVR_CYC_GRAY)
        {
            h->colour = KVR_CYC_GRAY;
            work_push (child, 0);
        }
    }

    void kvr_scan_visit (void* child, void*)
    {
        if (!eligible (child) || hdr (child)->colour != KVR_CYC_GRAY)
            return;
        scan_gray (child);
    }

    void kvr_sb_visit (void* child, void*)
    {
        if (!eligible (child))
            return;
        rc_of (child) += 1;
        if (hdr (child)->colour != KVR_CYC_BLACK)
            blacken (child);
    }

    void kvr_cw_visit (void* child, void*)
    {
        if (!eligible (child))
            return;
        kvr_cyc_header* h = hdr (child);
        if (h->colour == KVR_CYC_WHITE && h->buffered == 0)
        {
            h->colour = KVR_CYC_COLLECTED;
            work_push (child, 0);
        }
    }

    void kvr_xg_pin_visit (void* child, void*)
    {
        if (!live_child (child) || hdr (child)->generation <= kvr_gen_limit)
            return;
        rc_of (child) += 1;
        list_push (kvr_xgen, child);
    }

    void kvr_xg_child_visit (void* child, void*)
    {
        if (!live_child (child))
            return;
        if (rc_of (child) >= 2)
        {
            rc_of (child) -= 1;
            kvr_cyc_on_release (child);
            return;
        }
        rc_of (child) = 0;
        unbuffer (child);
        work_push (child, 0);
    }

    int64_t kvr_cyc_pass (uint32_t gen_limit)
    {
        if (kvr_collecting != 0)
            return 0;
        const uint32_t limit = gen_limit != 0 ? 1u : 0u;
        const bool nursery = limit == 0;
        begin_pass (limit);

        gather_candidates (limit);
        mark_gray_candidates ();
        scan_candidates ();
        collect_white_candidates ();
        if (nursery)
            pin_mature_children_of_garbage ();
        promote_nursery_survivors ();
        if (nursery)
            rebuffer_surviving_candidates ();
        const int64_t freed = free_garbage ();
        kvr_xg_freed = 0;
        if (nursery)
            unpin_mature_children ();

        finish_pass (nursery);
        return freed + kvr_xg_freed;
    }

    void kvr_collect_cycles (void)
    {
        int64_t freed;
        do
        {
            freed = kvr_cyc_pass (1);
        } while (freed > 0 && (kvr_roots[0].len != 0 || kvr_roots[1].len != 0));
    }

    void kvr_cyc_collect_scheduled (void)
    {
        if (kvr_roots[0].len == 0 && kvr_roots[1].len == 0)
        {
            kvr_cyc_scheduled_mature_age = 0;
            return;
        }
        if (kvr_roots[1].len != 0)
        {
            kvr_cyc_scheduled_mature_age += 1;
            if (kvr_cyc_scheduled_mature_age >= threshold ())
            {
                kvr_cyc_pass (1);
                return;
            }
        }
        else
        {
            kvr_cyc_scheduled_mature_age = 0;
        }
        run_chosen_pass ();
    }

} // extern "C"
