// Maps and sets: SameValueZero keys, insertion order across deletes and
// re-inserts, growth, compaction and rehash, iteration while the table
// changes, the conversions, ownership of keys and values, and cycles through
// maps freed by the collector. Faults are traps, each in a child process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "array_test_support.h"
#include "kvr_map.h"
#include "kvr_runtime.h"
#include "support/case_name.h"
#include "trap_child.h"

namespace
{

using tevlo::test::CaseName;
using namespace arrays_test;

// These tests call the map and set runtime through its C interface and check both its answers and
// its bookkeeping: used slots, capacity, buckets and reference counts. Entries sit in insertion
// order, and a deleted one stays as a dead slot until a compaction squeezes it out, which is why a
// loop over indices asks whether each is live. A loop that changes the map enters the iteration
// first and exits afterwards, and compaction waits for the last exit. Probes count retains and
// frees to show who owns what. The cycle tests compare the collector's live count with a baseline,
// and the trap tests pass a body and the message it must end with.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();

// Copies the bits unchanged, which gives values that are awkward to write as literals: 1 becomes
// the smallest subnormal, and a NaN keeps its payload.
double from_bits (uint64_t w)
{
    double d = 0;
    std::memcpy (&d, &w, sizeof d);
    return d;
}

// Numbers need no callbacks. The last argument is 0 here and 1 in the tests whose maps the
// collector must follow.
kvr_map* f64_map ()
{
    return kvr_map_new (KVR_MAP_KEY_F64, KVR_MAP_VAL_F64, nullptr, nullptr, 0);
}

// String keys are counted by the map itself even though both callbacks are null; the callbacks
// serve reference keys and values.
kvr_map* str_map ()
{
    return kvr_map_new (KVR_MAP_KEY_STR, KVR_MAP_VAL_F64, nullptr, nullptr, 0);
}

// Values are probes, so each value the map drops shows up in the tally.
kvr_map* probe_valued (uint32_t key_kind)
{
    return kvr_map_new (key_kind, KVR_MAP_VAL_REF, probe_retain, probe_release, 0);
}

// The map takes its own reference when the key is new, so releasing ours leaves the map as the
// only owner. For a key already present, the temporary string is freed here.
void set_str (kvr_map* m, const std::string& key, double value)
{
    kvr_str* k = str (key);
    kvr_map_set_str_f64 (m, k, value);
    kvr_str_release (k);
}

bool has_str (kvr_map* m, const std::string& key)
{
    kvr_str* k = str (key);
    const bool found = kvr_map_has_str (m, k);
    kvr_str_release (k);
    return found;
}

bool delete_str (kvr_map* m, const std::string& key)
{
    kvr_str* k = str (key);
    const bool removed = kvr_map_delete_str (m, k);
    kvr_str_release (k);
    return removed;
}

// prefix followed by i (appended: GCC 12 misreports -Wrestrict on string +).
std::string named (const char* prefix, int i)
{
    std::string s (prefix);
    s.append (std::to_string (i));
    return s;
}

// The live string keys in iteration order, the way a for-of loop reads them.
std::vector<std::string> str_keys (kvr_map* m)
{
    std::vector<std::string> keys;
    // Entering holds off compaction, so an index keeps meaning the same entry until the exit. The
    // count is read again on each turn, so entries added during the loop would be seen.
    kvr_map_iter_enter (m);
    for (double i = 0; i < kvr_map_iter_count (m); ++i)
    {
        if (kvr_map_iter_live (m, i))
        {
            // The reader hands out a new reference, which must be released once the text is
            // copied.
            kvr_str* k = kvr_map_iter_key_str (m, i);
            keys.push_back (text_of (k));
            kvr_str_release (k);
        }
    }
    kvr_map_iter_exit (m);
    return keys;
}

// Reads without entering an iteration, as nothing changes the map in the loop. It also leaves the
// used count alone, whereas a last exit may compact.
std::vector<double> f64_keys (kvr_map* m)
{
    std::vector<double> keys;
    for (double i = 0; i < kvr_map_iter_count (m); ++i)
        if (kvr_map_iter_live (m, i))
            keys.push_back (kvr_map_iter_key_f64 (m, i));
    return keys;
}

// Borrows each string from its slot: no reference is taken, so the counts checked by the callers
// stay as they were.
std::vector<std::string> texts (const kvr_arr* a)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; i < a->len; ++i)
        out.push_back (text_of (static_cast<kvr_str*> (a->items[i].ptr)));
    return out;
}

// ---- keys ---------------------------------------------------------------------

struct KeyPair
{
    const char* name;
    double first;
    double second;
    // True when both doubles must land on the same entry.
    bool one_key;
};

class F64Keys : public testing::TestWithParam<KeyPair>
{
};

