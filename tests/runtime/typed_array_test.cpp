// Typed arrays: the length rule, the store conversion per kind, ranges,
// views and their roots, fill, set (including a source of another kind) and
// copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "array_test_support.h"
#include "kvr_bytes.h"
#include "support/case_name.h"

namespace
{

using tevlo::test::CaseName;
using namespace arrays_test;

// Checks the kvr_bytes typed arrays by calling their C functions and comparing lengths, element
// values, reference counts and error texts. Many tests fill an array from doubles with filled and
// read it back with values_of, so contents pass through the store conversion on the way in and are
// compared as doubles. Case tables drive the length, store, slice and set tests, while single
// tests cover sharing, overlap and copies. References are counted by hand, so a test must release
// what it creates as well as the extra reference that fill returns.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();

// Returns a new array whose single reference belongs to the caller. Values go through
// kvr_bytes_set, so they are converted to the kind: 300.5 stored in a U8 array reads back as 44.
// The result of set can be dropped because it carries no new reference.
kvr_bytes* filled (uint32_t kind, const std::vector<double>& values)
{
    kvr_bytes* a = kvr_bytes_new (kind, static_cast<double> (values.size ()));
    for (size_t i = 0; i < values.size (); ++i)
        kvr_bytes_set (a, static_cast<double> (i), values[i]);
    return a;
}

// Reads through kvr_bytes_get up to the array's own len, so for a view only the elements of the
// view come back, starting at its offset. The array's reference count is left to the caller.
std::vector<double> values_of (kvr_bytes* a)
{
    std::vector<double> out;
    for (uint64_t i = 0; i < a->len; ++i)
        out.push_back (kvr_bytes_get (a, static_cast<double> (i)));
    return out;
}

// Gives 0, 1, ..., n - 1, so each element equals its index and a wrong offset or bound shows up
// directly in the values. An n of zero or less gives an empty vector.
std::vector<double> iota (int n)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back (i);
    return v;
}

// ---------------------------------------------------------------------------
// Length rule

struct LengthCase
{
    const char* name;
    double length;
    // Doubles as the switch for the test body: a negative value selects the refusal branch, and
    // any other value is the exact len expected after truncation.
    int64_t elements;  // -1: refused
    const char* error; // the RangeError when refused
};

class TypedArrayLength : public testing::TestWithParam<LengthCase>
{
};

// Refusal must give a null pointer and a RangeError, while success must leave no exception
// pending. F64 is used so that the zeroed storage can be read directly as doubles, without
// kvr_bytes_get in between.
TEST_P (TypedArrayLength, TruncatesOrThrowsRangeError)
{
    const LengthCase& c = GetParam ();
    kvr_bytes* a = kvr_bytes_new (KVR_BYTES_F64, c.length);
    if (c.elements < 0)
    {
        EXPECT_EQ (a, nullptr);
        EXPECT_EQ (take_error (), c.error);
        return;
    }
    // ASSERT rather than EXPECT, because the lines below dereference the pointer and a null one
    // would crash the test program instead of failing this case.
    ASSERT_NE (a, nullptr);
    EXPECT_FALSE (kvr_exc_pending ());
    EXPECT_EQ (a->len, static_cast<uint64_t> (c.elements));
    EXPECT_NE (a->data, nullptr); // owners always allocate one element
    EXPECT_EQ (a->root, nullptr);
    EXPECT_EQ (a->rc, 1);
    for (uint64_t i = 0; i < a->len; ++i)
        EXPECT_EQ (static_cast<double*> (a->data)[i], 0.0);
    kvr_bytes_release (a);
}

// Truncation comes before the range check: -0.5 becomes 0 and is accepted, while -1.5 becomes -1
// and is refused with -1 in the message. NaN counts as 0. The value 2^53 is already refused, as is
// infinity. The empty error text of accepted cases is not read.
INSTANTIATE_TEST_SUITE_P (
    TypedArrays, TypedArrayLength,
    testing::Values (LengthCase{"FractionTruncates", 2.9, 2, ""}, LengthCase{"NaNIsEmpty", kNaN, 0, ""},
                     LengthCase{"Zero", 0, 0, ""}, LengthCase{"SmallNegativeFractionIsZero", -0.5, 0, ""},
                     LengthCase{"MinusOne", -1, -1, "RangeError: Invalid typed array length: -1"},
                     LengthCase{"NegativeFractionShowsTruncated", -1.5, -1,
                                "RangeError: Invalid typed array length: -1"},
                     LengthCase{"TwoToThe53", 9007199254740992.0, -1,
                                "RangeError: Invalid typed array length: 9007199254740992"},
                     LengthCase{"Infinity", kInf, -1, "RangeError: Invalid typed array length: Infinity"}),
    CaseName{});

