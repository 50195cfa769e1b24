// Buffer operations: comparison, search, fill, copy, swaps, string writes,
// concatenation, typed arrays from numbers, fixed-size and variable-size
// number reads and writes, and the exact range-error texts they throw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "array_test_support.h"
#include "bytes_test_support.h"
#include "kvr_buffer.h"
#include "kvr_encoding.h"
#include "pending_error.h"
#include "support/case_name.h"
#include "trap_child.h"

namespace
{

using arrays_test::str;
using arrays_test::text_of;
using kvr_test::buffer_of;
using kvr_test::bytes_of;
using kvr_test::take_coded;
using tevlo::test::CaseName;
using Bytes = std::vector<uint8_t>;

// Tests the byte-buffer calls mostly through tables: a row gives inputs and expected results, and
// a parameterized test builds buffers with buffer_of, makes the call and compares what comes back.
// Two channels are checked, the return value and the pending error taken by take_coded, while
// bytes_of shows what was or wasn't written. A rejected call returns 0, false or null, and its
// error has to be taken before the next call is judged. Buffers are reference counted, so a fill
// or swap that returns its own buffer adds a reference to release. Misuse that is fatal instead of
// thrown is left to the last suite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();

std::string range (const std::string& message)
{
    return "RangeError [ERR_OUT_OF_RANGE]: " + message;
}

// The returned count leaves out the terminator, so text[n] must be the closing zero and the string
// is built from exactly n chars.
std::string received (double v)
{
    char text[KVR_NUM_RECEIVED_BUF];
    const size_t n = kvr_num_received (text, v);
    EXPECT_EQ (text[n], '\0');
    return std::string (text, n);
}

// Grouping starts strictly above 2^32 in magnitude and only for whole numbers: 4294967296 stays
// plain, 4294967297 becomes 4_294_967_297, and 5e9 + 0.5 is left alone. The sign is kept out of
// the groups.
TEST (NumReceived, GroupsIntegersAboveTwoToTheThirtyTwo)
{
    EXPECT_EQ (received (4294967296.0), "4294967296");
    EXPECT_EQ (received (4294967297.0), "4_294_967_297");
    EXPECT_EQ (received (-4294967297.0), "-4_294_967_297");
    EXPECT_EQ (received (12345678901.0), "12_345_678_901");
    EXPECT_EQ (received (-12345678901.0), "-12_345_678_901");
    // Underscores go into the printed text every three characters from the right, whatever those
    // characters are. The text 1e+21 splits into 1e and +21, which gives 1e_+21.
    EXPECT_EQ (received (1e21), "1e_+21");
    EXPECT_EQ (received (1.5), "1.5");
    EXPECT_EQ (received (-1), "-1");
    EXPECT_EQ (received (5e9 + 0.5), "5000000000.5");
    EXPECT_EQ (received (kNaN), "NaN");
    EXPECT_EQ (received (-kInf), "-Infinity");
    EXPECT_EQ (received (-1.7976931348623157e308), "-1._797_693_134_862_315_7e+_308");
}

struct RangeCase
{
    const char* name;
    double value;
    // A negative max means there is no upper limit, and the message then gives only the lower
    // bound.
    double max;
    std::string error; // "" when it passes
};

class ValidateOffset : public testing::TestWithParam<RangeCase>
{
};

TEST_P (ValidateOffset, PassesOrThrowsTheRangeText)
{
    const RangeCase& c = GetParam ();
    EXPECT_EQ (kvr_bytes_validate_off ("offset", c.value, c.max), c.error.empty ());
    EXPECT_EQ (take_coded (), c.error.empty () ? "" : range (c.error));
}

// Whether the value is whole is tested before the range, so Infinity is reported as not an integer
// even with no maximum. Negative zero passes with a maximum of 0. These messages join the bounds
// with &&, while kvr_bytes_bounds_error writes the word "and".
INSTANTIATE_TEST_SUITE_P (
    BufferRanges, ValidateOffset,
    testing::Values (
        RangeCase{"InRange", 3, 3, ""}, RangeCase{"NoMaximum", 1e15, -1, ""},
        RangeCase{"NegativeZero", -0.0, 0, ""},
        RangeCase{"Fraction", 1.5, 3,
                  "The value of \"offset\" is out of range. It must be an integer. Received 1.5"},
        RangeCase{"NaN", kNaN, 3,
                  "The value of \"offset\" is out of range. It must be an integer. Received NaN"},
        RangeCase{"Infinity", kInf, -1,
                  "The value of \"offset\" is out of range. It must be an integer. Received Infinity"},
        RangeCase{"NegativeWithoutMaximum", -1, -1,
                  "The value of \"offset\" is out of range. It must be >= 0. Received -1"},
        RangeCase{"AboveMaximum", 4, 3,
                  "The value of \"offset\" is out of range. It must be >= 0 && <= 3. Received 4"},
        RangeCase{"LargeReceivedIsGrouped", 12345678901.0, 9007199254740991.0, ""},
        RangeCase{
            "LargeAboveMaximum", 12345678901.0, 10,
            "The value of \"offset\" is out of range. It must be >= 0 && <= 10. Received 12_345_678_901"}),
    CaseName{});

// A null name stands for offset, whose lower bound is 0, while byteLength gets a lower bound of 1.
TEST (BoundsError, NamesTheArgumentAndItsBounds)
{
    kvr_bytes_bounds_error (nullptr, 2, 1);
    EXPECT_EQ (take_coded (),
               range ("The value of \"offset\" is out of range. It must be >= 0 and <= 1. Received 2"));
    kvr_bytes_bounds_error ("byteLength", 7, 6);
    EXPECT_EQ (take_coded (),
               range ("The value of \"byteLength\" is out of range. It must be >= 1 and <= 6. Received 7"));
    kvr_bytes_bounds_error (nullptr, 0.5, -1);
    EXPECT_EQ (take_coded (),
               range ("The value of \"offset\" is out of range. It must be an integer. Received 0.5"));
    // With a whole value and a negative maximum there is no range to print, so the error changes
    // to the out-of-bounds code. The call before this one has the same maximum, but its fraction
    // is reported first.
    kvr_bytes_bounds_error (nullptr, 0, -1);
    EXPECT_EQ (take_coded (),
               "RangeError [ERR_BUFFER_OUT_OF_BOUNDS]: Attempt to access memory outside buffer bounds");
}

TEST (BufferRanges, MessagesAreCutAtACharacterBoundary)
{
    // 14 bytes of 'The value of "' and 140 x's leave room for two whole é of
    // the 159 bytes a message may take.
    const std::string name = std::string (140, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    // The kept part is 14 + 140 + 4 = 158 bytes. One byte remains and a third é needs two, so it
    // is dropped whole along with the rest of the sentence, closing quote included.
    EXPECT_FALSE (kvr_bytes_validate_off (name.c_str (), -1, -1));
    EXPECT_EQ (take_coded (), range ("The value of \"" + std::string (140, 'x') + "\xC3\xA9\xC3\xA9"));
}

struct ReadCase
{
    const char* name;
    uint32_t type;
    bool little_endian;
    double offset;
    double value;
};

class ReadNumber : public testing::TestWithParam<ReadCase>
{
};

// Bytes 80 01 FF FE 3F 80 00 00 | 00 00 00 00 00 00 F0 3F.
TEST_P (ReadNumber, AssemblesTheBytesByType)
{
    // The bytes mix high bits and float patterns so that sign and byte order both show: 80 01 is
    // 32769 as big-endian U16 and 384 as little-endian, and FF FE is -2 or -257 as I16.
    const ReadCase& c = GetParam ();
    kvr_bytes* buf = buffer_of (
        {0x80, 0x01, 0xFF, 0xFE, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F});
    EXPECT_EQ (kvr_bytes_read_num (buf, c.type, c.little_endian, c.offset), c.value);
    EXPECT_EQ (take_coded (), "");
    kvr_bytes_release (buf);
}

// LastWholeValue reads at 14 in 16 bytes, the highest offset with two bytes left. The unknown type
// reads at 12, where the bytes are 00 00 F0 3F, so its 0 can't come from decoding them as a
// number.
INSTANTIATE_TEST_SUITE_P (BufferNumbers, ReadNumber,
                          testing::Values (ReadCase{"U8", KVR_BUF_U8, false, 0, 128},
                                           ReadCase{"I8", KVR_BUF_I8, false, 0, -128},
                                           ReadCase{"U16BigEndian", KVR_BUF_U16, false, 0, 32769},
                                           ReadCase{"U16LittleEndian", KVR_BUF_U16, true, 0, 384},
                                           ReadCase{"I16BigEndian", KVR_BUF_I16, false, 2, -2},
                                           ReadCase{"I16LittleEndian", KVR_BUF_I16, true, 2, -257},
                                           ReadCase{"U32BigEndian", KVR_BUF_U32, false, 0, 2147614718.0},
                                           ReadCase{"I32BigEndian", KVR_BUF_I32, false, 0, -2147352578.0},
                                           ReadCase{"F32BigEndian", KVR_BUF_F32, false, 4, 1.0},
                                           ReadCase{"F64LittleEndian", KVR_BUF_F64, true, 8, 1.0},
                                           ReadCase{"LastWholeValue", KVR_BUF_U16, false, 14, 61503},
                                           ReadCase{"UnknownTypeReadsZero", 9, false, 12, 0}),
                          CaseName{});

struct OffsetErrorCase
{
    const char* name;
    size_t length;
    uint32_t type;
    double offset;
    std::string error;
};

class ReadNumberOffset : public testing::TestWithParam<OffsetErrorCase>
{
};

// The buffer is filled with ones, so a read that got past the check would give a nonzero value
// instead of the expected 0.
TEST_P (ReadNumberOffset, ThrowsTheBoundsError)
{
    const OffsetErrorCase& c = GetParam ();
    kvr_bytes* buf = buffer_of (Bytes (c.length, 1));
    EXPECT_EQ (kvr_bytes_read_num (buf, c.type, false, c.offset), 0.0);
    EXPECT_EQ (take_coded (), c.error);
    kvr_bytes_release (buf);
}

const std::string kOutside =
    "RangeError [ERR_BUFFER_OUT_OF_BOUNDS]: Attempt to access memory outside buffer bounds";

// The limit is length minus width: 5 - 4 = 1 rejects offset 2, and 3 - 4 is negative, which gives
// the out-of-bounds text. NaN is refused as a non-integer even though four bytes can't hold an
// F64. Infinity counts as above the range here, unlike in kvr_bytes_validate_off. An unknown type
// is measured as four bytes, so 4 - 4 leaves only offset 0.
INSTANTIATE_TEST_SUITE_P (
    BufferNumbers, ReadNumberOffset,
    testing::Values (
        OffsetErrorCase{
            "PastTheLastWholeValue", 5, KVR_BUF_U32, 2,
            range ("The value of \"offset\" is out of range. It must be >= 0 and <= 1. Received 2")},
        OffsetErrorCase{"BufferTooShort", 3, KVR_BUF_U32, 0, kOutside},
        OffsetErrorCase{
            "Negative", 4, KVR_BUF_U8, -1,
            range ("The value of \"offset\" is out of range. It must be >= 0 and <= 3. Received -1")},
        OffsetErrorCase{
            "Fraction", 4, KVR_BUF_U8, 0.5,
            range ("The value of \"offset\" is out of range. It must be an integer. Received 0.5")},
        OffsetErrorCase{
            "NaN", 4, KVR_BUF_F64, kNaN,
            range ("The value of \"offset\" is out of range. It must be an integer. Received NaN")},
        OffsetErrorCase{
            "Infinity", 4, KVR_BUF_U8, kInf,
            range ("The value of \"offset\" is out of range. It must be >= 0 and <= 3. Received Infinity")},
        OffsetErrorCase{
            "UnknownTypeCountsFourBytes", 4, 8, 1,
            range ("The value of \"offset\" is out of range. It must be >= 0 and <= 0. Received 1")},
        OffsetErrorCase{"EmptyBuffer", 0, KVR_BUF_U8, 0, kOutside}),
    CaseName{});

struct WriteCase
{
    const char* name;
    uint32_t type;
    bool little_endian;
    double value;
    Bytes bytes;
};

class WriteNumber : public testing::TestWithParam<WriteCase>
{
};

// The value goes in at offset 1 with one 0xAA byte on each side, so a write that is too wide or
// misplaced shows up as a changed border byte. The result is the offset just past the value: a U16
// written at 1 returns 3.
TEST_P (WriteNumber, StoresTheBytesAndReturnsTheNextOffset)
{
    const WriteCase& c = GetParam ();
    kvr_bytes* buf = buffer_of (Bytes (c.bytes.size () + 2, 0xAA));
    EXPECT_EQ (kvr_bytes_write_num (buf, c.type, c.little_endian, c.value, 1), 1.0 + c.bytes.size ());
    EXPECT_EQ (take_coded (), "");
    Bytes expected (c.bytes.size () + 2, 0xAA);
    std::copy (c.bytes.begin (), c.bytes.end (), expected.begin () + 1);
    EXPECT_EQ (bytes_of (buf), expected);
    kvr_bytes_release (buf);
}

// Integer types drop the fraction, so 7.9 stores 7, and NaN stores 0. F32 has no range check:
// 1e300 becomes infinity, 7F 80 00 00, stored here low byte first. An unknown type is written as
// four bytes, although reading one gives 0.
INSTANTIATE_TEST_SUITE_P (
    BufferNumbers, WriteNumber,
    testing::Values (WriteCase{"U8", KVR_BUF_U8, false, 255, {0xFF}},
                     WriteCase{"U8NaNStoresZero", KVR_BUF_U8, false, kNaN, {0x00}},
                     WriteCase{"U8FractionTruncates", KVR_BUF_U8, false, 7.9, {0x07}},
                     WriteCase{"I8Negative", KVR_BUF_I8, false, -128, {0x80}},
                     WriteCase{"U16BigEndian", KVR_BUF_U16, false, 0x1234, {0x12, 0x34}},
                     WriteCase{"I16LittleEndian", KVR_BUF_I16, true, -2, {0xFE, 0xFF}},
                     WriteCase{"U32LittleEndian", KVR_BUF_U32, true, 4294967295.0, {0xFF, 0xFF, 0xFF, 0xFF}},
                     WriteCase{"I32BigEndian", KVR_BUF_I32, false, -2147483648.0, {0x80, 0x00, 0x00, 0x00}},
                     WriteCase{"F32BigEndian", KVR_BUF_F32, false, 1.0, {0x3F, 0x80, 0x00, 0x00}},
                     WriteCase{"F32SkipsTheRangeCheck", KVR_BUF_F32, true, 1e300, {0x00, 0x00, 0x80, 0x7F}},
                     WriteCase{"F64LittleEndian", KVR_BUF_F64, true, 1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
                     WriteCase{"UnknownTypeIsU32", 12, false, 0x01020304, {0x01, 0x02, 0x03, 0x04}}),
    CaseName{});

struct WriteErrorCase
{
    const char* name;
    uint32_t type;
    double value;
    double offset;
    std::string error;
};

class WriteNumberError : public testing::TestWithParam<WriteErrorCase>
{
};

TEST_P (WriteNumberError, ThrowsAndChangesNothing)
{
    const WriteErrorCase& c = GetParam ();
    kvr_bytes* buf = buffer_of (Bytes (4, 0xAA));
    EXPECT_EQ (kvr_bytes_write_num (buf, c.type, false, c.value, c.offset), 0.0);
    EXPECT_EQ (take_coded (), c.error);
    EXPECT_EQ (bytes_of (buf), Bytes (4, 0xAA));
    kvr_bytes_release (buf);
}

// The value is tested as given, before truncation: -0.5 is refused for U8 though it would truncate
// to 0. It is also tested before the offset, so 1e6 at offset 9 reports only the value. An F64
// can't fit in the four-byte buffer, so even offset 0 gives the out-of-bounds error.
INSTANTIATE_TEST_SUITE_P (
    BufferNumbers, WriteNumberError,
    testing::Values (
        WriteErrorCase{
            "U8Above", KVR_BUF_U8, 256, 0,
            range ("The value of \"value\" is out of range. It must be >= 0 and <= 255. Received 256")},
        WriteErrorCase{
            "U8Negative", KVR_BUF_U8, -0.5, 0,
            range ("The value of \"value\" is out of range. It must be >= 0 and <= 255. Received -0.5")},
        WriteErrorCase{
            "I8Below", KVR_BUF_I8, -129, 0,
            range ("The value of \"value\" is out of range. It must be >= -128 and <= 127. Received -129")},
        WriteErrorCase{
            "I16Above", KVR_BUF_I16, 32768, 0,
            range ("The value of \"value\" is out of range. It must be >= -32768 and <= 32767. Received "
                   "32768")},
        WriteErrorCase{
            "U32GroupsTheReceivedValue", KVR_BUF_U32, 4294967297.0, 0,
            range ("The value of \"value\" is out of range. It must be >= 0 and <= 4294967295. Received "
                   "4_294_967_297")},
        WriteErrorCase{
            "ValueTestedBeforeOffset", KVR_BUF_U16, 1e6, 9,
            range ("The value of \"value\" is out of range. It must be >= 0 and <= 65535. Received 1000000")},
        WriteErrorCase{
            "OffsetAfterAGoodValue", KVR_BUF_U16, 1, 3,
            range ("The value of \"offset\" is out of range. It must be >= 0 and <= 2. Received 3")},
        WriteErrorCase{"FloatOffset", KVR_BUF_F64, 1, 0, kOutside}),
    CaseName{});

struct VarCase
{
    const char* name;
    bool is_signed;
    bool little_endian;
    double value;
    Bytes bytes;
};

class VariableInteger : public testing::TestWithParam<VarCase>
{
};

// The same row checks both directions: the write must give these bytes and return 1 + n, then the
// read must turn them back into the value. The zero byte before the field shows that offset 1 is
// respected.
TEST_P (VariableInteger, WritesAndReadsBackTheSameBytes)
{
    const VarCase& c = GetParam ();
    const auto n = static_cast<double> (c.bytes.size ());
    kvr_bytes* buf = buffer_of (Bytes (c.bytes.size () + 1, 0));
    EXPECT_EQ (kvr_bytes_write_var (buf, c.is_signed, c.little_endian, c.value, 1, n), 1 + n);
    Bytes expected (c.bytes.size () + 1, 0);
    std::copy (c.bytes.begin (), c.bytes.end (), expected.begin () + 1);
    EXPECT_EQ (bytes_of (buf), expected);
    EXPECT_EQ (kvr_bytes_read_var (buf, c.is_signed, c.little_endian, 1, n), c.value);
    EXPECT_EQ (take_coded (), "");
    kvr_bytes_release (buf);
}

// The rows reach the limits of six bytes, 2^48 - 1 unsigned and -2^47 signed, both of which a
// double holds exactly. FE FF FF read little-endian is 0xFFFFFE, and the top bit of its third byte
// makes it -2 when signed.
INSTANTIATE_TEST_SUITE_P (
    BufferNumbers, VariableInteger,
    testing::Values (VarCase{"OneByte", false, false, 200, {0xC8}},
                     VarCase{"ThreeBytesBigEndian", false, false, 0x123456, {0x12, 0x34, 0x56}},
                     VarCase{"ThreeBytesSigned", true, true, -2, {0xFE, 0xFF, 0xFF}},
                     VarCase{
                         "FiveBytesLittleEndian", false, true, 4328719365.0, {0x05, 0x04, 0x03, 0x02, 0x01}},
                     VarCase{"SixBytesMaximum", false, false, 281474976710655.0, Bytes (6, 0xFF)},
                     VarCase{"SixBytesSignedMinimum", true, false, -140737488355328.0, {0x80, 0, 0, 0, 0, 0}},
                     VarCase{"SixBytesSignedMinusOne", true, true, -1, Bytes (6, 0xFF)}),
    CaseName{});

TEST (VariableInteger, ByteLengthAndValueRangeErrors)
{
    kvr_bytes* buf = buffer_of (Bytes (8, 0));
    EXPECT_EQ (kvr_bytes_read_var (buf, false, false, 0, 7), 0.0);
    EXPECT_EQ (take_coded (),
               range ("The value of \"byteLength\" is out of range. It must be >= 1 and <= 6. Received 7"));
    EXPECT_EQ (kvr_bytes_write_var (buf, false, false, 1, 0, 0), 0.0);
    EXPECT_EQ (take_coded (),
               range ("The value of \"byteLength\" is out of range. It must be >= 1 and <= 6. Received 0"));
    EXPECT_EQ (kvr_bytes_read_var (buf, false, false, 0, 2.5), 0.0);
    EXPECT_EQ (take_coded (),
               range ("The value of \"byteLength\" is out of range. It must be an integer. Received 2.5"));
    // 549755813888 is 2^39, one more than five signed bytes can hold. Limits for five and six
    // bytes are written as powers of two, while the two-byte case below gives plain numbers.
    EXPECT_EQ (kvr_bytes_write_var (buf, true, false, 549755813888.0, 0, 5), 0.0);
    EXPECT_EQ (take_coded (),
               range ("The value of \"value\" is out of range. It must be >= -(2 ** 39) and < 2 ** 39. "
                      "Received 549_755_813_888"));
    EXPECT_EQ (kvr_bytes_write_var (buf, false, false, -1, 0, 6), 0.0);
    EXPECT_EQ (take_coded (),
               range ("The value of \"value\" is out of range. It must be >= 0 and < 2 ** 48. Received -1"));
    EXPECT_EQ (kvr_bytes_write_var (buf, false, false, 0x10000, 0, 2), 0.0);
    EXPECT_EQ (
        take_coded (),
        range ("The value of \"value\" is out of range. It must be >= 0 and <= 65535. Received 65536"));
    // Six bytes in a buffer of eight can start at 0, 1 or 2, so offset 3 is the first one refused.
    EXPECT_EQ (kvr_bytes_read_var (buf, false, false, 3, 6), 0.0);
    EXPECT_EQ (take_coded (),
               range ("The value of \"offset\" is out of range. It must be >= 0 and <= 2. Received 3"));
    EXPECT_EQ (bytes_of (buf), Bytes (8, 0));
    kvr_bytes_release (buf);
}

struct CompareCase
{
    const char* name;
    Bytes source;
    Bytes target;
    // How many of the four numbers after it count as given; the rest take their defaults.
    uint32_t argc;
    double ts, te, ss, se;
    double result;
};

class Compare : public testing::TestWithParam<CompareCase>
{
};

// The target range is passed before the source range, although the source is the first buffer. The
// result places the source relative to the target: -1 before, 0 equal, 1 after.
TEST_P (Compare, OrdersTheSourceRangeAgainstTheTargetRange)
{
    const CompareCase& c = GetParam ();
    kvr_bytes* s = buffer_of (c.source);
    kvr_bytes* t = buffer_of (c.target);
    EXPECT_EQ (kvr_bytes_compare (s, t, c.argc, c.ts, c.te, c.ss, c.se), c.result);
    EXPECT_EQ (take_coded (), "");
    kvr_bytes_release (t);
    kvr_bytes_release (s);
}

// Bytes compare as unsigned, so 0x80 comes after 0x7F, and the length decides only when one range
// is a prefix of the other. A start at or past its end makes an empty range: two empty ranges are
// equal, and an empty one comes before a nonempty one. With argc 1 the NaN arguments raise no
// error because they don't count as given.
INSTANTIATE_TEST_SUITE_P (
    BufferOps, Compare,
    testing::Values (CompareCase{"Equal", {1, 2, 3}, {1, 2, 3}, 0, 0, 0, 0, 0, 0},
                     CompareCase{"FirstDifferenceDecides", {1, 9}, {2, 0, 0}, 0, 0, 0, 0, 0, -1},
                     CompareCase{"UnsignedBytes", {0x80}, {0x7F}, 0, 0, 0, 0, 0, 1},
                     CompareCase{"ShorterIsFirst", {1, 2}, {1, 2, 3}, 0, 0, 0, 0, 0, -1},
                     CompareCase{"LongerIsLast", {1, 2, 3}, {1, 2}, 0, 0, 0, 0, 0, 1},
                     CompareCase{"TargetRange", {2, 3}, {1, 2, 3, 4}, 2, 1, 3, 0, 0, 0},
                     CompareCase{"SourceRange", {9, 2, 3, 9}, {2, 3}, 4, 0, 2, 1, 3, 0},
                     CompareCase{"BothRangesEmpty", {1}, {2}, 4, 1, 1, 1, 0, 0},
                     CompareCase{"EmptyTargetRange", {1}, {2}, 2, 1, 1, 0, 0, 1},
                     CompareCase{"EmptySourceRange", {1}, {2}, 4, 0, 1, 1, 1, -1},
                     CompareCase{"TargetStartPastTargetEnd", {1}, {1, 2}, 4, 5, 2, 0, 1, 1},
                     CompareCase{"UngivenArgumentsTakeDefaults", {1, 2}, {1, 2}, 1, 0, kNaN, kNaN, kNaN, 0}),
    CaseName{});

TEST (Compare, ValidatesEachGivenArgumentInOrder)
{
    kvr_bytes* s = buffer_of ({1, 2});
    kvr_bytes* t = buffer_of ({1, 2, 3});
    EXPECT_EQ (kvr_bytes_compare (s, t, 2, 0, 4, 0, 0), 0.0);
    EXPECT_EQ (take_coded (),
               range ("The value of \"targetEnd\" is out of range. It must be >= 0 && <= 3. Received 4"));
    // Three of the four arguments are bad, and only the first, targetStart, is reported. Its limit
    // is 2^53 - 1 rather than the target's length, which is why a start past the end gives an
    // empty range in the table instead of an error.
    EXPECT_EQ (kvr_bytes_compare (s, t, 4, -1, 9, 0, 9), 0.0);
    EXPECT_EQ (take_coded (),
               range ("The value of \"targetStart\" is out of range. It must be >= 0 && <= 9007199254740991. "
                      "Received -1"));
    EXPECT_EQ (kvr_bytes_compare (s, t, 4, 0, 3, 0.5, 9), 0.0);
    EXPECT_EQ (take_coded (),
               range ("The value of \"sourceStart\" is out of range. It must be an integer. Received 0.5"));
    EXPECT_EQ (kvr_bytes_compare (s, t, 4, 0, 3, 0, 3), 0.0);
    EXPECT_EQ (take_coded (),
               range ("The value of \"sourceEnd\" is out of range. It must be >= 0 && <= 2. Received 3"));
    kvr_bytes_release (t);
    kvr_bytes_release (s);
}

TEST (Equals, SameLengthAndSameBytes)
{
    kvr_bytes* a = buffer_of ({1, 2, 3});
    kvr_bytes* b = buffer_of ({0, 1, 2, 3});
    // Covers bytes 1 to 3 of b, so it equals a although the buffer under it is longer.
    kvr_bytes* view = kvr_bytes_subarray (b, 1, 4);
    kvr_bytes* empty = buffer_of ({});
    EXPECT_TRUE (kvr_bytes_equals (a, view));
    EXPECT_FALSE (kvr_bytes_equals (a, b));
    EXPECT_TRUE (kvr_bytes_equals (empty, empty));
    kvr_bytes_set (view, 2, 9);
    EXPECT_FALSE (kvr_bytes_equals (a, view));
    for (kvr_bytes* x : {a, view, b, empty})
        kvr_bytes_release (x);
}

struct SearchCase
{
    const char* name;
    Bytes needle;
    bool forward;
    double offset;
    // Matches count only at indexes that are multiples of this.
    double step;
    double result;
};

class IndexOf : public testing::TestWithParam<SearchCase>
{
};

// Haystack 61 62 61 62 00 61 (6 bytes).
TEST_P (IndexOf, FindsTheNeedleFromTheOffset)
{
    // The offset is the first index tried in a forward search and the highest allowed match index
    // in a backward one.
    const SearchCase& c = GetParam ();
    kvr_bytes* hay = buffer_of ({0x61, 0x62, 0x61, 0x62, 0x00, 0x61});
    kvr_bytes* needle = buffer_of (c.needle);
    EXPECT_EQ (kvr_bytes_index_of (hay, needle, c.forward, c.offset, c.step), c.result);
    kvr_bytes_release (needle);
    kvr_bytes_release (hay);
}

// Negative offsets count from the end: -2 becomes 4, and the next 61 is at 5. Forward, an offset
// before the start is raised to 0; backward, -7 becomes -1 and nothing matches. NaN means 0
// forward but the end backward. An empty needle matches at the offset, clamped to 6. With step 2
// the start is rounded to an even index, up going forward and down going backward, and 62 00 at
// index 3 isn't found.
INSTANTIATE_TEST_SUITE_P (
    BufferOps, IndexOf,
    testing::Values (SearchCase{"Forward", {0x62}, true, 0, 1, 1},
                     SearchCase{"ForwardFromOffset", {0x61, 0x62}, true, 1, 1, 2},
                     SearchCase{"ForwardNegativeOffsetCountsFromEnd", {0x61}, true, -2, 1, 5},
                     SearchCase{"ForwardVeryNegativeStartsAtZero", {0x61}, true, -100, 1, 0},
                     SearchCase{"ForwardFractionTruncates", {0x61}, true, 0.9, 1, 0},
                     SearchCase{"ForwardNaNIsZero", {0x61}, true, kNaN, 1, 0},
                     SearchCase{"ForwardNotFound", {0x63}, true, 0, 1, -1},
                     SearchCase{"ForwardPastTheEnd", {0x61}, true, 6, 1, -1},
                     SearchCase{"Backward", {0x61, 0x62}, false, kNaN, 1, 2},
                     SearchCase{"BackwardFromOffset", {0x61}, false, 4, 1, 2},
                     SearchCase{"BackwardNegativeOffset", {0x62}, false, -4, 1, 1},
                     SearchCase{"BackwardTooNegative", {0x61}, false, -7, 1, -1},
                     SearchCase{"BackwardNotFound", {0x63}, false, kInf, 1, -1},
                     SearchCase{"EmptyNeedleGivesTheClampedOffset", {}, true, 9, 1, 6},
                     SearchCase{"EmptyNeedleBackward", {}, false, 3, 1, 3},
                     SearchCase{"NeedleLongerThanHaystack", Bytes (7, 0x61), true, 0, 1, -1},
                     SearchCase{"StepTwoSkipsOddStarts", {0x62, 0x00}, true, 0, 2, -1},
                     SearchCase{"StepTwoRoundsTheStartUp", {0x61, 0x62}, true, 1, 2, 2},
                     SearchCase{"StepTwoBackwardRoundsDown", {0x61, 0x62}, false, 3, 2, 2},
                     SearchCase{"StepTwoBackwardOddMatchMissed", {0x62, 0x00}, false, kNaN, 2, -1}),
    CaseName{});

// The number is reduced the way an integer conversion would do it: 0x161 looks for 61, -1 looks
// for FF, and NaN and Infinity look for 00.
TEST (IndexOf, ANumberSearchesForItsLowByte)
{
    kvr_bytes* hay = buffer_of ({0x00, 0x61, 0xFF, 0x61});
    EXPECT_EQ (kvr_bytes_index_of_num (hay, true, 0x161, 0), 1.0);
    EXPECT_EQ (kvr_bytes_index_of_num (hay, false, 0x61, kNaN), 3.0);
    EXPECT_EQ (kvr_bytes_index_of_num (hay, true, -1, 0), 2.0);
    EXPECT_EQ (kvr_bytes_index_of_num (hay, true, kNaN, 1), -1.0);
    EXPECT_EQ (kvr_bytes_index_of_num (hay, true, kInf, 0), 0.0);
    kvr_bytes_release (hay);
}

struct FillCase
{
    const char* name;
    Bytes pattern;
    // Says how many of offset and end are given: with 0 the whole buffer is filled, with 1 the
    // fill runs to the end.
    uint32_t argc;
    double offset;
    double end;
    Bytes result;
};

class Fill : public testing::TestWithParam<FillCase>
{
};

// The call returns the same buffer with one more reference, hence the count of 2. Both r and buf
// are released, and dropping either release would leak the buffer.
TEST_P (Fill, RepeatsThePatternOverTheRange)
{
    const FillCase& c = GetParam ();
    kvr_bytes* buf = buffer_of (Bytes (6, 0xEE));
    kvr_bytes* pattern = buffer_of (c.pattern);
    kvr_bytes* r = kvr_bytes_fill (buf, pattern, c.argc, c.offset, c.end);
    EXPECT_EQ (r, buf);
    EXPECT_EQ (buf->rc, 2);
    EXPECT_EQ (bytes_of (buf), c.result);
    kvr_bytes_release (r);
    kvr_bytes_release (pattern);
    kvr_bytes_release (buf);
}

// The pattern starts afresh at the offset and is cut at the end: 1 2 over indexes 1 to 3 gives 1 2
// 1. An offset past the buffer fills nothing and isn't an error, while an end past it is rejected
// in the next test.
INSTANTIATE_TEST_SUITE_P (
    BufferOps, Fill,
    testing::Values (FillCase{"OneByteWhole", {7}, 0, 0, 0, Bytes (6, 7)},
                     FillCase{"PatternRepeats", {1, 2, 3, 4}, 0, 0, 0, {1, 2, 3, 4, 1, 2}},
                     FillCase{"FromOffset", {1, 2}, 1, 3, 0, {0xEE, 0xEE, 0xEE, 1, 2, 1}},
                     FillCase{"OffsetAndEnd", {1, 2}, 2, 1, 4, {0xEE, 1, 2, 1, 0xEE, 0xEE}},
                     FillCase{"EndNotPastOffsetFillsNothing", {1}, 2, 4, 4, Bytes (6, 0xEE)},
                     FillCase{"OffsetPastTheEndFillsNothing", {1}, 1, 9, 0, Bytes (6, 0xEE)}),
    CaseName{});

// An error returns null and takes no extra reference, which the count of 1 at the bottom confirms,
// so there is nothing to release for these calls.
TEST (Fill, ErrorsLeaveTheBufferAlone)
{
    kvr_bytes* buf = buffer_of (Bytes (4, 0xEE));
    kvr_bytes* empty = buffer_of ({});
    kvr_bytes* one = buffer_of ({1});
    EXPECT_EQ (kvr_bytes_fill (buf, empty, 0, 0, 0), nullptr);
    EXPECT_EQ (take_coded (),
               "TypeError [ERR_INVALID_ARG_VALUE]: The argument 'value' is invalid. Received <Buffer >");
    EXPECT_EQ (kvr_bytes_fill (buf, one, 2, 0, 5), nullptr);
    EXPECT_EQ (take_coded (),
               range ("The value of \"end\" is out of range. It must be >= 0 && <= 4. Received 5"));
    EXPECT_EQ (kvr_bytes_fill_num (buf, 1, 1, -1, 0), nullptr);
    EXPECT_EQ (
        take_coded (),
        range (
            "The value of \"offset\" is out of range. It must be >= 0 && <= 9007199254740991. Received -1"));
    EXPECT_EQ (bytes_of (buf), Bytes (4, 0xEE));
    EXPECT_EQ (buf->rc, 1);
    for (kvr_bytes* x : {buf, empty, one})
        kvr_bytes_release (x);
}

TEST (Fill, NumbersAndStrings)
{
    kvr_bytes* buf = buffer_of (Bytes (5, 0xEE));
    kvr_bytes_release (kvr_bytes_fill_num (buf, 0x1FF, 0, 0, 0));
    EXPECT_EQ (bytes_of (buf), Bytes (5, 0xFF));
    kvr_bytes_release (kvr_bytes_fill_num (buf, kNaN, 2, 3, 5));
    EXPECT_EQ (bytes_of (buf), (Bytes{0xFF, 0xFF, 0xFF, 0, 0}));
    kvr_str* hex = str ("hex");
    kvr_str* utf8 = str ("utf8");
    kvr_str* ab = str ("ab");
    kvr_str* bad_hex = str ("zz");
    kvr_bytes_release (kvr_bytes_fill_str (buf, ab, hex, 0, 0, 0));
    EXPECT_EQ (bytes_of (buf), Bytes (5, 0xAB));
    kvr_bytes_release (kvr_bytes_fill_str (buf, ab, utf8, 1, 1, 0));
    EXPECT_EQ (bytes_of (buf), (Bytes{0xAB, 0x61, 0x62, 0x61, 0x62}));
    // A string that converts to no bytes fills with zeros.
    kvr_bytes_release (kvr_bytes_fill_str (buf, bad_hex, hex, 2, 0, 2));
    EXPECT_EQ (bytes_of (buf), (Bytes{0, 0, 0x62, 0x61, 0x62}));
    EXPECT_EQ (take_coded (), "");
    for (kvr_str* s : {hex, utf8, ab, bad_hex})
        kvr_str_release (s);
    kvr_bytes_release (buf);
}

// The pattern 1 2 3 lies in the region being overwritten. Reading it live would pick up the 1 just
// written at index 1 again and again and give all ones; taking it first leaves the leading 1 and
// then writes 1 2 3 1 2.
TEST (Fill, APatternViewingTheFilledBytesIsTakenBeforeTheFill)
{
    kvr_bytes* buf = buffer_of ({1, 2, 3, 4, 5, 6});
    kvr_bytes* head = kvr_bytes_subarray (buf, 0, 3);
    kvr_bytes_release (kvr_bytes_fill (buf, head, 1, 1, 0));
    EXPECT_EQ (bytes_of (buf), (Bytes{1, 1, 2, 3, 1, 2}));
    kvr_bytes_release (head);
    kvr_bytes_release (buf);
}

struct CopyCase
{
    const char* name;
    uint32_t argc;
    double ts, ss, se;
    double copied;
    Bytes target;
};

class CopyInto : public testing::TestWithParam<CopyCase>
{
};

// Source 1 2 3 4 into a target of four 0 bytes.
TEST_P (CopyInto, MovesTheClampedRange)
{
    const CopyCase& c = GetParam ();
    kvr_bytes* s = buffer_of ({1, 2, 3, 4});
    kvr_bytes* t = buffer_of (Bytes (4, 0));
    EXPECT_EQ (kvr_bytes_copy_into (s, t, c.argc, c.ts, c.ss, c.se), c.copied);
    EXPECT_EQ (take_coded (), "");
    EXPECT_EQ (bytes_of (t), c.target);
    kvr_bytes_release (t);
    kvr_bytes_release (s);
}

// Room in the target limits the copy: start 2 leaves two bytes. Fractions are truncated, so 1.7,
// 1.2 and 2.9 copy the single source byte at 1 to target index 1. NaN counts as 0, and a target
// start as large as 1e300 copies nothing without an error.
INSTANTIATE_TEST_SUITE_P (BufferOps, CopyInto,
                          testing::Values (CopyCase{"Whole", 0, 0, 0, 0, 4, {1, 2, 3, 4}},
                                           CopyCase{"TargetStartCutsToRoom", 1, 2, 0, 0, 2, {0, 0, 1, 2}},
                                           CopyCase{"SourceRange", 3, 0, 1, 3, 2, {2, 3, 0, 0}},
                                           CopyCase{"FractionsTruncate", 3, 1.7, 1.2, 2.9, 1, {0, 2, 0, 0}},
                                           CopyCase{"NaNIsZero", 2, kNaN, kNaN, 0, 4, {1, 2, 3, 4}},
                                           CopyCase{"SourceEndClamped", 3, 0, 2, 100, 2, {3, 4, 0, 0}},
                                           CopyCase{"TargetStartAtTheEnd", 1, 4, 0, 0, 0, {0, 0, 0, 0}},
                                           CopyCase{
                                               "TargetStartFarPastTheEnd", 1, 1e300, 0, 0, 0, {0, 0, 0, 0}},
                                           CopyCase{"SourceStartAtTheEnd", 2, 0, 4, 0, 0, {0, 0, 0, 0}},
                                           CopyCase{"EmptySourceRange", 3, 0, 3, 2, 0, {0, 0, 0, 0}}),
                          CaseName{});

// Both copies overlap, one moving bytes up and one moving them down, so neither copying order
// alone would do. A plain ascending loop would turn the first result into 1 1 1 1 1.
TEST (CopyInto, OverlappingRangesOfOneBuffer)
{
    kvr_bytes* buf = buffer_of ({1, 2, 3, 4, 5});
    EXPECT_EQ (kvr_bytes_copy_into (buf, buf, 3, 1, 0, 4), 4.0);
    EXPECT_EQ (bytes_of (buf), (Bytes{1, 1, 2, 3, 4}));
    // The second copy goes through a view, so the two arguments are different objects over the
    // same bytes: 2 3 4 from index 2 lands on index 0.
    kvr_bytes* tail = kvr_bytes_subarray (buf, 2, 5);
    EXPECT_EQ (kvr_bytes_copy_into (tail, buf, 0, 0, 0, 0), 3.0);
    EXPECT_EQ (bytes_of (buf), (Bytes{2, 3, 4, 3, 4}));
    kvr_bytes_release (tail);
    kvr_bytes_release (buf);
}

// The limits differ by argument: targetStart has no upper limit, sourceStart may reach the source
// length but not pass it, and an infinite sourceEnd is refused while a large finite one is
// clamped.
TEST (CopyInto, ValidationErrors)
{
    kvr_bytes* s = buffer_of ({1, 2});
    kvr_bytes* t = buffer_of ({0, 0});
    EXPECT_EQ (kvr_bytes_copy_into (s, t, 1, -1, 0, 0), 0.0);
    EXPECT_EQ (take_coded (),
               range ("The value of \"targetStart\" is out of range. It must be >= 0. Received -1"));
    EXPECT_EQ (kvr_bytes_copy_into (s, t, 2, 0, 3, 0), 0.0);
    EXPECT_EQ (take_coded (),
               range ("The value of \"sourceStart\" is out of range. It must be >= 0 && <= 2. Received 3"));
    EXPECT_EQ (kvr_bytes_copy_into (s, t, 3, 0, 0, -kInf), 0.0);
    EXPECT_EQ (
        take_coded (),
        range ("The value of \"sourceEnd\" is out of range. It must be an integer. Received -Infinity"));
    EXPECT_EQ (bytes_of (t), (Bytes{0, 0}));
    kvr_bytes_release (t);
    kvr_bytes_release (s);
}

// The width is in bytes, and each swap works on the result of the one before, so the expected
// bytes depend on the order of the calls. Like a fill, a swap returns the same buffer with a
// reference to release.
TEST (Swap, ReversesEachGroupInPlace)
{
    kvr_bytes* buf = buffer_of ({1, 2, 3, 4, 5, 6, 7, 8});
    kvr_bytes_release (kvr_bytes_swap (buf, 2));
    EXPECT_EQ (bytes_of (buf), (Bytes{2, 1, 4, 3, 6, 5, 8, 7}));
    kvr_bytes_release (kvr_bytes_swap (buf, 4));
    EXPECT_EQ (bytes_of (buf), (Bytes{3, 4, 1, 2, 7, 8, 5, 6}));
    kvr_bytes* r = kvr_bytes_swap (buf, 8);
    EXPECT_EQ (r, buf);
    EXPECT_EQ (bytes_of (buf), (Bytes{6, 5, 8, 7, 2, 1, 4, 3}));
    kvr_bytes_release (r);
    kvr_bytes_release (buf);
}

TEST (Swap, ALengthNotAMultipleOfTheWidthThrows)
{
    kvr_bytes* buf = buffer_of ({1, 2, 3, 4, 5, 6});
    EXPECT_EQ (kvr_bytes_swap (buf, 4), nullptr);
    EXPECT_EQ (take_coded (),
               "RangeError [ERR_INVALID_BUFFER_SIZE]: Buffer size must be a multiple of 32-bits");
    EXPECT_EQ (kvr_bytes_swap (buf, 8), nullptr);
    EXPECT_EQ (take_coded (),
               "RangeError [ERR_INVALID_BUFFER_SIZE]: Buffer size must be a multiple of 64-bits");
    EXPECT_EQ (bytes_of (buf), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ (buf->rc, 1);
    kvr_bytes_release (buf);
}

struct WriteStrCase
{
    const char* name;
    std::string text;
    const char* encoding;
    // When false, the length column is ignored and the room runs from offset to the end of the
    // buffer.
    bool length_given;
    double offset;
    double length;
    double written;
    Bytes result;
};

class WriteString : public testing::TestWithParam<WriteStrCase>
{
};

// Into a buffer of four 0xEE bytes.
TEST_P (WriteString, WritesWhatFitsWhole)
{
    const WriteStrCase& c = GetParam ();
    kvr_bytes* buf = buffer_of (Bytes (4, 0xEE));
    kvr_str* s = str (c.text);
    kvr_str* enc = str (c.encoding);
    EXPECT_EQ (kvr_bytes_write_str (buf, s, enc, c.length_given, c.offset, c.length), c.written);
    EXPECT_EQ (take_coded (), "");
    EXPECT_EQ (bytes_of (buf), c.result);
    kvr_str_release (enc);
    kvr_str_release (s);
    kvr_bytes_release (buf);
}

// The room is cut down to whole characters or units. At offset 2 two bytes are left, so the letter
// a fits and the two-byte é after it doesn't; utf16le with three bytes of room writes one unit of
// two bytes; and the four-byte character at offset 1 writes nothing. Hex and base64 count decoded
// bytes, so ten hex digits give three bytes in a room of three.
INSTANTIATE_TEST_SUITE_P (
    BufferOps, WriteString,
    testing::Values (
        WriteStrCase{"Utf8Whole", "ab", "utf8", false, 1, 0, 2, {0xEE, 0x61, 0x62, 0xEE}},
        WriteStrCase{
            "Utf8CutBeforeASplitCharacter", "a\xC3\xA9", "utf8", false, 2, 0, 1, {0xEE, 0xEE, 0x61, 0xEE}},
        WriteStrCase{"Utf8FourByteCharacterDoesNotFit", "\xF0\x9F\x98\x80", "utf8", false, 1, 0, 0,
                     Bytes (4, 0xEE)},
        WriteStrCase{
            "Utf8CutAtACharacterStart", "abc\xC3\xA9", "utf8", false, 0, 0, 3, {0x61, 0x62, 0x63, 0xEE}},
        WriteStrCase{"LengthLimitsTheRoom", "abcd", "latin1", true, 0, 2, 2, {0x61, 0x62, 0xEE, 0xEE}},
        WriteStrCase{"Utf16CutToWholeUnits", "abc", "utf16le", false, 1, 0, 2, {0xEE, 0x61, 0x00, 0xEE}},
        WriteStrCase{"HexCutAtTheRoom", "0102030405", "hex", false, 1, 0, 3, {0xEE, 1, 2, 3}},
        WriteStrCase{"Base64", "AQID", "base64", false, 0, 0, 3, {1, 2, 3, 0xEE}},
        WriteStrCase{"OffsetAtTheEnd", "a", "ascii", false, 4, 0, 0, Bytes (4, 0xEE)}),
    CaseName{});

TEST (WriteString, OffsetAndLengthAreValidated)
{
    kvr_bytes* buf = buffer_of (Bytes (2, 0));
    kvr_str* s = str ("a");
    kvr_str* utf8 = str ("utf8");
    EXPECT_EQ (kvr_bytes_write_str (buf, s, utf8, false, 3, 0), 0.0);
    EXPECT_EQ (take_coded (),
               range ("The value of \"offset\" is out of range. It must be >= 0 && <= 2. Received 3"));
    EXPECT_EQ (kvr_bytes_write_str (buf, s, utf8, true, 0, 2.5), 0.0);
    EXPECT_EQ (take_coded (),
               range ("The value of \"length\" is out of range. It must be an integer. Received 2.5"));
    EXPECT_EQ (bytes_of (buf), Bytes (2, 0));
    kvr_str_release (utf8);
    kvr_str_release (s);
    kvr_bytes_release (buf);
}

// The buffers are handed to the list without keeping pointers to them, so releasing the list is
// the only cleanup left to the caller.
kvr_arr* list_of (std::initializer_list<Bytes> items)
{
    kvr_arr* list = kvr_arr_new (KVR_ARR_BYTES, 0);
    for (const Bytes& b : items)
        kvr_arr_push_ref (list, buffer_of (b));
    return list;
}

// Checks that a result has one reference and no root, then copies its bytes out and releases it,
// so the caller must not use the pointer afterwards. The argument must not be null, so calls
// expected to fail are compared with nullptr instead.
Bytes take_buffer (kvr_bytes* b)
{
    EXPECT_EQ (b->rc, 1);
    EXPECT_EQ (b->root, nullptr);
    Bytes out = bytes_of (b);
    kvr_bytes_release (b);
    return out;
}

TEST (Concat, JoinsEveryBufferInOrder)
{
    kvr_arr* list = list_of ({{1, 2}, {}, {3}});
    EXPECT_EQ (take_buffer (kvr_bytes_concat (list)), (Bytes{1, 2, 3}));
    EXPECT_EQ (take_buffer (kvr_bytes_concat_len (list, 2)), (Bytes{1, 2}));
    EXPECT_EQ (take_buffer (kvr_bytes_concat_len (list, 5)), (Bytes{1, 2, 3, 0, 0}));
    EXPECT_EQ (take_buffer (kvr_bytes_concat_len (list, 0)), Bytes{});
    EXPECT_EQ (kvr_bytes_concat_len (list, -1), nullptr);
    EXPECT_EQ (
        take_coded (),
        range (
            "The value of \"length\" is out of range. It must be >= 0 && <= 9007199254740991. Received -1"));
    kvr_arr_release (list);
    kvr_arr* none = list_of ({});
    EXPECT_EQ (take_buffer (kvr_bytes_concat (none)), Bytes{});
    // An empty list gives an empty buffer whatever the length is, so even NaN leaves no error.
    EXPECT_EQ (take_buffer (kvr_bytes_concat_len (none, kNaN)), Bytes{});
    EXPECT_EQ (take_coded (), "");
    kvr_arr_release (none);
}

// Integer kinds drop the fraction and wrap modulo their size, with NaN and Infinity stored as 0.
// In U8, -1 becomes FF, 263 becomes 7 and 2^32 + 5 becomes 5. The float checks expect NaN to
// survive in F32 and Infinity in F64.
TEST (FromNumbers, StoresEachNumberAsTheKindDoes)
{
    kvr_arr* numbers = arrays_test::f64_array ({1.5, -1, 256 + 7, 4294967296.0 + 5, kNaN, kInf});
    kvr_bytes* u8 = kvr_bytes_from_arr (KVR_BYTES_U8, numbers);
    EXPECT_EQ (take_buffer (u8), (Bytes{1, 0xFF, 7, 5, 0, 0}));
    kvr_bytes* i32 = kvr_bytes_from_arr (KVR_BYTES_I32, numbers);
    // ASSERT stops the test here, because reading past the end of a shorter array would be a fatal
    // trap rather than a failed check.
    ASSERT_EQ (i32->len, 6u);
    EXPECT_EQ (kvr_bytes_get (i32, 1), -1.0);
    EXPECT_EQ (kvr_bytes_get (i32, 3), 5.0);
    EXPECT_EQ (kvr_bytes_get (i32, 5), 0.0);
    kvr_bytes_release (i32);
    kvr_bytes* u32 = kvr_bytes_from_arr (KVR_BYTES_U32, numbers);
    EXPECT_EQ (kvr_bytes_get (u32, 1), 4294967295.0);
    kvr_bytes_release (u32);
    kvr_bytes* f32 = kvr_bytes_from_arr (KVR_BYTES_F32, numbers);
    // A float can't hold 4294967301 exactly, since neighbouring floats of that size are 512 apart,
    // so the expected value is rounded the same way, to 4294967296.
    EXPECT_EQ (kvr_bytes_get (f32, 3), static_cast<double> (static_cast<float> (4294967301.0)));
    EXPECT_TRUE (std::isnan (kvr_bytes_get (f32, 4)));
    kvr_bytes_release (f32);
    kvr_bytes* f64 = kvr_bytes_from_arr (KVR_BYTES_F64, numbers);
    EXPECT_EQ (f64->kind, static_cast<uint32_t> (KVR_BYTES_F64));
    EXPECT_EQ (kvr_bytes_get (f64, 0), 1.5);
    EXPECT_EQ (kvr_bytes_get (f64, 5), kInf);
    kvr_bytes_release (f64);
    kvr_arr_release (numbers);
}

struct TrapCase
{
    const char* name;
    std::function<void ()> body;
    std::string message;
};

class BufferTraps : public testing::TestWithParam<TrapCase>
{
};

TEST_P (BufferTraps, DeliverTheRecordAndAbort)
{
    const TrapCase& c = GetParam ();
    kvr_test::expect_entry_trap ("kv_buffer_probe", c.body, c.message, "KV4018");
}

// These mistakes stop the process rather than throw, so the closures release nothing. A swap width
// of 0 is fatal, whereas a valid width that doesn't divide the length is an ordinary script error.
INSTANTIATE_TEST_SUITE_P (
    BufferOps, BufferTraps,
    testing::Values (TrapCase{"ConcatOfANumberArray",
                              [] {
                                  kvr_bytes_concat (arrays_test::f64_array ({1, 2}));
                              },
                              "kavric: internal error: buffer list holds a value that is not a buffer\n"},
                     TrapCase{"ConcatLenOfANumberArray",
                              [] { kvr_bytes_concat_len (arrays_test::f64_array ({1}), 4); },
                              "kavric: internal error: buffer list holds a value that is not a buffer\n"},
                     TrapCase{"TypedArrayFromStrings",
                              []
                              {
                                  kvr_arr* a = kvr_arr_new (KVR_ARR_STRING, 0);
                                  kvr_arr_push_ref (a, str ("x"));
                                  kvr_bytes_from_arr (KVR_BYTES_U8, a);
                              },
                              "kavric: internal error: typed array source is not a number array\n"},
                     TrapCase{"SwapWidthZero", [] { kvr_bytes_swap (kvr_bytes_new (KVR_BYTES_U8, 4), 0); },
                              "kavric: internal error: byte swap width must be 2, 4 or 8\n"}),
    CaseName{});

} // namespace