// The first key is set to 1 and the second to 2. If they are one key, the size is 1 and reading
// through the first gives 2; if not, the size is 2 and the first still gives 1.
TEST_P (F64Keys, CompareBySameValueZero)
{
    const KeyPair& c = GetParam ();
    kvr_map* m = f64_map ();
    kvr_map_set_f64_f64 (m, c.first, 1);
    kvr_map_set_f64_f64 (m, c.second, 2);
    EXPECT_EQ (kvr_map_size (m), c.one_key ? 1 : 2);
    double v = 0;
    ASSERT_TRUE (kvr_map_get_f64_f64 (m, c.first, &v));
    EXPECT_EQ (v, c.one_key ? 2 : 1);
    EXPECT_TRUE (kvr_map_has_f64 (m, c.second));
    kvr_map_release (m);
}

// Zeros of either sign are one key, and so are all these NaNs, whatever their sign or payload.
// Other doubles are distinct even when they differ only in the last bit, as 1.0 and its upper
// neighbour do.
INSTANTIATE_TEST_SUITE_P (
    Maps, F64Keys,
    testing::Values (KeyPair{"NegativeThenPositiveZero", -0.0, 0.0, true},
                     KeyPair{"QuietAndPayloadNaN", kNaN, from_bits (UINT64_C (0x7ff0000000000001)), true},
                     KeyPair{"NaNOfBothSigns", std::sqrt (-1.0), -kNaN, true},
                     KeyPair{"NeighbouringDoubles", 1.0, std::nextafter (1.0, 2.0), false},
                     KeyPair{"ZeroAndSmallestSubnormal", 0.0, from_bits (1), false},
                     KeyPair{"InfinitiesOfBothSigns", INFINITY, -INFINITY, false}),
    CaseName{});

TEST (MapKeys, NegativeZeroReadsBackAsPositiveZeroAndNaNAsOneCanonicalNaN)
{
    kvr_map* m = f64_map ();
    kvr_map_set_f64_f64 (m, -0.0, 1);
    kvr_map_set_f64_f64 (m, 0.0 / std::sqrt (0.0), 2); // a NaN made by arithmetic
    const std::vector<double> keys = f64_keys (m);
    ASSERT_EQ (keys.size (), 2u);
    EXPECT_EQ (keys[0], 0.0);
    // -0.0 equals 0.0, so the comparison above cannot see the sign; signbit can.
    EXPECT_FALSE (std::signbit (keys[0]));
    uint64_t bits = 0;
    // A NaN does not equal itself, so the stored key is compared by its bits.
    std::memcpy (&bits, &keys[1], sizeof bits);
    EXPECT_EQ (bits, KVR_MAP_NAN_KEY);
    kvr_map_release (m);
}

TEST (MapKeys, StringKeysCompareByContentAndAreRetainedOnlyWhenNew)
{
    kvr_map* m = str_map ();
    kvr_str* a = str ("key");
    kvr_str* b = str ("key"); // another block, same text
    kvr_map_set_str_f64 (m, a, 1);
    kvr_map_set_str_f64 (m, b, 2);
    EXPECT_EQ (kvr_map_size (m), 1);
    // Two owners of a: this test and the map. The second set found the key already there and
    // replaced only the value, so b gained no owner.
    EXPECT_EQ (a->rc, 2);
    EXPECT_EQ (b->rc, 1);
    double v = 0;
    ASSERT_TRUE (kvr_map_get_str_f64 (m, b, &v));
    EXPECT_EQ (v, 2);
    EXPECT_FALSE (has_str (m, std::string ("key\0", 4)));       // a trailing NUL makes another key
    kvr_map_set_str_f64 (m, KVR_STR_STATIC (kvr_lit_empty), 3); // immortal keys are never counted
    EXPECT_TRUE (has_str (m, ""));
    // Deleting through b removes the entry that holds a, and it is a whose count drops.
    EXPECT_TRUE (kvr_map_delete_str (m, b));
    EXPECT_EQ (a->rc, 1);
    kvr_map_release (m);
    kvr_str_release (a);
    kvr_str_release (b);
}

TEST (MapKeys, RefKeysCompareByIdentityAndTheSetOwnsOneReferenceEach)
{
    probe_tally () = {};
    kvr_map* set = kvr_set_new_ref (probe_retain, probe_release);
    Probe* p = new_probe (1);
    Probe* q = new_probe (1); // equal content, other identity
    kvr_map_set_ref_f64 (set, p, 0);
    kvr_map_set_ref_f64 (set, p, 0);
    kvr_map_set_ref_f64 (set, q, 0);
    EXPECT_EQ (kvr_map_size (set), 2);
    // One reference is ours and one the set's; adding p again took none.
    EXPECT_EQ (p->rc, 2);
    EXPECT_TRUE (kvr_map_has_ref (set, q));
    EXPECT_TRUE (kvr_map_delete_ref (set, q));
    EXPECT_FALSE (kvr_map_delete_ref (set, q));
    EXPECT_EQ (q->rc, 1);
    probe_release (q);
    probe_release (p);
    // Only q is freed: the delete had already dropped the set's reference to it. The set still
    // keeps p alive.
    EXPECT_EQ (probe_tally ().freed, 1);
    kvr_map_release (set); // drops the last reference to p
    EXPECT_EQ (probe_tally ().freed, 2);
}