// A plain TEST can share the fixture's name because the parameterized suite is registered with its
// prefix, as TypedArrays/TypedArrayLength. The unknown kind 99 pins the fallback width of 4 bytes.
// Three I32 elements then show the difference between length, 3, and byte length, 3 x 4 = 12.
TEST (TypedArrayLength, ElementSizesByKind)
{
    EXPECT_EQ (kvr_bytes_elem_size (KVR_BYTES_U8), 1u);
    EXPECT_EQ (kvr_bytes_elem_size (KVR_BYTES_U32), 4u);
    EXPECT_EQ (kvr_bytes_elem_size (KVR_BYTES_F32), 4u);
    EXPECT_EQ (kvr_bytes_elem_size (KVR_BYTES_I32), 4u);
    EXPECT_EQ (kvr_bytes_elem_size (KVR_BYTES_F64), 8u);
    EXPECT_EQ (kvr_bytes_elem_size (99), 4u);
    kvr_bytes* a = kvr_bytes_new (KVR_BYTES_I32, 3);
    EXPECT_EQ (kvr_bytes_len (a), 3.0);
    EXPECT_EQ (kvr_bytes_byte_len (a), 12.0);
    kvr_bytes_release (a);
}

// ---------------------------------------------------------------------------
// Store conversion

struct StoreCase
{
    const char* name;
    uint32_t kind;
    double stored;
    // Expected value after the round trip through the element type. It is compared with EXPECT_EQ,
    // so NaN cannot be used here, as NaN is unequal to itself.
    double read;
};

class TypedArrayStore : public testing::TestWithParam<StoreCase>
{
};

// Stores into element 1 of two and checks that element 0 stays zero, which would catch a store
// that uses the wrong width or index.
TEST_P (TypedArrayStore, ConvertsByKind)
{
    const StoreCase& c = GetParam ();
    kvr_bytes* a = kvr_bytes_new (c.kind, 2);
    EXPECT_EQ (kvr_bytes_set (a, 1, c.stored), a);
    EXPECT_EQ (a->rc, 1); // set hands back the array without a new reference
    EXPECT_EQ (kvr_bytes_get (a, 1), c.read);
    EXPECT_EQ (kvr_bytes_get (a, 0), 0.0);
    kvr_bytes_release (a);
}

// Integer kinds truncate toward zero and then keep the value modulo 2^8 or 2^32: 300 - 256 = 44,
// -1 + 256 = 255, and 4294967301 - 2^32 = 5. I32 reads the same 32 bits as signed, so 2^31 becomes
// -2^31. 1e300 gives 0 because a double that large is a multiple of 2^32. NaN and infinities
// become 0 in integer kinds, while F32 rounds to the nearest float and overflows to infinity.
INSTANTIATE_TEST_SUITE_P (
    TypedArrays, TypedArrayStore,
    testing::Values (
        StoreCase{"U8Wraps300", KVR_BYTES_U8, 300, 44}, StoreCase{"U8MinusOne", KVR_BYTES_U8, -1, 255},
        StoreCase{"U8Truncates", KVR_BYTES_U8, 3.7, 3},
        StoreCase{"U8NegativeFraction", KVR_BYTES_U8, -0.9, 0}, StoreCase{"U8NaN", KVR_BYTES_U8, kNaN, 0},
        StoreCase{"U8Infinity", KVR_BYTES_U8, kInf, 0}, StoreCase{"I32MinusOne", KVR_BYTES_I32, -1, -1},
        StoreCase{"I32TwoToThe31", KVR_BYTES_I32, 2147483648.0, -2147483648.0},
        StoreCase{"I32TruncatesTowardZero", KVR_BYTES_I32, -3.7, -3},
        StoreCase{"U32MinusOne", KVR_BYTES_U32, -1, 4294967295.0},
        StoreCase{"U32Modulo", KVR_BYTES_U32, 4294967301.0, 5}, StoreCase{"U32Huge", KVR_BYTES_U32, 1e300, 0},
        StoreCase{"U32MinusInfinity", KVR_BYTES_U32, -kInf, 0},
        StoreCase{"F32Rounds", KVR_BYTES_F32, 0.1, static_cast<double> (0.1f)},
        StoreCase{"F32Overflows", KVR_BYTES_F32, 1e300, kInf},
        StoreCase{"F64Exact", KVR_BYTES_F64, 0.1, 0.1}),
    CaseName{});

