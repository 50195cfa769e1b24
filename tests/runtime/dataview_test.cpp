// DataView: construction over a buffer's root with its offset and length
// rules, typed reads in both byte orders, writes and their bounds error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "array_test_support.h"
#include "bytes_test_support.h"
#include "kvr_bytes.h"
#include "support/case_name.h"

namespace
{

using kvr_test::buffer_of;
using kvr_test::bytes_of;
using tevlo::test::CaseName;
using namespace arrays_test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
// Expected text of each bounds failure, for reads and writes alike: the error's name, a colon and
// its message.
const char kOutside[] = "RangeError: Offset is outside the bounds of the DataView";

// Bytes 1, 2 read as 1 + 2 * 256 = 513 in little-endian order and 1 * 256 + 2 = 258 in big-endian
// order. A four-byte read at offset 1 would end at byte 5 of a four-byte view, so it fails. Since
// 0 is also a legitimate value, only the pending error tells a failed read from a real zero.
TEST (DataViewRead, SixteenBitsInBothOrdersAndTheBoundsError)
{
    kvr_bytes* buf = buffer_of ({1, 2, 3, 4});
    kvr_bytes* dv = kvr_dataview_new (buf, false, 0, 0);
    ASSERT_NE (dv, nullptr);
    EXPECT_EQ (kvr_dataview_get (dv, KVR_DV_U16, 1, 0), 513.0);
    EXPECT_EQ (kvr_dataview_get (dv, KVR_DV_U16, 0, 0), 258.0);
    EXPECT_FALSE (kvr_exc_pending ());
    EXPECT_EQ (kvr_dataview_get (dv, KVR_DV_U32, 1, 1), 0.0);
    EXPECT_EQ (take_error (), kOutside);
    kvr_bytes_release (dv);
    kvr_bytes_release (buf);
}

struct ReadCase
{
    const char* name;
    // A plain integer and not an enumerator type, so that rows can also pass type numbers the
    // runtime does not know.
    uint32_t type;
    int little_endian;
    // Offsets are doubles, so the rows can hold NaN and fractions as well as whole byte positions.
    double offset;
    double value;
};

class DataViewReads : public testing::TestWithParam<ReadCase>
{
};

// Bytes 80 01 FF FE 3F 80 00 00 | 00 00 00 00 00 00 F0 3F.
TEST_P (DataViewReads, InterpretTheAssembledBytesByType)
{
    const ReadCase& c = GetParam ();
    kvr_bytes* buf = buffer_of (
        {0x80, 0x01, 0xFF, 0xFE, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F});
    kvr_bytes* dv = kvr_dataview_new (buf, false, 0, 0);
    EXPECT_EQ (kvr_dataview_get (dv, c.type, c.little_endian, c.offset), c.value);
    EXPECT_FALSE (kvr_exc_pending ());
    kvr_bytes_release (dv);
    kvr_bytes_release (buf);
}

// At offset 2 the bytes FF FE give 65534 - 65536 = -2 in big-endian order, and 0xFEFF, or 65279 -
// 65536 = -257, in little-endian order. The first four bytes are 0x8001FFFE: 2147614718 unsigned,
// and 2^32 less when signed. The unknown type is read at offset 8, where exactly eight bytes
// remain, because unknown types are bounds-checked as eight bytes wide; a larger offset would
// raise the error instead of reading zero.
INSTANTIATE_TEST_SUITE_P (
    DataView, DataViewReads,
    testing::Values (
        ReadCase{"U8", KVR_DV_U8, 0, 0, 128}, ReadCase{"I8", KVR_DV_I8, 0, 0, -128},
        ReadCase{"I16BigEndian", KVR_DV_I16, 0, 2, -2}, ReadCase{"I16LittleEndian", KVR_DV_I16, 1, 2, -257},
        ReadCase{"U32BigEndian", KVR_DV_U32, 0, 0, 2147614718.0},
        ReadCase{"I32BigEndian", KVR_DV_I32, 0, 0, -2147352578.0},
        ReadCase{"F32BigEndian", KVR_DV_F32, 0, 4, 1.0}, ReadCase{"F64LittleEndian", KVR_DV_F64, 1, 8, 1.0},
        ReadCase{"U64LittleEndian", KVR_DV_U64, 1, 8, 4607182418800017408.0},
        ReadCase{"I64BigEndian", KVR_DV_I64, 0, 0, -9222809094425935872.0},
        ReadCase{"UnknownTypeReadsZero", 10, 0, 8, 0}, ReadCase{"NaNOffsetIsZero", KVR_DV_U8, 0, kNaN, 128},
        ReadCase{"FractionalOffsetTruncates", KVR_DV_U8, 0, 1.9, 1}),
    CaseName{});

struct BoundsCase
{
    const char* name;
    uint32_t type;
    double offset;
};

class DataViewBounds : public testing::TestWithParam<BoundsCase>
{
};

TEST_P (DataViewBounds, ReadAndWriteThrowAndTouchNothing)
{
    kvr_bytes* buf = buffer_of ({1, 2, 3, 4, 5, 6, 7, 8});
    // The view covers buffer bytes 2 to 5 only. A four-byte access at view offset 1 would touch
    // buffer bytes 3 to 6, which exist but lie past the view's end, so the check has to use the
    // view's length and not the buffer's.
    kvr_bytes* dv = kvr_dataview_new (buf, true, 2, 4);
    EXPECT_EQ (kvr_dataview_get (dv, GetParam ().type, 0, GetParam ().offset), 0.0);
    EXPECT_EQ (take_error (), kOutside);
    // The value 255 matches none of the stored bytes, so a write that slipped through would show
    // in the comparison below.
    kvr_dataview_set (dv, GetParam ().type, 0, GetParam ().offset, 255);
    EXPECT_EQ (take_error (), kOutside);
    EXPECT_EQ (bytes_of (buf), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    kvr_bytes_release (dv);
    kvr_bytes_release (buf);
}

// With a length of 4 the last valid one-byte offset is 3, so 4 is already refused. An eight-byte
// type cannot fit even at offset 0, and type 12 fails there for the same reason.
INSTANTIATE_TEST_SUITE_P (DataView, DataViewBounds,
                          testing::Values (BoundsCase{"U32PastTheViewEnd", KVR_DV_U32, 1},
                                           BoundsCase{"U8AtLength", KVR_DV_U8, 4},
                                           BoundsCase{"Negative", KVR_DV_U8, -1},
                                           BoundsCase{"AboveTwoToThe53", KVR_DV_U8, 9007199254740992.0},
                                           BoundsCase{"EightByteTypeInFourBytes", KVR_DV_F64, 0},
                                           BoundsCase{"UnknownTypeIsEightBytes", 12, 0}),
                          CaseName{});

struct WriteCase
{
    const char* name;
    uint32_t type;
    int little_endian;
    double value;
    std::vector<uint8_t> bytes; // what lands at offset 1
    // The value after conversion, which can differ from the one written: 300 stored in one byte
    // reads back as 44.
    double read_back;
};

class DataViewWrites : public testing::TestWithParam<WriteCase>
{
};

TEST_P (DataViewWrites, StoreTheConvertedBitsInTheChosenOrder)
{
    const WriteCase& c = GetParam ();
    // Ten bytes leave at least one untouched byte on each side of a write at offset 1, even for an
    // eight-byte type, which fills bytes 1 to 8. Comparing the whole buffer therefore also catches
    // a store that runs too wide or starts too early.
    kvr_bytes* buf = kvr_bytes_new (KVR_BYTES_U8, 10);
    kvr_bytes* dv = kvr_dataview_new (buf, false, 0, 0);
    kvr_dataview_set (dv, c.type, c.little_endian, 1, c.value);
    EXPECT_FALSE (kvr_exc_pending ());
    std::vector<uint8_t> expected (10, 0);
    std::copy (c.bytes.begin (), c.bytes.end (), expected.begin () + 1);
    EXPECT_EQ (bytes_of (buf), expected);
    EXPECT_EQ (kvr_dataview_get (dv, c.type, c.little_endian, 1), c.read_back);
    kvr_bytes_release (dv);
    kvr_bytes_release (buf);
}

// 16909060 is 0x01020304, so its bytes show the order directly. Integer types truncate and then
// wrap: 300 - 256 = 44, and -2.9 becomes -2, stored as FE FF in little-endian order. NaN and
// infinity store zero. Doubles just above 2^64 are 4096 apart, so 2^64 + 8192 is exact and wraps
// to 8192, or 0x2000. An unknown type changes no byte and raises no error as long as eight bytes
// fit.
INSTANTIATE_TEST_SUITE_P (
    DataView, DataViewWrites,
    testing::Values (
        WriteCase{"U32BigEndian", KVR_DV_U32, 0, 16909060, {1, 2, 3, 4}, 16909060},
        WriteCase{"U32LittleEndian", KVR_DV_U32, 1, 16909060, {4, 3, 2, 1}, 16909060},
        WriteCase{"I8MinusOne", KVR_DV_I8, 0, -1, {0xFF}, -1},
        WriteCase{"U8Wraps", KVR_DV_U8, 0, 300, {44}, 44},
        WriteCase{"I16Truncates", KVR_DV_I16, 1, -2.9, {0xFE, 0xFF}, -2},
        WriteCase{"U16NaN", KVR_DV_U16, 0, kNaN, {0, 0}, 0},
        WriteCase{"I32Infinity", KVR_DV_I32, 0, INFINITY, {0, 0, 0, 0}, 0},
        WriteCase{"F32Bits", KVR_DV_F32, 0, 1.0, {0x3F, 0x80, 0, 0}, 1.0},
        WriteCase{"F64BitsLittleEndian", KVR_DV_F64, 1, 1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 1.0},
        WriteCase{"U64RoundTrips",
                  KVR_DV_U64,
                  0,
                  1152921504606846976.0,
                  {0x10, 0, 0, 0, 0, 0, 0, 0},
                  1152921504606846976.0},
        WriteCase{"I64MinusTwo", KVR_DV_I64, 1, -2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -2},
        WriteCase{"U64WrapsModuloTwoToThe64",
                  KVR_DV_U64,
                  0,
                  18446744073709551616.0 + 4096.0 * 2,
                  {0, 0, 0, 0, 0, 0, 0x20, 0},
                  8192},
        WriteCase{"UnknownTypeStoresNothing", 11, 0, 5, {}, 0}),
    CaseName{});

// ---------------------------------------------------------------------------
// Construction

TEST (DataViewNew, CoversTheWholeBufferBehindASubarray)
{
    kvr_bytes* owner = kvr_bytes_new (KVR_BYTES_F32, 4);
    // The subarray holds only the last two floats, yet the view must span all 16 bytes and start
    // at the owner's data, with byte offset 0 and not 8.
    kvr_bytes* sub = kvr_bytes_subarray (owner, 2, 4);
    kvr_bytes* dv = kvr_dataview_new (sub, false, 0, 0);
    ASSERT_NE (dv, nullptr);
    EXPECT_EQ (dv->kind, static_cast<uint32_t> (KVR_BYTES_U8));
    EXPECT_EQ (dv->len, 16u);
    EXPECT_EQ (dv->data, owner->data);
    EXPECT_EQ (dv->root, owner);
    // One reference is the creator's own, one belongs to the subarray and one to the view. The
    // view holds the root itself and not the subarray it was made from.
    EXPECT_EQ (owner->rc, 3);
    EXPECT_EQ (kvr_bytes_byte_offset (dv), 0.0);
    kvr_bytes_release (sub);
    kvr_bytes_release (owner);
    // Offset 15 is the last byte. By now the view's reference is the only one keeping the storage
    // alive.
    kvr_dataview_set (dv, KVR_DV_U8, 0, 15, 7); // the storage outlives the owner's reference
    EXPECT_EQ (kvr_dataview_get (dv, KVR_DV_U8, 0, 15), 7.0);
    kvr_bytes_release (dv);
}

struct NewCase
{
    const char* name;
    // When false, the length column is ignored and the view runs from the offset to the end of the
    // buffer, so a length of 0 with offset 4 gives 12 bytes.
    bool has_length;
    double offset;
    double length;
    int64_t start; // -1: refused
    uint64_t count;
    const char* error;
};

class DataViewNewRules : public testing::TestWithParam<NewCase>
{
};

TEST_P (DataViewNewRules, OffsetAndLengthMustFitTheBuffer)
{
    const NewCase& c = GetParam ();
    kvr_bytes* buf = kvr_bytes_new (KVR_BYTES_U32, 4); // 16 bytes
    kvr_bytes* dv = kvr_dataview_new (buf, c.has_length, c.offset, c.length);
    if (c.start < 0)
    {
        EXPECT_EQ (dv, nullptr);
        EXPECT_EQ (take_error (), c.error);
        // A refused construction must not keep a reference to the buffer, or the release below
        // would leak it.
        EXPECT_EQ (buf->rc, 1);
    }
    else
    {
        ASSERT_NE (dv, nullptr);
        EXPECT_FALSE (kvr_exc_pending ());
        EXPECT_EQ (kvr_bytes_byte_offset (dv), static_cast<double> (c.start));
        EXPECT_EQ (dv->len, c.count);
        kvr_bytes_release (dv);
    }
    kvr_bytes_release (buf);
}

// Offset and length are truncated before they are checked, and the messages show the truncated
// number: -1.5 is reported as -1. NaN counts as 0. An offset equal to the size, 16, gives an empty
// view, while 17 is refused. With offset 4, length 12 ends exactly at 16 and fits, but 13 would
// end at 17.
INSTANTIATE_TEST_SUITE_P (
    DataView, DataViewNewRules,
    testing::Values (
        NewCase{"WholeBuffer", false, 0, 0, 0, 16, ""}, NewCase{"OffsetToTheEnd", false, 4, 0, 4, 12, ""},
        NewCase{"OffsetAtTheEndIsEmpty", false, 16, 0, 16, 0, ""},
        NewCase{"NaNOffsetAndLength", true, kNaN, kNaN, 0, 0, ""},
        NewCase{"TruncatedOffsetAndLength", true, 2.7, 3.9, 2, 3, ""},
        NewCase{"LengthToTheEnd", true, 4, 12, 4, 12, ""},
        NewCase{"OffsetPastTheEnd", false, 17, 0, -1, 0,
                "RangeError: Start offset 17 is outside the bounds of the buffer"},
        NewCase{"NegativeOffset", false, -1.5, 0, -1, 0,
                "RangeError: Start offset -1 is outside the bounds of the buffer"},
        NewCase{"HugeOffset", true, 1e300, 0, -1, 0,
                "RangeError: Start offset 1e+300 is outside the bounds of the buffer"},
        NewCase{"LengthPastTheEnd", true, 4, 13, -1, 0, "RangeError: Invalid DataView length 13"},
        NewCase{"NegativeLength", true, 0, -1, -1, 0, "RangeError: Invalid DataView length -1"},
        NewCase{"InfiniteLength", true, 0, INFINITY, -1, 0, "RangeError: Invalid DataView length Infinity"}),
    CaseName{});

} // namespace