TEST (MapKeys, LookupsOnANeverWrittenMapFindNothing)
{
    kvr_map* m = f64_map ();
    double v = 7;
    EXPECT_FALSE (kvr_map_has_f64 (m, 0));
    EXPECT_FALSE (kvr_map_get_f64_f64 (m, 0, &v));
    // A failed get leaves the output untouched, so the 7 stays.
    EXPECT_EQ (v, 7);
    EXPECT_FALSE (kvr_map_delete_f64 (m, 0));
    EXPECT_EQ (kvr_map_get_f64_ref (m, 0), nullptr);
    // The table is allocated by the first insert, and lookups and deletes must not trigger that.
    EXPECT_EQ (m->nbuckets, 0u);
    kvr_map_release (m);
}

// ---- order and values ---------------------------------------------------------

TEST (MapOrder, DeleteAndReinsertMovesAKeyToTheEndWhileResettingKeepsItsPlace)
{
    kvr_map* m = str_map ();
    for (const char* k : {"a", "b", "c", "d"})
        set_str (m, k, 1);
    EXPECT_TRUE (delete_str (m, "b"));
    EXPECT_FALSE (delete_str (m, "b"));
    // b was deleted, so it comes back as a new entry at the end. a is still live, so setting it
    // changes the value in its old place: a, b, c, d becomes a, c, d, b.
    set_str (m, "b", 2);
    set_str (m, "a", 3);
    EXPECT_EQ (str_keys (m), (std::vector<std::string>{"a", "c", "d", "b"}));
    double v = 0;
    kvr_str* a = str ("a");
    ASSERT_TRUE (kvr_map_get_str_f64 (m, a, &v));
    EXPECT_EQ (v, 3);
    kvr_str_release (a);
    EXPECT_EQ (kvr_map_size (m), 4);
    kvr_map_release (m);
}

TEST (MapValues, ResettingARefValueReleasesTheOldOneAndGettersRetain)
{
    probe_tally () = {};
    kvr_map* m = probe_valued (KVR_MAP_KEY_F64);
    Probe* first = new_probe (1);
    // The map takes over the caller's reference to the value. That is why new probes can be passed
    // straight in and are never released here.
    kvr_map_set_f64_ref (m, 5, first);
    kvr_map_set_f64_ref (m, 6, new_probe (9));
    kvr_map_set_f64_ref (m, 5, new_probe (2));
    EXPECT_EQ (probe_tally ().freed, 1); // first
    EXPECT_EQ (f64_keys (m), (std::vector<double>{5, 6}));
    auto* got = static_cast<Probe*> (kvr_map_get_f64_ref (m, 5));
    ASSERT_NE (got, nullptr);
    EXPECT_EQ (got->id, 2);
    // The map's reference and the one the getter just added.
    EXPECT_EQ (got->rc, 2);
    probe_release (got);
    EXPECT_EQ (kvr_map_get_f64_ref (m, 7), nullptr);
    EXPECT_TRUE (kvr_map_delete_f64 (m, 6));
    EXPECT_EQ (probe_tally ().freed, 2);
    kvr_map_release (m);
    EXPECT_EQ (probe_tally ().freed, 3);
    // Three values were stored and one was read: the single retain is the getter's, since storing
    // a value takes none.
    EXPECT_EQ (probe_tally ().retains, 1);
}

TEST (MapValues, BoolValuesAreStoredAsZeroOrOne)
{
    kvr_map* m = kvr_map_new (KVR_MAP_KEY_STR, KVR_MAP_VAL_BOOL, nullptr, nullptr, 0);
    kvr_str* k = str ("flag");
    kvr_map_set_str_bool (m, k, true);
    bool b = false;
    ASSERT_TRUE (kvr_map_get_str_bool (m, k, &b));
    EXPECT_TRUE (b);
    // Looks at the raw slot, which must hold exactly 1 and not some other nonzero value.
    EXPECT_EQ (m->entries[0].value, 1u);
    kvr_map_release (m);

    kvr_map* f = kvr_map_new (KVR_MAP_KEY_F64, KVR_MAP_VAL_BOOL, nullptr, nullptr, 0);
    kvr_map_set_f64_bool (f, 1, false);
    // Starts as true, so the false checked below can only have come from the map.
    b = true;
    ASSERT_TRUE (kvr_map_get_f64_bool (f, 1, &b));
    EXPECT_FALSE (b);
    EXPECT_FALSE (kvr_map_iter_val_bool (f, 0));
    kvr_map_release (f);
    kvr_str_release (k);
}