// Kept apart from the case table because NaN never compares equal and needs std::isnan.
TEST (TypedArrayStore, NaNSurvivesInFloatKinds)
{
    kvr_bytes* f = kvr_bytes_new (KVR_BYTES_F32, 1);
    kvr_bytes* d = kvr_bytes_new (KVR_BYTES_F64, 1);
    kvr_bytes_set (f, 0, kNaN);
    kvr_bytes_set (d, 0, kNaN);
    EXPECT_TRUE (std::isnan (kvr_bytes_get (f, 0)));
    EXPECT_TRUE (std::isnan (kvr_bytes_get (d, 0)));
    kvr_bytes_release (f);
    kvr_bytes_release (d);
}

// ---------------------------------------------------------------------------
// Views and roots

class SubarrayByKind : public testing::TestWithParam<uint32_t>
{
};

// An end of -1 counts back from the length, so 2 to -1 on ten elements covers indexes 2 to 8,
// which is 7 elements. The view holds one reference on the owner, raising its count to 2 until the
// view is released. The values 0 to 9 and 42 are exact in all five kinds, so one expectation
// serves them all.
TEST_P (SubarrayByKind, SharesStorageFromTheStartOffset)
{
    const uint32_t kind = GetParam ();
    kvr_bytes* owner = filled (kind, iota (10));
    kvr_bytes* view = kvr_bytes_subarray (owner, 2, -1);
    EXPECT_EQ (view->len, 7u);
    EXPECT_EQ (view->kind, kind);
    EXPECT_EQ (view->root, owner);
    EXPECT_EQ (owner->rc, 2);
    EXPECT_EQ (kvr_bytes_byte_offset (view), 2.0 * static_cast<double> (kvr_bytes_elem_size (kind)));
    EXPECT_EQ (kvr_bytes_byte_offset (owner), 0.0);
    EXPECT_EQ (values_of (view), (std::vector<double>{2, 3, 4, 5, 6, 7, 8}));
    kvr_bytes_set (view, 0, 42);
    EXPECT_EQ (kvr_bytes_get (owner, 2), 42.0);
    kvr_bytes_release (view);
    EXPECT_EQ (owner->rc, 1);
    kvr_bytes_release (owner);
}

INSTANTIATE_TEST_SUITE_P (TypedArrays, SubarrayByKind,
                          testing::Values (KVR_BYTES_U8, KVR_BYTES_U32, KVR_BYTES_F32, KVR_BYTES_I32,
                                           KVR_BYTES_F64));

// The inner view refers straight to the owner, not to the view it was cut from: the owner's count
// is 3 (creator, view, inner) and the middle view stays at 1. Offsets add up from the owner's
// start, so (2 + 1) elements x 4 bytes = 12.
TEST (TypedArrayViews, ViewOfViewTakesTheOwnerAsRoot)
{
    kvr_bytes* owner = filled (KVR_BYTES_I32, iota (10));
    kvr_bytes* view = kvr_bytes_subarray (owner, 2, -1);
    kvr_bytes* inner = kvr_bytes_subarray (view, 1, 3);
    EXPECT_EQ (inner->root, owner);
    EXPECT_EQ (owner->rc, 3);
    EXPECT_EQ (view->rc, 1);
    EXPECT_EQ (kvr_bytes_byte_offset (inner), 12.0);
    EXPECT_EQ (values_of (inner), (std::vector<double>{3, 4}));
    EXPECT_TRUE (kvr_bytes_same_buffer (inner, owner));
    EXPECT_TRUE (kvr_bytes_same_buffer (view, inner));
    kvr_bytes_release (inner);
    kvr_bytes_release (view);
    kvr_bytes_release (owner);
}

// After the release the owner pointer is no longer this test's to use. The storage stays alive
// through the view alone, and releasing the view drops the last reference.
TEST (TypedArrayViews, RootOutlivesItsOwnersLastOutsideReference)
{
    kvr_bytes* owner = filled (KVR_BYTES_F64, iota (10));
    kvr_bytes* view = kvr_bytes_subarray (owner, 5, 10);
    kvr_bytes_release (owner); // the view's reference keeps the storage
    EXPECT_EQ (values_of (view), (std::vector<double>{5, 6, 7, 8, 9}));
    kvr_bytes_release (view);
}

