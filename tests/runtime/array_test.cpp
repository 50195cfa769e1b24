// Arrays: capacity growth, index rules, relative ranges of splice and slice,
// prepending, searches, text, reductions, and who owns which reference.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "array_test_support.h"
#include "kvr_arr.h"
#include "kvr_bytes.h"
#include "support/case_name.h"

namespace
{

using tevlo::test::CaseName;
using namespace arrays_test;

// NaN compares unequal even to itself, so expectations about it go through isnan or a search
// result, not through EXPECT_EQ on the value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();

// ---------------------------------------------------------------------------
// Capacity

struct CapacityCase
{
    uint64_t requested;
    uint64_t capacity;
};

class NewArrayCapacity : public testing::TestWithParam<CapacityCase>
{
};

// Capacity is the first of 4, 8, 16, 32 and so on that holds the request: 17 passes over 16 and
// lands on 32. A request of 0 allocates no slots, and items stays null.
TEST_P (NewArrayCapacity, StartsAtFourAndDoubles)
{
    kvr_arr* a = kvr_arr_new (KVR_ARR_F64, GetParam ().requested);
    EXPECT_EQ (a->cap, GetParam ().capacity);
    EXPECT_EQ (a->items == nullptr, GetParam ().capacity == 0);
    EXPECT_EQ (a->len, 0u);
    EXPECT_EQ (a->rc, 1);
    EXPECT_EQ (a->cyclic, 0u);
    kvr_arr_release (a);
}

INSTANTIATE_TEST_SUITE_P (Arrays, NewArrayCapacity,
                          testing::Values (CapacityCase{0, 0}, CapacityCase{1, 4}, CapacityCase{4, 4},
                                           CapacityCase{5, 8}, CapacityCase{8, 8}, CapacityCase{17, 32}));

// A request for 5 is rounded up to 8 slots, so the first eight pushes fit without growth.
TEST (ArrayGrowth, NinthPushIntoEightSlotsDoublesToSixteen)
{
    kvr_arr* a = kvr_arr_new (KVR_ARR_F64, 5);
    for (int i = 0; i < 8; ++i)
        kvr_arr_push_f64 (a, i);
    EXPECT_EQ (a->cap, 8u);
    // Push returns the new length as a double, here 9.
    EXPECT_EQ (kvr_arr_push_f64 (a, 8), 9.0);
    EXPECT_EQ (a->cap, 16u);
    kvr_arr_release (a);
}

TEST (ArrayGrowth, EmptyArrayGetsFourSlotsOnFirstPushAndNeverShrinks)
{
    kvr_arr* a = kvr_arr_new (KVR_ARR_BOOL, 0);
    kvr_arr_push_bool (a, true);
    EXPECT_EQ (a->cap, 4u);
    // With the first push this makes six elements, one step past the four slots, so capacity goes
    // to 8. Popping them all must leave it there.
    for (int i = 0; i < 5; ++i)
        kvr_arr_push_bool (a, false);
    while (a->len > 0)
        kvr_arr_pop_bool (a);
    EXPECT_EQ (a->cap, 8u);
    kvr_arr_release (a);
}

// ---------------------------------------------------------------------------
// Element access

TEST (ArrayAccess, SetAtLengthAppendsAndInsideOverwrites)
{
    kvr_arr* a = f64_array ({1, 2, 3});
    // The length is 3, so index 3 is the first free position and the write extends the array
    // instead of replacing a value.
    kvr_arr_set_f64 (a, 3, 4);
    EXPECT_EQ (f64_values (a), (std::vector<double>{1, 2, 3, 4}));
    kvr_arr_set_f64 (a, 0, 9);
    kvr_arr_set_f64 (a, 2.0, 7);
    EXPECT_EQ (f64_values (a), (std::vector<double>{9, 2, 7, 4}));
    EXPECT_EQ (kvr_arr_get_f64 (a, 3), 4.0);
    EXPECT_EQ (kvr_arr_len (a), 4.0);
    kvr_arr_release (a);
}

TEST (ArrayAccess, BoolSlotsHoldZeroOrOne)
{
    kvr_arr* a = kvr_arr_new (KVR_ARR_BOOL, 0);
    kvr_arr_push_bool (a, true);
    // Index 1 equals the length here, so this appends. After the unshift below the slots read
    // false, true, true.
    kvr_arr_set_bool (a, 1, true);
    kvr_arr_unshift_bool (a, false);
    EXPECT_EQ (a->items[0].u64, 0u);
    EXPECT_EQ (a->items[1].u64, 1u);
    EXPECT_EQ (a->items[2].u64, 1u);
    a->items[0].u64 = 7; // compiled code may leave any non-zero word
    EXPECT_TRUE (kvr_arr_get_bool (a, 0));
    kvr_arr_release (a);
}

// Reading a reference leaves the array's own count in place and adds one for the caller, who has
// to release it.
TEST (ArrayAccess, GetRefOfStringTakesANewReference)
{
    kvr_arr* a = kvr_arr_new (KVR_ARR_STRING, 0);
    kvr_str* s = str ("hello");
    kvr_arr_push_ref (a, s); // the array takes the only reference
    auto* got = static_cast<kvr_str*> (kvr_arr_get_ref (a, 0));
    EXPECT_EQ (got, s);
    EXPECT_EQ (s->rc, 2);
    kvr_str_release (got);
    // Static literals carry the count -1, which retain and release leave alone. That is why the
    // reference read back on the next line needs no release.
    kvr_arr_push_ref (a, KVR_STR_STATIC (kvr_lit_true));
    EXPECT_EQ (kvr_arr_get_ref (a, 1), KVR_STR_STATIC (kvr_lit_true));
    EXPECT_EQ (kvr_lit_true.rc, -1);
    kvr_arr_release (a);
}

// A retain proves that an array is still in use, so reading a cyclic element has to reset its
// colour as well as raise its count.
TEST (ArrayAccess, GetRefOfCyclicArrayElementColoursItBlack)
{
    kvr_arr* outer = kvr_arr_new (KVR_ARR_ARRAY, 0);
    kvr_arr* inner = kvr_arr_new_ref (probe_retain, probe_release, 1, 0);
    kvr_arr_push_ref (outer, inner);
    // Set by hand so that a change to black can only come from the read that follows.
    kvr_cyc_hdr (inner)->colour = KVR_CYC_PURPLE;
    EXPECT_EQ (kvr_arr_get_ref (outer, 0), inner);
    EXPECT_EQ (inner->rc, 2);
    EXPECT_EQ (kvr_cyc_hdr (inner)->colour, static_cast<uint32_t> (KVR_CYC_BLACK));
    // Gives back the reference taken by the read; the one held by outer goes with outer.
    kvr_arr_release (inner);
    kvr_arr_release (outer);
    kvr_collect_cycles ();
}

TEST (ArrayAccess, SetRefReleasesTheReplacedElement)
{
    // The tally is shared by the probe tests, so each test that checks it starts by clearing it.
    probe_tally () = {};
    kvr_arr* a = probe_array ();
    kvr_arr_push_ref (a, new_probe (1));
    // Storing moves the new probe's single reference into the slot and drops the old one, so probe
    // 1 dies here and no retain is counted.
    kvr_arr_set_ref (a, 0, new_probe (2));
    EXPECT_EQ (probe_tally ().releases, 1);
    EXPECT_EQ (probe_tally ().freed, 1);
    EXPECT_EQ (static_cast<Probe*> (a->items[0].ptr)->id, 2);
    kvr_arr_release (a);
    EXPECT_EQ (probe_tally ().freed, 2);
    EXPECT_EQ (probe_tally ().retains, 0);
}

// ---------------------------------------------------------------------------
// Removal hands references over; copies take new ones

TEST (ArrayOwnership, PopAndShiftHandTheElementToTheCaller)
{
    probe_tally () = {};
    kvr_arr* a = probe_array ();
    Probe* p1 = new_probe (1);
    Probe* p2 = new_probe (2);
    Probe* p3 = new_probe (3);
    kvr_arr_push_ref (a, p1);
    kvr_arr_push_ref (a, p2);
    // The order is now p3, p1, p2, so pop yields p2 and shift yields p3, leaving p1 alone.
    kvr_arr_unshift_ref (a, p3);
    EXPECT_EQ (kvr_arr_pop_ref (a), p2);
    EXPECT_EQ (kvr_arr_shift_ref (a), p3);
    EXPECT_EQ (a->len, 1u);
    EXPECT_EQ (a->items[0].ptr, p1);
    EXPECT_EQ (probe_tally ().retains, 0);
    EXPECT_EQ (probe_tally ().releases, 0);
    EXPECT_EQ (p2->rc, 1);
    EXPECT_EQ (p3->rc, 1);
    // Removed elements keep the count the array held for them, so the caller must release them or
    // they leak.
    probe_release (p2);
    probe_release (p3);
    kvr_arr_release (a);
    EXPECT_EQ (probe_tally ().freed, 3);
}

TEST (ArrayOwnership, SpliceMovesRemovedElementsWithoutNewReferences)
{
    probe_tally () = {};
    kvr_arr* a = probe_array ();
    for (int i = 0; i < 5; ++i)
        kvr_arr_push_ref (a, new_probe (i));
    // Start 1 and count 2 take probes 1 and 2; 0, 3 and 4 close up in the source.
    kvr_arr* removed = kvr_arr_splice (a, 1, 2);
    EXPECT_EQ (probe_tally ().retains, 0);
    EXPECT_EQ (removed->kind, static_cast<uint32_t> (KVR_ARR_REF));
    // The new array needs the same callbacks as its source, or it could not drop the elements it
    // now owns.
    EXPECT_EQ (removed->retain, &probe_retain);
    EXPECT_EQ (removed->release, &probe_release);
    ASSERT_EQ (removed->len, 2u);
    EXPECT_EQ (static_cast<Probe*> (removed->items[0].ptr)->id, 1);
    EXPECT_EQ (static_cast<Probe*> (removed->items[1].ptr)->id, 2);
    ASSERT_EQ (a->len, 3u);
    EXPECT_EQ (static_cast<Probe*> (a->items[1].ptr)->id, 3);
    kvr_arr_release (removed);
    // Two probes die with the removed part and the remaining three with the source. A total of
    // five shows that no probe is freed twice or lost.
    EXPECT_EQ (probe_tally ().freed, 2);
    kvr_arr_release (a);
    EXPECT_EQ (probe_tally ().freed, 5);
}

TEST (ArrayOwnership, SliceRetainsEveryCopiedElement)
{
    kvr_arr* a = kvr_arr_new (KVR_ARR_STRING, 0);
    kvr_arr_push_ref (a, str ("a"));
    kvr_arr_push_ref (a, str ("b"));
    kvr_arr_push_ref (a, str ("c"));
    // The end is exclusive: 1 to 3 copies "b" and "c". Both arrays then point at the same strings,
    // so those two have count 2 while "a" stays at 1.
    kvr_arr* copy = kvr_arr_slice (a, 1, 3);
    ASSERT_EQ (copy->len, 2u);
    EXPECT_EQ (copy->items[0].ptr, a->items[1].ptr);
    EXPECT_EQ (static_cast<kvr_str*> (a->items[0].ptr)->rc, 1);
    EXPECT_EQ (static_cast<kvr_str*> (a->items[1].ptr)->rc, 2);
    EXPECT_EQ (static_cast<kvr_str*> (a->items[2].ptr)->rc, 2);
    // The source goes first to show that the copy's own references keep its strings alive.
    kvr_arr_release (a);
    EXPECT_EQ (text_of (static_cast<kvr_str*> (copy->items[1].ptr)), "c");
    kvr_arr_release (copy);
}

// These arrays are created without callbacks, so the kind alone has to select the right release
// function for an element.
TEST (ArrayOwnership, ReleaseDropsEachElementByKind)
{
    kvr_arr* of_arrays = kvr_arr_new (KVR_ARR_ARRAY, 0);
    kvr_arr* inner = f64_array ({1});
    kvr_arr_push_ref (of_arrays, inner);
    // A second reference keeps the element readable after its container is gone, so the drop from
    // 2 to 1 can be checked.
    kvr_arr_retain_v (inner);
    kvr_arr* of_bytes = kvr_arr_new (KVR_ARR_BYTES, 0);
    kvr_bytes* b = kvr_bytes_new (KVR_BYTES_U8, 4);
    kvr_arr_push_ref (of_bytes, b);
    kvr_bytes_retain_v (b);

    kvr_arr_release (of_arrays);
    kvr_arr_release (of_bytes);
    EXPECT_EQ (inner->rc, 1);
    EXPECT_EQ (b->rc, 1);
    kvr_arr_release (inner);
    kvr_bytes_release (b);
}

TEST (ArrayOwnership, ImmortalAndNullArraysIgnoreRetainAndRelease)
{
    // This array lives on the stack, so it must never reach the freeing path. The immortal count
    // makes retain and release leave it unchanged.
    kvr_arr fixed = {KVR_RC_IMMORTAL, 0, 0, KVR_ARR_F64, nullptr, nullptr, 0, nullptr};
    kvr_arr_release (&fixed);
    EXPECT_EQ (kvr_arr_retain_v (&fixed), &fixed);
    EXPECT_EQ (fixed.rc, KVR_RC_IMMORTAL);
    kvr_arr_release (nullptr);
    kvr_arr_release_v (nullptr);
}

// Reversal happens in place and the result is the same pointer with its own reference, so callers
// release both the result and the original.
TEST (ArrayOwnership, ReverseReturnsTheSameArrayWithOneMoreReference)
{
    kvr_arr* a = f64_array ({1, 2, 3, 4});
    kvr_arr* r = kvr_arr_reverse (a);
    EXPECT_EQ (r, a);
    EXPECT_EQ (a->rc, 2);
    EXPECT_EQ (f64_values (a), (std::vector<double>{4, 3, 2, 1}));
    kvr_arr_release (r);
    kvr_arr* one = f64_array ({5});
    // Drops just the returned reference; one is still held by the test and read on the next line.
    kvr_arr_release (kvr_arr_reverse (one));
    EXPECT_EQ (f64_values (one), (std::vector<double>{5}));
    kvr_arr_release (one);
    kvr_arr_release (a);
}

// ---------------------------------------------------------------------------
// Relative ranges: splice and slice on [0, 1, 2, 3, 4]

struct RangeCase
{
    // Becomes part of the test name through CaseName, so it has to be unique within its suite and
    // use only letters, digits or underscores.
    const char* name;
    double a;
    double b;
    std::vector<double> result;
    std::vector<double> left; // splice only: what stays behind
    // Capacity of the returned array: 4 for results of up to four elements, even empty ones, and 8
    // for the five-element results.
    uint64_t result_cap;
};

class SpliceRanges : public testing::TestWithParam<RangeCase>
{
};

// The two numbers are a start and a count. Start -2 on five elements becomes 3, and a count of 10
// is cut to the 2 elements left, giving {3, 4}. Fractions drop toward zero, so 1.9 and 2.7 act as
// 1 and 2, and NaN counts as 0.
TEST_P (SpliceRanges, RemovesTheClampedRange)
{
    const RangeCase& c = GetParam ();
    kvr_arr* a = f64_array ({0, 1, 2, 3, 4});
    kvr_arr* removed = kvr_arr_splice (a, c.a, c.b);
    EXPECT_EQ (f64_values (removed), c.result);
    EXPECT_EQ (f64_values (a), c.left);
    // An empty result still has four slots here, unlike an array created with a request of 0.
    EXPECT_EQ (removed->cap, c.result_cap);
    EXPECT_EQ (removed->kind, static_cast<uint32_t> (KVR_ARR_F64));
    kvr_arr_release (removed);
    kvr_arr_release (a);
}

INSTANTIATE_TEST_SUITE_P (
    Arrays, SpliceRanges,
    testing::Values (RangeCase{"NegativeStartCountsFromEnd", -2, 10, {3, 4}, {0, 1, 2}, 4},
                     RangeCase{"StartPastEndRemovesNothing", 7, 1, {}, {0, 1, 2, 3, 4}, 4},
                     RangeCase{"NaNStartIsZero", kNaN, 2, {0, 1}, {2, 3, 4}, 4},
                     RangeCase{"NaNCountIsZero", 1, kNaN, {}, {0, 1, 2, 3, 4}, 4},
                     RangeCase{"FractionsTruncate", 1.9, 2.7, {1, 2}, {0, 3, 4}, 4},
                     RangeCase{"FarNegativeStartClampsToZero", -10, 2, {0, 1}, {2, 3, 4}, 4},
                     RangeCase{"NegativeCountRemovesNothing", 2, -1, {}, {0, 1, 2, 3, 4}, 4},
                     RangeCase{"InfiniteCountTakesTheRest", 0, kInf, {0, 1, 2, 3, 4}, {}, 8},
                     RangeCase{"MinusInfinityStartIsZero", -kInf, 1, {0}, {1, 2, 3, 4}, 4}),
    CaseName{});

class SliceRanges : public testing::TestWithParam<RangeCase>
{
};

// The two numbers are a start and an exclusive end, and both may count from the end: -2 and -1
// become 3 and 4, which copies {3}. A NaN end becomes 0 and so lies before start 1, which gives an
// empty copy.
TEST_P (SliceRanges, CopiesTheClampedRange)
{
    const RangeCase& c = GetParam ();
    kvr_arr* a = f64_array ({0, 1, 2, 3, 4});
    kvr_arr* copy = kvr_arr_slice (a, c.a, c.b);
    EXPECT_EQ (f64_values (copy), c.result);
    // Slice must not alter its source, so the left column of RangeCase is not consulted and stays
    // empty in the slice rows.
    EXPECT_EQ (f64_values (a), (std::vector<double>{0, 1, 2, 3, 4}));
    EXPECT_EQ (copy->cap, c.result_cap);
    kvr_arr_release (copy);
    kvr_arr_release (a);
}

INSTANTIATE_TEST_SUITE_P (Arrays, SliceRanges,
                          testing::Values (RangeCase{"EndBeforeStartIsEmpty", 3, 1, {}, {}, 4},
                                           RangeCase{"NaNEndIsEmpty", 1, kNaN, {}, {}, 4},
                                           RangeCase{"NegativeStartCountsFromEnd", -3, 5, {2, 3, 4}, {}, 4},
                                           RangeCase{"BothNegative", -2, -1, {3}, {}, 4},
                                           RangeCase{"EndPastLengthClamps", 0, 100, {0, 1, 2, 3, 4}, {}, 8},
                                           RangeCase{"NaNStartIsZero", kNaN, 2, {0, 1}, {}, 4},
                                           RangeCase{"FractionsTruncate", 1.5, 3.9, {1, 2}, {}, 4},
                                           RangeCase{"InfiniteEnd", 4, kInf, {4}, {}, 4}),
                          CaseName{});

// Even an empty part must inherit kind, callbacks and the cyclic flag, because elements pushed
// into it later depend on them.
TEST (ArrayRanges, RefSpliceAndSliceKeepCallbacksAndCyclicFlag)
{
    kvr_arr* a = kvr_arr_new_ref (kvr_arr_retain_v, kvr_arr_release_v, 1, 0);
    kvr_arr* part = kvr_arr_splice (a, 0, 0);
    kvr_arr* copy = kvr_arr_slice (a, 0, 0);
    for (kvr_arr* r : {part, copy})
    {
        EXPECT_EQ (r->kind, static_cast<uint32_t> (KVR_ARR_REF));
        EXPECT_EQ (r->cyclic, 1u);
        EXPECT_EQ (r->retain, &kvr_arr_retain_v);
        EXPECT_EQ (r->release, &kvr_arr_release_v);
        kvr_arr_release (r);
    }
    kvr_arr_release (a);
    kvr_collect_cycles ();
}

// ---------------------------------------------------------------------------
// Prepending

TEST (ArrayUnshift, SpreadOfItselfDoublesIt)
{
    kvr_arr* a = f64_array ({1, 2});
    EXPECT_EQ (kvr_arr_unshift_spread (a, a), 4.0);
    EXPECT_EQ (f64_values (a), (std::vector<double>{1, 2, 1, 2}));
    kvr_arr_release (a);
}

// Three strings sit in four slots and six are needed, so the storage moves while the source is the
// array itself. Reading through the old slots after the move would be a use after free.
TEST (ArrayUnshift, SpreadOfItselfGrowingPastCapacityRetainsEachStringOnce)
{
    kvr_arr* a = kvr_arr_new (KVR_ARR_STRING, 0);
    for (const char* t : {"w", "x", "y"})
        kvr_arr_push_ref (a, str (t));
    kvr_arr_unshift_spread (a, a); // 6 elements: the slots move to 8
    EXPECT_EQ (a->cap, 8u);
    kvr_str* joined = kvr_arr_join (a, KVR_STR_STATIC (kvr_lit_empty));
    EXPECT_EQ (text_of (joined), "wxywxy");
    kvr_str_release (joined);
    // Slots 0 to 2 and 3 to 5 share the same three strings, so each one ends with two references,
    // one for each slot that holds it.
    for (uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ (static_cast<kvr_str*> (a->items[i].ptr)->rc, 2);
    kvr_arr_release (a);
}

TEST (ArrayUnshift, SpreadPrependsInOrderAndEmptySourceChangesNothing)
{
    kvr_arr* a = f64_array ({3});
    kvr_arr* src = f64_array ({1, 2});
    kvr_arr* empty = kvr_arr_new (KVR_ARR_F64, 0);
    // The source order is kept: 1, 2 go in front of 3 as a block, not one by one in reverse. The
    // return value is the new length.
    EXPECT_EQ (kvr_arr_unshift_spread (a, src), 3.0);
    EXPECT_EQ (f64_values (a), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ (kvr_arr_unshift_spread (a, empty), 3.0);
    // Three elements fit in the first four slots, and the prepend below fills the last of them.
    EXPECT_EQ (a->cap, 4u);
    EXPECT_EQ (kvr_arr_unshift_f64 (a, 0), 4.0);
    EXPECT_EQ (f64_values (a), (std::vector<double>{0, 1, 2, 3}));
    kvr_arr_release (empty);
    kvr_arr_release (src);
    kvr_arr_release (a);
}

// Spreading copies from a source that keeps its elements, so the shared probe needs a second
// reference. Without it, releasing both arrays would free the probe twice.
TEST (ArrayUnshift, SpreadOfRefsUsesTheSourceRetain)
{
    probe_tally () = {};
    kvr_arr* src = probe_array ();
    kvr_arr_push_ref (src, new_probe (1));
    kvr_arr* dst = probe_array ();
    kvr_arr_unshift_spread (dst, src);
    EXPECT_EQ (probe_tally ().retains, 1);
    EXPECT_EQ (static_cast<Probe*> (src->items[0].ptr)->rc, 2);
    kvr_arr_release (src);
    kvr_arr_release (dst);
    EXPECT_EQ (probe_tally ().freed, 1);
}

// ---------------------------------------------------------------------------
// Searches

struct SearchCase
{
    const char* name;
    std::vector<double> values;
    double needle;
    // Position as a double, the form the search returns, with -1 for not found.
    double index;
    bool included;
};

class F64Search : public testing::TestWithParam<SearchCase>
{
};

// Index search compares with ==, so NaN is never found, while the includes search treats NaN as
// equal to itself. Both regard -0.0 and 0.0 as equal: -0.0 is found at index 1 of {5, 0.0}.
TEST_P (F64Search, IndexOfIsIeeeAndIncludesIsSameValueZero)
{
    const SearchCase& c = GetParam ();
    kvr_arr* a = f64_array (c.values);
    EXPECT_EQ (kvr_arr_index_of_f64 (a, c.needle), c.index);
    EXPECT_EQ (kvr_arr_includes_f64 (a, c.needle), c.included);
    kvr_arr_release (a);
}

INSTANTIATE_TEST_SUITE_P (
    Arrays, F64Search,
    testing::Values (SearchCase{"NaNIsNeverIndexedButIncluded", {1, kNaN}, kNaN, -1, true},
                     SearchCase{"NaNAbsent", {1, 2}, kNaN, -1, false},
                     SearchCase{"MinusZeroFindsPlusZero", {5, 0.0}, -0.0, 1, true},
                     SearchCase{"PlusZeroFindsMinusZero", {-0.0}, 0.0, 0, true},
                     SearchCase{"FirstOfDuplicates", {7, 3, 3}, 3, 1, true},
                     SearchCase{"Missing", {7, 3}, 4, -1, false}, SearchCase{"Empty", {}, 0, -1, false}),
    CaseName{});

TEST (ArraySearch, BoolSearchComparesTruth)
{
    kvr_arr* a = kvr_arr_new (KVR_ARR_BOOL, 0);
    kvr_arr_push_bool (a, false);
    kvr_arr_push_bool (a, true);
    a->items[1].u64 = 2; // any non-zero word counts as true
    // The slot holds 2, so comparing raw words against 1 would miss it; both sides have to be
    // reduced to truth values first.
    EXPECT_EQ (kvr_arr_index_of_bool (a, true), 1.0);
    EXPECT_EQ (kvr_arr_index_of_bool (a, false), 0.0);
    // Removes the one true element, leaving an array that holds just false.
    kvr_arr_pop_bool (a);
    EXPECT_FALSE (kvr_arr_includes_bool (a, true));
    kvr_arr_release (a);
}

TEST (ArraySearch, StringArraysCompareTextOtherKindsIdentity)
{
    kvr_arr* strings = kvr_arr_new (KVR_ARR_STRING, 0);
    kvr_arr_push_ref (strings, str ("ab"));
    kvr_arr_push_ref (strings, str ("cd"));
    // A separate object with the same text as the second element, so a match at index 1 can only
    // come from comparing contents.
    kvr_str* probe = str ("cd");
    EXPECT_EQ (kvr_arr_index_of_ref (strings, probe), 1.0);
    EXPECT_TRUE (kvr_arr_includes_ref (strings, probe));

    // These elements are strings too, but the kind is the generic reference kind, so searches
    // compare pointers. An equal text in another object is not found, while the stored pointer
    // itself is.
    kvr_arr* refs = kvr_arr_new_ref (kvr_str_retain_v, kvr_str_release_v, 0, 0);
    kvr_arr_push_ref (refs, str ("cd"));
    EXPECT_EQ (kvr_arr_index_of_ref (refs, probe), -1.0);
    EXPECT_FALSE (kvr_arr_includes_ref (refs, probe));
    EXPECT_EQ (kvr_arr_index_of_ref (refs, refs->items[0].ptr), 0.0);

    kvr_str_release (probe);
    kvr_arr_release (refs);
    kvr_arr_release (strings);
}

// ---------------------------------------------------------------------------
// Text

TEST (ArrayText, JoinUsesNumberTextAndBoolWords)
{
    kvr_arr* nums = f64_array ({1, 0.5, -0.0, 1e21, kNaN});
    kvr_str* comma = str (",");
    kvr_str* t = kvr_arr_join (nums, comma);
    // Numbers take their script text form: -0.0 loses its sign, and 1e21 is written with an
    // exponent.
    EXPECT_EQ (text_of (t), "1,0.5,0,1e+21,NaN");
    kvr_str_release (t);

    kvr_arr* bools = kvr_arr_new (KVR_ARR_BOOL, 0);
    kvr_arr_push_bool (bools, true);
    kvr_arr_push_bool (bools, false);
    kvr_str* dash = str ("-");
    t = kvr_arr_join (bools, dash);
    EXPECT_EQ (text_of (t), "true-false");
    kvr_str_release (t);

    kvr_str_release (dash);
    kvr_str_release (comma);
    kvr_arr_release (bools);
    kvr_arr_release (nums);
}

TEST (ArrayText, EmptyArraysOfEveryKindJoinToEmpty)
{
    kvr_str* sep = str (", ");
    // Relies on the kind constants being consecutive integers from KVR_ARR_F64 to KVR_ARR_REF, so
    // a kind added between them is covered without a change here.
    for (uint32_t kind = KVR_ARR_F64; kind <= KVR_ARR_REF; ++kind)
    {
        kvr_arr* a = kvr_arr_new (kind, 0);
        kvr_str* t = kvr_arr_join (a, sep);
        EXPECT_EQ (t->len, 0u) << "kind " << kind;
        kvr_str_release (t);
        kvr_arr_release (a);
    }
    kvr_str_release (sep);
}

// Forty pieces come to 350 bytes, and 39 separators bring the text to 389. Each piece ends in a
// NUL, so joining has to go by stored lengths; stopping at a terminator would lose bytes.
TEST (ArrayText, JoinGrowsPastItsFirstBufferAndKeepsNulBytes)
{
    kvr_arr* a = kvr_arr_new (KVR_ARR_STRING, 0);
    std::string expected;
    for (int i = 0; i < 40; ++i)
    {
        // The NUL is added as a counted one-character string because appending a C string literal
        // would stop before it.
        const std::string piece = "piece-" + std::to_string (i) + std::string (1, '\0');
        kvr_arr_push_ref (a, str (piece));
        expected += (i > 0 ? "|" : "") + piece;
    }
    kvr_str* bar = str ("|");
    kvr_str* t = kvr_arr_join (a, bar);
    EXPECT_EQ (text_of (t), expected);
    kvr_str_release (t);
    kvr_str_release (bar);
    kvr_arr_release (a);
}

struct RawCase
{
    const char* name;
    std::vector<std::string> strings;
    std::vector<std::string> subs;
    std::string expected;
};

// The array takes over the reference of each string it is given, so the caller has one thing to
// release: the returned array.
kvr_arr* string_array (const std::vector<std::string>& texts)
{
    kvr_arr* a = kvr_arr_new (KVR_ARR_STRING, 0);
    for (const std::string& t : texts)
        kvr_arr_push_ref (a, str (t));
    return a;
}

class StringRaw : public testing::TestWithParam<RawCase>
{
};

// A substitution follows a string only when another string comes after it and a substitution is
// left. {"a", "b", "c"} with {"x"} gives a, x, b, c; with two strings and three substitutions, the
// last two are dropped.
TEST_P (StringRaw, InterleavesSubstitutionsBetweenStrings)
{
    kvr_arr* strings = string_array (GetParam ().strings);
    kvr_arr* subs = string_array (GetParam ().subs);
    kvr_str* t = kvr_str_raw (strings, subs);
    EXPECT_EQ (text_of (t), GetParam ().expected);
    kvr_str_release (t);
    kvr_arr_release (subs);
    kvr_arr_release (strings);
}

INSTANTIATE_TEST_SUITE_P (
    Arrays, StringRaw,
    testing::Values (RawCase{"FewerSubstitutions", {"a", "b", "c"}, {"x"}, "axbc"},
                     RawCase{"ExtraSubstitutionsIgnored", {"a", "b"}, {"x", "y", "z"}, "axb"},
                     RawCase{"NoStrings", {}, {"x"}, ""},
                     RawCase{"OneStringTakesNoSubstitution", {"a"}, {"x"}, "a"}),
    CaseName{});

// ---------------------------------------------------------------------------
// Math reductions

struct ReduceCase
{
    const char* name;
    std::vector<double> values;
    // For an empty list this is minus infinity, and min is plus infinity: the values that any
    // first element would replace.
    double max;
    double min;
};

class MathReductions : public testing::TestWithParam<ReduceCase>
{
};

TEST_P (MathReductions, MaxAndMinOrderZerosAndPropagateNaN)
{
    const ReduceCase& c = GetParam ();
    kvr_arr* a = f64_array (c.values);
    const double mx = kvr_math_max_arr (a);
    const double mn = kvr_math_min_arr (a);
    // NaN never equals NaN, so its presence is compared first and the value checks below are
    // skipped when NaN is expected.
    EXPECT_EQ (std::isnan (mx), std::isnan (c.max));
    EXPECT_EQ (std::isnan (mn), std::isnan (c.min));
    if (!std::isnan (c.max))
    {
        EXPECT_EQ (mx, c.max);
        // 0.0 == -0.0 holds, so the equality above cannot tell the zeros apart. The sign bit shows
        // that max picks 0.0 and min picks -0.0, whichever comes first.
        EXPECT_EQ (std::signbit (mx), std::signbit (c.max));
    }
    if (!std::isnan (c.min))
    {
        EXPECT_EQ (mn, c.min);
        EXPECT_EQ (std::signbit (mn), std::signbit (c.min));
    }
    kvr_arr_release (a);
}

INSTANTIATE_TEST_SUITE_P (Arrays, MathReductions,
                          testing::Values (ReduceCase{"Empty", {}, -kInf, kInf},
                                           ReduceCase{"MinusZeroThenPlusZero", {-0.0, 0.0}, 0.0, -0.0},
                                           ReduceCase{"PlusZeroThenMinusZero", {0.0, -0.0}, 0.0, -0.0},
                                           ReduceCase{"NaNAnywhere", {1, kNaN, 3}, kNaN, kNaN},
                                           ReduceCase{"Ordinary", {3, -7, 12.5, 0}, 12.5, -7},
                                           ReduceCase{"Infinities", {kInf, -kInf}, kInf, -kInf}),
                          CaseName{});

// ---------------------------------------------------------------------------
// Cycle collection of cyclic arrays

TEST (CyclicArray, SelfCycleIsCollectedOnceUnreachable)
{
    // Clears garbage left by earlier tests, so that the baseline taken next cannot shrink when the
    // collector runs again.
    kvr_collect_cycles ();
    const int64_t live = kvr_cyc_live;
    kvr_arr* a = kvr_arr_new_ref (kvr_arr_retain_v, kvr_arr_release_v, 1, 0);
    EXPECT_EQ (kvr_cyc_live, live + 1);
    // Push consumes a reference and retain_v returns its argument, so this stores a counted
    // pointer to itself. The count is 2 here and 1 after the release, which plain counting can
    // never bring to zero.
    kvr_arr_push_ref (a, kvr_arr_retain_v (a));
    kvr_arr_release (a); // only the array's own reference is left
    kvr_collect_cycles ();
    EXPECT_EQ (kvr_cyc_live, live);
}

TEST (CyclicArray, TwoArraysHoldingEachOtherAreCollectedButAHeldOneIsNot)
{
    kvr_collect_cycles ();
    const int64_t live = kvr_cyc_live;
    kvr_arr* a = kvr_arr_new_ref (kvr_arr_retain_v, kvr_arr_release_v, 1, 0);
    kvr_arr* b = kvr_arr_new_ref (kvr_arr_retain_v, kvr_arr_release_v, 1, 0);
    // The extra retain pays for the slot, so the test still owns one reference to each array.
    // After both releases a and b have count 1, held up solely by each other.
    kvr_arr_push_ref (a, kvr_arr_retain_v (b));
    kvr_arr_push_ref (b, kvr_arr_retain_v (a));
    // This array also contains itself and goes through a release that stops above zero, but one of
    // its two counts comes from outside the cycle, so it must survive.
    kvr_arr* held = kvr_arr_new_ref (kvr_arr_retain_v, kvr_arr_release_v, 1, 0);
    kvr_arr_push_ref (held, kvr_arr_retain_v (held));
    kvr_arr_retain_v (held);
    kvr_arr_release (held); // count 2: self and the test

    kvr_arr_release (a);
    kvr_arr_release (b);
    kvr_collect_cycles ();
    // Three arrays were created and the pair is gone, so only held remains above the baseline.
    EXPECT_EQ (kvr_cyc_live, live + 1);
    EXPECT_EQ (held->len, 1u);

    // Breaking the self-reference by hand frees it through plain counting.
    kvr_arr_release (static_cast<kvr_arr*> (kvr_arr_pop_ref (held)));
    // The pop handed the self-reference over and its release took the count from 2 to 1; this
    // drops the last one.
    kvr_arr_release (held);
    kvr_collect_cycles ();
    EXPECT_EQ (kvr_cyc_live, live);
}

TEST (CyclicArray, LongChainDiesWithoutDeepRecursion)
{
    // Each array holds the next; one native frame per link would overflow
    // the stack long before the end of the chain.
    constexpr int kLinks = 300000;
    const int64_t live = kvr_cyc_live;
    kvr_arr* head = kvr_arr_new_ref (kvr_arr_retain_v, kvr_arr_release_v, 1, 0);
    kvr_arr* tail = head;
    for (int i = 1; i < kLinks; ++i)
    {
        kvr_arr* next = kvr_arr_new_ref (kvr_arr_retain_v, kvr_arr_release_v, 1, 0);
        // The slot takes the sole reference to next, so the chain hangs from head alone. Moving
        // tail on stays valid because the previous link owns the array.
        kvr_arr_push_ref (tail, next);
        tail = next;
    }
    EXPECT_EQ (kvr_cyc_live, live + kLinks);
    kvr_arr_release (head);
    // No collector run comes before this check: releasing head must free the whole chain by
    // itself, since no link is part of a cycle.
    EXPECT_EQ (kvr_cyc_live, live);
}

TEST (CyclicArray, TraceVisitsEveryElementInOrder)
{
    // The cyclic flag is 0 because the trace function is called directly here, without the
    // collector.
    kvr_arr* a = kvr_arr_new_ref (probe_retain, probe_release, 0, 0);
    Probe* p1 = new_probe (1);
    Probe* p2 = new_probe (2);
    kvr_arr_push_ref (a, p1);
    kvr_arr_push_ref (a, p2);
    std::vector<void*> seen;
    // The visitor is a plain function pointer, so the lambda cannot capture; the vector reaches it
    // through the context argument, which trace hands on with each element.
    kvr_arr_trace_v (
        a, [] (void* child, void* ctx) { static_cast<std::vector<void*>*> (ctx)->push_back (child); }, &seen);
    EXPECT_EQ (seen, (std::vector<void*>{p1, p2}));
    kvr_arr_release (a);
}

} // namespace