TEST (MapValues, ClearReleasesEveryKeyAndValue)
{
    probe_tally () = {};
    kvr_map* m = probe_valued (KVR_MAP_KEY_STR);
    kvr_str* k = str ("k");
    kvr_map_set_str_ref (m, k, new_probe (1));
    kvr_map_set_str_ref (m, KVR_STR_STATIC (kvr_lit_true), new_probe (2));
    kvr_map_clear (m);
    EXPECT_EQ (kvr_map_size (m), 0);
    // With no iteration running, clear resets the used count as well, so the next insert starts
    // again at the first slot.
    EXPECT_EQ (m->used, 0u);
    // The map's reference to the key is gone and ours remains.
    EXPECT_EQ (k->rc, 1);
    EXPECT_EQ (probe_tally ().freed, 2);
    EXPECT_EQ (kvr_map_get_str_ref (m, k), nullptr);
    kvr_map_set_str_ref (m, k, new_probe (3)); // usable again
    EXPECT_EQ (m->used, 1u);
    kvr_map_release (m);
    EXPECT_EQ (probe_tally ().freed, 3);
    EXPECT_EQ (k->rc, 1);
    kvr_str_release (k);
}

// ---- growth, compaction, rehash ----------------------------------------------

TEST (MapGrowth, FirstInsertAllocatesEightEntriesAndSixteenBucketsAndTheNinthDoublesBoth)
{
    kvr_map* m = f64_map ();
    // Memory comes with the first insert: 8 entries and twice as many buckets.
    kvr_map_set_f64_f64 (m, 0, 0);
    EXPECT_EQ (m->cap, 8u);
    EXPECT_EQ (m->nbuckets, 16u);
    for (int i = 1; i < 8; ++i)
        kvr_map_set_f64_f64 (m, i, i);
    EXPECT_EQ (m->cap, 8u);
    EXPECT_EQ (m->nbuckets, 16u);
    // The ninth key meets a full table with no dead entries, so there is nothing to squeeze out
    // and both sizes double: 8 to 16 and 16 to 32.
    kvr_map_set_f64_f64 (m, 8, 8);
    EXPECT_EQ (m->cap, 16u);
    EXPECT_EQ (m->nbuckets, 32u);
    kvr_map_release (m);
}

TEST (MapGrowth, AFullTableHalfDeadIsCompactedInPlaceOfGrowing)
{
    kvr_map* m = f64_map ();
    for (int i = 0; i < 8; ++i)
        kvr_map_set_f64_f64 (m, i, i);
    for (int i = 0; i < 8; i += 2)
        kvr_map_delete_f64 (m, i);
    // All 8 slots are used but only 4 are live. The insert squeezes out the dead ones and adds its
    // own entry, which gives 5 used slots in the same capacity.
    kvr_map_set_f64_f64 (m, 100, 100);
    EXPECT_EQ (m->cap, 8u);
    EXPECT_EQ (m->used, 5u);
    EXPECT_EQ (f64_keys (m), (std::vector<double>{1, 3, 5, 7, 100}));
    // Compaction moves entries, so a lookup finds them only if the buckets were rebuilt for the
    // new positions.
    for (double k : {1, 3, 5, 7, 100})
        EXPECT_TRUE (kvr_map_has_f64 (m, k)) << k;
    kvr_map_release (m);
}

TEST (MapGrowth, ManyKeysSurviveRehashesAndCompactionsInOrder)
{
    kvr_map* m = str_map ();
    std::vector<std::string> expect;
    for (int i = 0; i < 5000; ++i)
        set_str (m, named ("k", i), i);
    for (int i = 0; i < 5000; ++i)
    {
        // Nine keys in ten go: 4,500 are deleted and 500 stay.
        if (i % 10 != 0)
        {
            // Braced: the assertion expands to an if/else of its own.
            EXPECT_TRUE (delete_str (m, named ("k", i)));
        }
    }
    for (int i = 0; i < 5000; ++i)
        set_str (m, named ("n", i), -i);
    // The survivors come first in their old order and then the 5,000 new keys, 5,500 in all.
    for (int i = 0; i < 5000; i += 10)
        expect.push_back (named ("k", i));
    for (int i = 0; i < 5000; ++i)
        expect.push_back (named ("n", i));
    EXPECT_EQ (str_keys (m), expect);
    EXPECT_EQ (kvr_map_size (m), static_cast<double> (expect.size ()));
    EXPECT_LT (m->used, 5000u + 5000u); // dead entries were squeezed out
    // The buckets stay at more than twice the used slots, dead ones included, so a probe for an
    // absent key can always reach an empty bucket.
    EXPECT_GE (m->nbuckets, 2 * m->used + 2);
    EXPECT_FALSE (has_str (m, "k1"));
    EXPECT_TRUE (has_str (m, "k4990"));
    kvr_map_release (m);
}

// ---- iteration --------------------------------------------------------------