TEST (TypedArrayViews, SeparateOwnersAreDifferentBuffers)
{
    kvr_bytes* a = kvr_bytes_new (KVR_BYTES_U8, 4);
    kvr_bytes* b = kvr_bytes_new (KVR_BYTES_U8, 4);
    EXPECT_FALSE (kvr_bytes_same_buffer (a, b));
    EXPECT_TRUE (kvr_bytes_same_buffer (a, a));
    kvr_bytes_release (a);
    kvr_bytes_release (b);
}

// The struct and its storage live on the stack, so a release that counted down or freed them would
// corrupt the test. Retain must leave the immortal count unchanged too. Views can still be cut
// from such an array and are released normally.
TEST (TypedArrayViews, ReleaseIgnoresNullAndImmortals)
{
    float storage[2] = {1.5f, 2.5f};
    kvr_bytes fixed = {KVR_RC_IMMORTAL, 2, KVR_BYTES_F32, storage, nullptr};
    kvr_bytes_release (&fixed);
    EXPECT_EQ (kvr_bytes_retain_v (&fixed), &fixed);
    EXPECT_EQ (fixed.rc, KVR_RC_IMMORTAL);
    kvr_bytes* view = kvr_bytes_subarray (&fixed, 1, 2);
    EXPECT_EQ (kvr_bytes_get (view, 0), 2.5);
    kvr_bytes_release (view);
    kvr_bytes_release (nullptr);
    kvr_bytes_release_v (nullptr);
}

// ---------------------------------------------------------------------------
// Ranges: slice and fill on 10 elements

struct SliceCase
{
    const char* name;
    double start;
    double end;
    std::vector<double> result;
};

class TypedArraySlice : public testing::TestWithParam<SliceCase>
{
};

// A slice owns separate storage and has no root, unlike a subarray. The clamping cases include
// empty results, for which a valid array of length 0 must still come back.
TEST_P (TypedArraySlice, CopiesTheClampedRangeIntoANewOwner)
{
    kvr_bytes* a = filled (KVR_BYTES_U32, iota (10));
    kvr_bytes* copy = kvr_bytes_slice (a, GetParam ().start, GetParam ().end);
    EXPECT_EQ (copy->root, nullptr);
    EXPECT_EQ (copy->kind, static_cast<uint32_t> (KVR_BYTES_U32));
    EXPECT_NE (copy->data, a->data);
    EXPECT_EQ (values_of (copy), GetParam ().result);
    kvr_bytes_release (copy);
    kvr_bytes_release (a);
}

// Bounds are truncated, negative ones count from the end, and the result is clamped to 0..10. So
// -3 becomes 7, and 1.9 to 3.1 becomes 1 to 3, giving {1, 2}. A NaN bound counts as 0: as a start
// it selects from the beginning, as an end it leaves nothing after 7.
INSTANTIATE_TEST_SUITE_P (TypedArrays, TypedArraySlice,
                          testing::Values (SliceCase{"NegativeStart", -3, 10, {7, 8, 9}},
                                           SliceCase{"NaNEndIsEmpty", -3, kNaN, {}},
                                           SliceCase{"EndBeforeStart", 6, 2, {}},
                                           SliceCase{"NaNStart", kNaN, 2, {0, 1}},
                                           SliceCase{"ClampedBothWays", -100, 100, iota (10)},
                                           SliceCase{"Fractions", 1.9, 3.1, {1, 2}}),
                          CaseName{});

// 257 is stored as 257 - 256 = 1, and the end -2 on six elements means 4, so indexes 1 to 3
// change. Unlike kvr_bytes_set, fill returns the array with an added reference, which the caller
// must release.
TEST (TypedArrayFill, StoresTheConvertedValueOverTheRangeAndRetains)
{
    kvr_bytes* a = kvr_bytes_new (KVR_BYTES_U8, 6);
    kvr_bytes* r = kvr_bytes_fill_elem (a, 257, 1, -2);
    EXPECT_EQ (r, a);
    EXPECT_EQ (a->rc, 2);
    EXPECT_EQ (values_of (a), (std::vector<double>{0, 1, 1, 1, 0, 0}));
    // Fill retains even when it writes nothing, so its result is released at once to keep the
    // count balanced.
    kvr_bytes_release (kvr_bytes_fill_elem (a, 9, 4, 2)); // empty range
    EXPECT_EQ (values_of (a), (std::vector<double>{0, 1, 1, 1, 0, 0}));
    kvr_bytes_release (r);
    kvr_bytes_release (a);
}