TEST (MapIteration, ADeletedEntryIsSkippedAndAnAddedOneVisitedAtTheEnd)
{
    kvr_map* m = f64_map ();
    // Sixteen entries fill the capacity reached at the ninth, so the insert made inside the loop
    // finds a full table.
    for (int i = 0; i < 16; ++i)
        kvr_map_set_f64_f64 (m, i, i);
    std::vector<double> seen;
    kvr_map_iter_enter (m);
    for (double i = 0; i < kvr_map_iter_count (m); ++i)
    {
        if (!kvr_map_iter_live (m, i))
            continue;
        seen.push_back (kvr_map_iter_key_f64 (m, i));
        if (i == 0)
        {
            // Nine of the 16 entries die ahead of the loop, which would normally make the next
            // insert compact in place. That would move entries under the running index, so the
            // table must grow instead and the new key gets index 16.
            for (int k = 1; k <= 9; ++k)
                kvr_map_delete_f64 (m, k);
            kvr_map_set_f64_f64 (m, 100, 100); // grows: no compaction while iterating
            EXPECT_EQ (m->used, 17u);
        }
    }
    EXPECT_EQ (seen, (std::vector<double>{0, 10, 11, 12, 13, 14, 15, 100}));
    EXPECT_EQ (m->used, 17u);
    kvr_map_iter_exit (m);
    EXPECT_EQ (m->used, 8u); // 17 used, 8 live: compacted on the last exit
    EXPECT_EQ (f64_keys (m), (std::vector<double>{0, 10, 11, 12, 13, 14, 15, 100}));
    EXPECT_TRUE (kvr_map_has_f64 (m, 100));
    kvr_map_release (m);
}

TEST (MapIteration, OnlyTheLastOfNestedIterationsCompacts)
{
    kvr_map* m = f64_map ();
    for (int i = 0; i < 20; ++i)
        kvr_map_set_f64_f64 (m, i, i);
    kvr_map_iter_enter (m);
    kvr_map_iter_enter (m);
    for (int i = 0; i < 15; ++i)
        kvr_map_delete_f64 (m, i);
    // Two iterations are open, so the inner exit must leave all 20 slots where the outer loop
    // expects them. The outer exit then drops the 15 dead ones.
    kvr_map_iter_exit (m);
    EXPECT_EQ (m->used, 20u);
    kvr_map_iter_exit (m);
    EXPECT_EQ (m->used, 5u);
    kvr_map_iter_exit (m); // an unmatched exit stays at zero
    EXPECT_EQ (m->iterating, 0u);
    kvr_map_release (m);
}

TEST (MapIteration, ClearDuringAnIterationKeepsUsedUntilItEnds)
{
    kvr_map* m = str_map ();
    for (const char* k : {"a", "b", "c"})
        set_str (m, k, 1);
    kvr_map_iter_enter (m);
    kvr_map_clear (m);
    EXPECT_EQ (kvr_map_size (m), 0);
    // The three entries are dead but keep their slots, so a running loop's index stays valid and
    // the next insert gets index 3, still ahead of that loop.
    EXPECT_EQ (kvr_map_iter_count (m), 3);
    EXPECT_FALSE (kvr_map_iter_live (m, 0));
    set_str (m, "z", 2);
    EXPECT_TRUE (kvr_map_iter_live (m, 3));
    kvr_str* z = kvr_map_iter_key_str (m, 3);
    EXPECT_EQ (text_of (z), "z");
    kvr_str_release (z);
    // A cleared key must not be found, although its slot is still counted as used.
    EXPECT_FALSE (has_str (m, "a"));
    kvr_map_iter_exit (m);
    EXPECT_EQ (m->used, 4u); // below 16: not compacted
    EXPECT_EQ (str_keys (m), (std::vector<std::string>{"z"}));
    kvr_map_release (m);
}

TEST (MapIteration, ReadersHandOutNewReferences)
{
    probe_tally () = {};
    kvr_map* set = kvr_set_new_ref (probe_retain, probe_release);
    Probe* p = new_probe (1);
    kvr_map_set_ref_f64 (set, p, 0);
    void* k = kvr_map_iter_key_ref (set, 0);
    EXPECT_EQ (k, p);
    // Ours, the set's and the reader's.
    EXPECT_EQ (p->rc, 3);
    probe_release (k);
    probe_release (p);
    kvr_map_release (set);
    EXPECT_EQ (probe_tally ().freed, 1);

    kvr_map* m = probe_valued (KVR_MAP_KEY_F64);
    kvr_map_set_f64_ref (m, 1, new_probe (2));
    auto* v = static_cast<Probe*> (kvr_map_iter_val_ref (m, 0));
    // Only two here, because the map took over the reference the probe was created with.
    EXPECT_EQ (v->rc, 2);
    probe_release (v);
    kvr_map_release (m);
    EXPECT_EQ (probe_tally ().freed, 2);
}

TEST (MapIteration, LiveTestRejectsEveryIndexOutsideTheLiveEntries)
{
    kvr_map* m = f64_map ();
    kvr_map_set_f64_f64 (m, 1, 1);
    kvr_map_set_f64_f64 (m, 2, 2);
    kvr_map_delete_f64 (m, 1);
    // Indices are doubles, so the test must also refuse values that no slot can have: negative,
    // fractional, NaN and infinite. Index 0 is the deleted entry and 2 is one past the last used
    // slot.
    for (double i : {-1.0, 0.0, 0.5, 2.0, kNaN, static_cast<double> (INFINITY)})
        EXPECT_FALSE (kvr_map_iter_live (m, i)) << i;
    EXPECT_TRUE (kvr_map_iter_live (m, 1));
    EXPECT_EQ (kvr_map_iter_val_f64 (m, 1), 2);
    kvr_map_release (m);
}