// ---------------------------------------------------------------------------
// set and copies

struct SetFromCase
{
    const char* name;
    double offset;
    // Because the target always has four elements, an empty vector cannot be a real outcome and is
    // free to mark refusal.
    std::vector<double> result; // empty: throws
};

class TypedArraySetFrom : public testing::TestWithParam<SetFromCase>
{
};

// On refusal the target must be wholly unchanged, so the bounds have to be checked before any
// element is written.
TEST_P (TypedArraySetFrom, CopiesAtTheOffsetOrThrows)
{
    const SetFromCase& c = GetParam ();
    kvr_bytes* target = filled (KVR_BYTES_F64, {9, 9, 9, 9});
    kvr_bytes* source = filled (KVR_BYTES_F64, {1, 2});
    kvr_bytes_set_from (target, source, c.offset);
    if (c.result.empty ())
    {
        EXPECT_EQ (take_error (), "RangeError: offset is out of bounds");
        EXPECT_EQ (values_of (target), (std::vector<double>{9, 9, 9, 9}));
    }
    else
    {
        EXPECT_FALSE (kvr_exc_pending ());
        EXPECT_EQ (values_of (target), c.result);
    }
    kvr_bytes_release (source);
    kvr_bytes_release (target);
}

// The offset is truncated first, so 1.8 acts as 1. With two source elements and four in the
// target, 2 is the last offset that fits (2 + 2 = 4), while 3 would need five elements.
INSTANTIATE_TEST_SUITE_P (TypedArrays, TypedArraySetFrom,
                          testing::Values (SetFromCase{"AtStart", 0, {1, 2, 9, 9}},
                                           SetFromCase{"AtLastFit", 2, {9, 9, 1, 2}},
                                           SetFromCase{"Truncated", 1.8, {9, 1, 2, 9}},
                                           SetFromCase{"NaNIsZero", kNaN, {1, 2, 9, 9}},
                                           SetFromCase{"PastTheEnd", 3, {}}, SetFromCase{"Negative", -1, {}},
                                           SetFromCase{"Infinite", kInf, {}}),
                          CaseName{});

TEST (TypedArraySetFrom, SourceLongerThanTargetThrows)
{
    kvr_bytes* target = kvr_bytes_new (KVR_BYTES_U8, 2);
    kvr_bytes* source = kvr_bytes_new (KVR_BYTES_U8, 3);
    kvr_bytes_set_from (target, source, 0);
    EXPECT_EQ (take_error (), "RangeError: offset is out of bounds");
    kvr_bytes_release (source);
    kvr_bytes_release (target);
}

// Elements 0 to 3 are moved onto 2 to 5 of the same storage. A plain forward copy would reread
// elements it had already overwritten and end with 0, 1, 0, 1, 0, 1.
TEST (TypedArraySetFrom, OverlappingViewsOfOneBufferMoveLikeMemmove)
{
    kvr_bytes* owner = filled (KVR_BYTES_I32, iota (6));
    kvr_bytes* head = kvr_bytes_subarray (owner, 0, 4);
    kvr_bytes_set_from (owner, head, 2);
    EXPECT_EQ (values_of (owner), (std::vector<double>{0, 1, 0, 1, 2, 3}));
    kvr_bytes_release (head);
    kvr_bytes_release (owner);
}

TEST (TypedArraySetFrom, SourceOfAnotherKindIsConvertedPerElement)
{
    // Each element goes through the target's store conversion. A raw copy of
    // source length x target width would read 16 bytes out of the 8-byte f32
    // source below.
    kvr_bytes* target = kvr_bytes_new (KVR_BYTES_U8, 4);
    kvr_bytes* source = filled (KVR_BYTES_F64, {300.5, -1});
    kvr_bytes_set_from (target, source, 1);
    EXPECT_FALSE (kvr_exc_pending ());
    EXPECT_EQ (values_of (target), (std::vector<double>{0, 44, 255, 0}));

    // The widening direction: two F32 elements take 8 bytes but fill 16 in the F64 target. 0.5 and
    // -2 are exact as floats, so equality holds after conversion.
    kvr_bytes* wide = kvr_bytes_new (KVR_BYTES_F64, 3);
    kvr_bytes* narrow = filled (KVR_BYTES_F32, {0.5, -2});
    kvr_bytes_set_from (wide, narrow, 1);
    EXPECT_EQ (values_of (wide), (std::vector<double>{0, 0.5, -2}));

    kvr_bytes_release (narrow);
    kvr_bytes_release (wide);
    kvr_bytes_release (source);
    kvr_bytes_release (target);
}