// ---- conversions ------------------------------------------------------------

TEST (MapConversions, KeysInScriptOrderPutArrayIndicesFirstInNumericOrder)
{
    kvr_map* m = str_map ();
    // An array index is a plain decimal number up to 4294967294, without sign, fraction or leading
    // zeros. So "01", "-1", "1.5" and "4294967295" count as ordinary strings and keep their
    // insertion order.
    for (const char* k :
         {"b", "10", "2", "a", "01", "4294967295", "4294967294", "0", "-1", "12345678901", "1.5"})
        set_str (m, k, 0);
    // Deleted and added again, so a moves behind the other strings.
    delete_str (m, "a");
    set_str (m, "a", 0);
    kvr_arr* keys = kvr_map_keys_js_order (m);
    EXPECT_EQ (keys->kind, static_cast<uint32_t> (KVR_ARR_STRING));
    EXPECT_EQ (texts (keys), (std::vector<std::string>{"0", "2", "10", "4294967294", "b", "01", "4294967295",
                                                       "-1", "12345678901", "1.5", "a"}));
    auto* first = static_cast<kvr_str*> (keys->items[0].ptr);
    EXPECT_EQ (first->rc, 2); // the map's and the array's
    kvr_arr_release (keys);
    // The array gave back its own reference; the key lives on in the map.
    EXPECT_EQ (first->rc, 1);
    kvr_map_release (m);
}

TEST (MapConversions, KeysInScriptOrderGatherMoreIndicesThanOneListBlock)
{
    kvr_map* m = str_map ();
    // The keys go in from 40 down to 0, so the result is right only if all 41 are sorted, and
    // sorted as numbers: as text, "10" would come before "2".
    std::vector<std::string> expect;
    for (int i = 40; i >= 0; --i)
        set_str (m, std::to_string (i), 0);
    for (int i = 0; i <= 40; ++i)
        expect.push_back (std::to_string (i));
    kvr_arr* keys = kvr_map_keys_js_order (m);
    EXPECT_EQ (texts (keys), expect);
    kvr_arr_release (keys);
    kvr_map_release (m);
}

TEST (SetConversions, AddAllOfStringsKeepsTheFirstOfEqualTexts)
{
    kvr_arr* arr = kvr_arr_new (KVR_ARR_STRING, 0);
    kvr_str* x1 = str ("x");
    kvr_str* y = str ("y");
    kvr_str* x2 = str ("x");
    // The array takes over the reference it is given, so each string is retained first to keep
    // ours.
    for (kvr_str* s : {x1, y, x2})
        kvr_arr_push_ref (arr, kvr_str_retain_v (s));
    kvr_map* set = kvr_map_new (KVR_MAP_KEY_STR, KVR_MAP_VAL_F64, nullptr, nullptr, 0);
    kvr_set_add_all (set, arr);
    EXPECT_EQ (kvr_map_size (set), 2);
    EXPECT_EQ (x1->rc, 3); // ours, the array's, the set's
    EXPECT_EQ (y->rc, 3);
    // Ours and the array's. The set already had an equal text and took nothing from x2.
    EXPECT_EQ (x2->rc, 2);
    kvr_arr* back = kvr_set_to_arr_str (set);
    EXPECT_EQ (texts (back), (std::vector<std::string>{"x", "y"}));
    // The set kept the first of the equal strings, so the very same block comes back, with one
    // more reference for the new array.
    EXPECT_EQ (back->items[0].ptr, x1);
    EXPECT_EQ (x1->rc, 4);
    kvr_arr_release (back);
    kvr_map_release (set);
    kvr_arr_release (arr);
    for (kvr_str* s : {x1, y, x2})
    {
        EXPECT_EQ (s->rc, 1);
        kvr_str_release (s);
    }
}

TEST (SetConversions, AddAllOfNumbersCanonicalisesZeroAndNaN)
{
    // Six numbers make three entries: both NaNs fall together, both zeros do, and so do the two
    // 3s, each in the place of its first appearance.
    kvr_arr* arr = f64_array ({kNaN, -0.0, 3, 0.0, -kNaN, 3});
    kvr_map* set = f64_map ();
    kvr_set_add_all (set, arr);
    kvr_arr* back = kvr_set_to_arr_f64 (set);
    const std::vector<double> v = f64_values (back);
    ASSERT_EQ (v.size (), 3u);
    EXPECT_TRUE (std::isnan (v[0]));
    EXPECT_EQ (v[1], 0.0);
    EXPECT_FALSE (std::signbit (v[1]));
    EXPECT_EQ (v[2], 3);
    kvr_arr_release (back);
    kvr_arr_release (arr);
    kvr_map_release (set);
}

TEST (SetConversions, AddAllOfRefsTakesOneReferencePerEntryAndToArrCarriesTheCallbacks)
{
    probe_tally () = {};
    Probe* p = new_probe (1);
    Probe* q = new_probe (2);
    kvr_arr* arr = probe_array ();
    // These two pushes hand over our only references. The third adds p again, so it needs a
    // reference of its own.
    kvr_arr_push_ref (arr, p);
    kvr_arr_push_ref (arr, q);
    kvr_arr_push_ref (arr, probe_retain (p));
    kvr_map* set = kvr_set_new_ref (probe_retain, probe_release);
    kvr_set_add_all (set, arr);
    EXPECT_EQ (kvr_map_size (set), 2);
    EXPECT_EQ (p->rc, 3); // two array slots, one set entry
    EXPECT_EQ (q->rc, 2);
    kvr_arr* back = kvr_set_to_arr_ref (set);
    // The new array needs the set's callbacks to count its elements. It is not marked cyclic,
    // because the set was not.
    EXPECT_EQ (back->retain, &probe_retain);
    EXPECT_EQ (back->cyclic, 0u);
    ASSERT_EQ (back->len, 2u);
    EXPECT_EQ (back->items[0].ptr, p);
    EXPECT_EQ (back->items[1].ptr, q);
    kvr_arr_release (back);
    kvr_arr_release (arr);
    kvr_map_release (set);
    // Array, copy and set are gone, and with them the last references to both probes.
    EXPECT_EQ (probe_tally ().freed, 2);
}

// ---- the collector ----------------------------------------------------------

class MapCycles : public testing::Test
{
  protected:
    void SetUp () override
    {
        // Collecting first keeps garbage of earlier tests out of the baseline; freed later, it
        // would make the difference come out too low.
        kvr_collect_cycles ();
        live0_ = kvr_cyc_live;
    }
    void TearDown () override { kvr_collect_cycles (); }
    // Collector-tracked objects created since SetUp and still alive. Maps and unions count here,
    // string keys do not.
    int64_t live_delta () const { return kvr_cyc_live - live0_; }

    static kvr_map* union_valued (uint32_t key_kind)
    {
        return kvr_map_new (key_kind, KVR_MAP_VAL_REF, kvr_union_retain_v, kvr_union_release_v, 1);
    }
    // A union that owns one new reference to m. Stored in m itself it closes a cycle; kept outside
    // it holds m alive.
    static kvr_union* holding (kvr_map* m)
    {
        return kvr_union_new_ref (0, kvr_map_retain (m), kvr_map_retain_v, kvr_map_release_v,
                                  kvr_map_trace_v);
    }

  private:
    int64_t live0_ = 0;
};