TEST (TypedArraySetFrom, ConvertingFromSharedStorageReadsTheSourceBeforeWriting)
{
    // A byte view over the first two bytes of an f64 array: writing element 0
    // of the target overwrites both source bytes, so the source must be read
    // first.
    kvr_bytes* target = kvr_bytes_new (KVR_BYTES_F64, 2);
    const uint64_t bits = UINT64_C (0x3FF0000000000201);
    std::memcpy (target->data, &bits, sizeof bits);
    kvr_bytes* bytes = kvr_dataview_new (target, true, 0, 2);
    ASSERT_NE (bytes, nullptr);
    // The expected values are taken from the raw bytes before the call, since the call overwrites
    // them. Reading them from memory also keeps the test independent of byte order. On a
    // little-endian machine they are 1 and 2, and storing 1.0 first would zero the second byte
    // before it was read.
    const double b0 = static_cast<uint8_t*> (target->data)[0];
    const double b1 = static_cast<uint8_t*> (target->data)[1];
    kvr_bytes_set_from (target, bytes, 0);
    EXPECT_EQ (values_of (target), (std::vector<double>{b0, b1}));
    kvr_bytes_release (bytes);
    kvr_bytes_release (target);
}

// Only the three viewed elements are copied, not the owner's eight, and the copy has no root.
// Writing 99 into it must not show through the view.
TEST (TypedArrayCopies, CopyOfAViewIsAnOwnerOfTheViewsElements)
{
    kvr_bytes* owner = filled (KVR_BYTES_F32, iota (8));
    kvr_bytes* view = kvr_bytes_subarray (owner, 3, 6);
    kvr_bytes* copy = kvr_bytes_copy (view);
    EXPECT_EQ (copy->root, nullptr);
    EXPECT_EQ (copy->kind, static_cast<uint32_t> (KVR_BYTES_F32));
    EXPECT_EQ (values_of (copy), (std::vector<double>{3, 4, 5}));
    kvr_bytes_set (copy, 0, 99);
    EXPECT_EQ (kvr_bytes_get (view, 0), 3.0);
    kvr_bytes_release (copy);
    kvr_bytes_release (view);
    kvr_bytes_release (owner);
}

TEST (TypedArrayCopies, CopyContentsOfTheSameShape)
{
    kvr_bytes* dst = kvr_bytes_new (KVR_BYTES_I32, 3);
    kvr_bytes* src = filled (KVR_BYTES_I32, {-1, 2, -3});
    kvr_bytes_copy_contents (dst, src);
    EXPECT_EQ (values_of (dst), (std::vector<double>{-1, 2, -3}));
    kvr_bytes_release (src);
    kvr_bytes_release (dst);
}

// Changing the host buffer after the call proves that the array does not alias it. A null pointer
// with length 0 is accepted and gives an empty array that still has a data block.
TEST (TypedArrayCopies, FromHostDataCopiesTheBytes)
{
    uint8_t host[3] = {7, 8, 9};
    kvr_bytes* a = kvr_bytes_from_data (host, 3);
    host[0] = 0;
    EXPECT_EQ (a->kind, static_cast<uint32_t> (KVR_BYTES_U8));
    EXPECT_EQ (values_of (a), (std::vector<double>{7, 8, 9}));
    kvr_bytes* empty = kvr_bytes_from_data (nullptr, 0);
    EXPECT_EQ (empty->len, 0u);
    EXPECT_NE (empty->data, nullptr);
    kvr_bytes_release (empty);
    kvr_bytes_release (a);
}

// 0xFF can never start a sequence and becomes one U+FFFD. 0xE2 0x82 is the start of a three-byte
// sequence cut short by 'c', so the two bytes together become a single U+FFFD and 'c' is kept.
TEST (TypedArrayText, LossyUtf8ReplacesEachInvalidSubpart)
{
    const uint8_t bytes[] = {'a', 0xFF, 'b', 0xE2, 0x82, 'c'};
    kvr_str* s = kvr_str_from_utf8_lossy (bytes, sizeof bytes);
    // The literal is split after each \xBD because a hex escape takes in all hex digits that
    // follow, and both b and c are hex digits.
    EXPECT_EQ (text_of (s), "a\xEF\xBF\xBD"
                            "b\xEF\xBF\xBD"
                            "c");
    kvr_str_release (s);
}

} // namespace