TEST_F (MapCycles, AMapHoldingItselfIsFreed)
{
    kvr_map* m = kvr_map_new (KVR_MAP_KEY_F64, KVR_MAP_VAL_REF, kvr_map_retain_v, kvr_map_release_v, 1);
    kvr_map_set_f64_ref (m, 1, kvr_map_retain (m));
    EXPECT_EQ (live_delta (), 1);
    // Our reference goes, but the map's own entry still holds one, so the count never reaches zero
    // and only the collector can free it.
    kvr_map_release (m);
    kvr_collect_cycles ();
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (MapCycles, AMapUnionCycleIsFreedAndItsStringKeysReleased)
{
    kvr_str* key = str ("back");
    kvr_map* m = union_valued (KVR_MAP_KEY_STR);
    kvr_map_set_str_ref (m, key, holding (m));
    EXPECT_EQ (key->rc, 2);
    // The map and the union; the key string adds nothing.
    EXPECT_EQ (live_delta (), 2);
    kvr_map_release (m);
    kvr_collect_cycles ();
    EXPECT_EQ (live_delta (), 0);
    // Freeing a cycle must also give up the keys of its maps, which are not part of the cycle.
    EXPECT_EQ (key->rc, 1);
    kvr_str_release (key);
}

TEST_F (MapCycles, ACycleHeldFromOutsideSurvivesAndDiesWhenLetGo)
{
    kvr_map* m = union_valued (KVR_MAP_KEY_F64);
    kvr_map_set_f64_ref (m, 1, holding (m));
    kvr_union* outside = holding (m);
    kvr_map_release (m);
    kvr_collect_cycles ();
    // The map, the union inside it and the one outside. The collector ran but had to spare all
    // three, as the outer union still refers to the map.
    EXPECT_EQ (live_delta (), 3);
    EXPECT_EQ (kvr_map_size (static_cast<kvr_map*> (outside->payload.ptr)), 1);
    // After this, the only reference to the map comes from its own cycle, so the next collection
    // may take it.
    kvr_union_release (outside);
    kvr_collect_cycles ();
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (MapCycles, ADeleteThatBreaksTheCycleFreesByCountAlone)
{
    kvr_map* m = union_valued (KVR_MAP_KEY_F64);
    kvr_map_set_f64_ref (m, 1, holding (m));
    // The delete frees the union, and the union gives back its reference to m, so only ours is
    // left and no collection is needed below.
    EXPECT_TRUE (kvr_map_delete_f64 (m, 1));
    EXPECT_EQ (live_delta (), 1);
    kvr_map_release (m);
    EXPECT_EQ (live_delta (), 0);
}

TEST_F (MapCycles, ALongRingOfMapsIsCollectedAndALongChainReleasedWithoutDeepRecursion)
{
    constexpr int kCount = 100000;
    auto make = []
    { return kvr_map_new (KVR_MAP_KEY_F64, KVR_MAP_VAL_REF, kvr_map_retain_v, kvr_map_release_v, 1); };
    kvr_map* head = make ();
    kvr_map* cur = head;
    for (int i = 1; i < kCount; ++i)
    {
        kvr_map* next = make ();
        kvr_map_set_f64_ref (cur, 0, next); // cur owns next's first reference
        cur = next;
    }
    // Each map freed drops the only reference to the next, 100,000 in a row. A release that
    // recursed once per map could run out of stack.
    kvr_map_release (head); // a chain: dies by counts
    EXPECT_EQ (live_delta (), 0);

    head = make ();
    cur = head;
    for (int i = 1; i < kCount; ++i)
    {
        kvr_map* next = make ();
        kvr_map_set_f64_ref (cur, 0, next);
        cur = next;
    }
    kvr_map_set_f64_ref (cur, 0, kvr_map_retain (head)); // close the ring
    // Each map is still held by the one before it, and the head by the last, so no count reaches
    // zero until the collector finds the whole ring unreachable.
    kvr_map_release (head);
    kvr_collect_cycles ();
    EXPECT_EQ (live_delta (), 0);
}

// ---- traps ------------------------------------------------------------------

constexpr const char kEntry[] = "kv_maps_probe_entry";

struct TrapCase
{
    const char* name;
    // Bodies do not release what they create, because the trap is expected to end the child first.
    std::function<void ()> body;
    std::string message;
    const char* code;
};

class MapTraps : public testing::TestWithParam<TrapCase>
{
};

TEST_P (MapTraps, DeliverTheExactRecordAndAbort)
{
    const TrapCase& c = GetParam ();
    kvr_test::expect_entry_trap (kEntry, c.body, c.message, c.code);
}

// Two entries, the first of them dead.
kvr_map* one_dead ()
{
    // Index 0 is dead, index 1 is live and 2 equals the used count, so the rows below can aim at
    // each kind of bad index.
    kvr_map* m = str_map ();
    set_str (m, "gone", 0);
    set_str (m, "kept", 0);
    delete_str (m, "gone");
    return m;
}

const std::string kIndexTrap = "kavric: internal error: map iteration index out of range\n";

// Several rows use a reader that does not fit the string map; the index trap is expected all the
// same, so the index has to be refused first. In the bool row the array is empty, so the element
// kind must be checked even when there is nothing to add.
INSTANTIATE_TEST_SUITE_P (
    Maps, MapTraps,
    testing::Values (
        TrapCase{"KeyOfADeadEntry", [] { kvr_map_iter_key_str (one_dead (), 0); }, kIndexTrap, "KV4018"},
        TrapCase{"KeyAtUsed", [] { kvr_map_iter_key_f64 (one_dead (), 2); }, kIndexTrap, "KV4018"},
        TrapCase{"ValueAtNegativeIndex", [] { kvr_map_iter_val_f64 (one_dead (), -1); }, kIndexTrap,
                 "KV4018"},
        TrapCase{"ValueAtFractionalIndex", [] { kvr_map_iter_val_bool (one_dead (), 1.5); }, kIndexTrap,
                 "KV4018"},
        TrapCase{"RefValueAtNaN", [] { kvr_map_iter_val_ref (one_dead (), kNaN); }, kIndexTrap, "KV4018"},
        TrapCase{"RefKeyOfAnEmptySet",
                 [] { kvr_map_iter_key_ref (kvr_set_new_ref (probe_retain, probe_release), 0); }, kIndexTrap,
                 "KV4018"},
        TrapCase{"AddAllOfStringsIntoANumberSet",
                 []
                 {
                     kvr_arr* a = kvr_arr_new (KVR_ARR_STRING, 0);
                     kvr_arr_push_ref (a, str ("x"));
                     kvr_set_add_all (f64_map (), a);
                 },
                 "kavric: internal error: set_add_all element kind does not match the set\n", "KV4018"},
        TrapCase{"AddAllOfBools", [] { kvr_set_add_all (f64_map (), kvr_arr_new (KVR_ARR_BOOL, 0)); },
                 "kavric: internal error: set_add_all element kind does not match the set\n", "KV4018"},
        TrapCase{"EntriesPastTheDoublingLimit",
                 []
                 {
                     kvr_map* m = f64_map ();
                     // Sets only the counters, with no entries behind them. Used equals cap, so
                     // the insert sees a full table; size equals used, so nothing is dead and
                     // growing is the only way out. The limit must stop it before any entry is
                     // touched.
                     m->used = m->cap = m->size = KVR_MAP_CAP_LIMIT + 1;
                     kvr_map_set_f64_f64 (m, 1, 1);
                 },
                 "kavric: out of memory\n", "KV4017"}),
    CaseName{});

} // namespace
