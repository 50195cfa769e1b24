// Faults in array and typed-array code are fatal traps: each scenario runs in
// a forked child whose panic sink passes the record back, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "array_test_support.h"
#include "kvr_arr.h"
#include "kvr_bytes.h"
#include "support/case_name.h"
#include "trap_child.h"

namespace
{

using tevlo::test::CaseName;
using namespace arrays_test;

// Checks what the runtime reports when an array or typed-array call gets an index, length or
// argument it can't accept. Each row pairs a closure that makes one faulty call with the text and
// code expected from it, and one parameterized test hands that row to kvr_test::expect_entry_trap.
// The builders run inside the closures, so a row's arrays exist only once its scenario runs. No
// closure releases what it builds, because the call under test is expected not to return.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr const char kEntry[] = "kv_arrays_probe_entry";

struct TrapCase
{
    const char* name;
    std::function<void ()> body;
    std::string message;
    // Checked together with the message: in this table KV4014 goes with range errors, KV4017 with
    // out of memory, KV4018 with internal errors and KV4019 with bad snapshots or spans.
    const char* code;
};

class ArrayTraps : public testing::TestWithParam<TrapCase>
{
};

TEST_P (ArrayTraps, DeliverTheExactRecordAndAbort)
{
    const TrapCase& c = GetParam ();
    kvr_test::expect_entry_trap (kEntry, c.body, c.message, c.code);
}

// Index 3 equals the length, so it is the first bad index for a read. The write case uses 4
// because a write at 3 would land on the append slot its name mentions.
kvr_arr* three ()
{
    return f64_array ({1, 2, 3});
}

// Ten elements, not ten bytes: the expected messages give length 10, and index 10 is the first one
// rejected.
kvr_bytes* ten_f32 ()
{
    return kvr_bytes_new (KVR_BYTES_F32, 10);
}

const std::string kOom = "kavric: out of memory\n";

// Some getters don't match the f64 elements of three(), yet the index error is what must come out.
// An empty pop is a range error while an empty shift is an internal one. The I32 snapshot row has
// the same length and element width as its F32 partner, so only the kind differs.
INSTANTIATE_TEST_SUITE_P (
    Arrays, ArrayTraps,
    testing::Values (
        TrapCase{"GetAtLength", [] { kvr_arr_get_f64 (three (), 3); },
                 "kavric: RangeError: array index 3 out of bounds (length 3)\n", "KV4014"},
        TrapCase{"GetNegative", [] { kvr_arr_get_bool (three (), -1); },
                 "kavric: RangeError: array index -1 out of bounds (length 3)\n", "KV4014"},
        TrapCase{"GetFractional", [] { kvr_arr_get_ref (three (), 1.5); },
                 "kavric: RangeError: array index 1.5 out of bounds (length 3)\n", "KV4014"},
        TrapCase{"GetNaN", [] { kvr_arr_get_f64 (three (), kNaN); },
                 "kavric: RangeError: array index NaN out of bounds (length 3)\n", "KV4014"},
        TrapCase{"GetInfinity", [] { kvr_arr_get_f64 (three (), INFINITY); },
                 "kavric: RangeError: array index Infinity out of bounds (length 3)\n", "KV4014"},
        TrapCase{"SetPastTheAppendSlot", [] { kvr_arr_set_f64 (three (), 4, 0); },
                 "kavric: RangeError: array index 4 out of bounds (length 3)\n", "KV4014"},
        TrapCase{"SetRefFractional", [] { kvr_arr_set_ref (kvr_arr_new (KVR_ARR_STRING, 0), 0.5, nullptr); },
                 "kavric: RangeError: array index 0.5 out of bounds (length 0)\n", "KV4014"},
        TrapCase{"PopEmpty", [] { kvr_arr_pop_ref (kvr_arr_new (KVR_ARR_REF, 0)); },
                 "kavric: RangeError: pop() on an empty array\n", "KV4014"},
        TrapCase{"ShiftEmpty", [] { kvr_arr_shift_f64 (kvr_arr_new (KVR_ARR_F64, 8)); },
                 "kavric: internal error: shift() on an empty array\n", "KV4018"},
        TrapCase{"JoinOfRefElements",
                 []
                 {
                     kvr_arr* a = kvr_arr_new (KVR_ARR_ARRAY, 0);
                     kvr_arr_push_ref (a, kvr_arr_new (KVR_ARR_F64, 0));
                     kvr_arr_join (a, KVR_STR_STATIC (kvr_lit_empty));
                 },
                 "kavric: internal error: join on a ref-element array\n", "KV4018"},
        TrapCase{"CapacityPastTheDoublingLimit", [] { kvr_arr_new (KVR_ARR_F64, KVR_ARR_CAP_LIMIT + 1); },
                 kOom, "KV4017"},
        TrapCase{"SpreadLengthWraps",
                 []
                 {
                     // Only the lengths are read before the wrap is found.
                     kvr_arr huge = {1, UINT64_MAX, 0, KVR_ARR_F64, nullptr, nullptr, 0, nullptr};
                     // The lengths add up to UINT64_MAX + 3, which wraps to 2 in 64 bits, so the
                     // sum has to be checked before it is used as a size.
                     kvr_arr_unshift_spread (&huge, three ());
                 },
                 kOom, "KV4017"},
        TrapCase{"TypedGetAtLength", [] { kvr_bytes_get (ten_f32 (), 10); },
                 "kavric: RangeError: typed array index 10 out of bounds (length 10)\n", "KV4014"},
        TrapCase{"TypedSetNegative", [] { kvr_bytes_set (ten_f32 (), -1, 0); },
                 "kavric: RangeError: typed array index -1 out of bounds (length 10)\n", "KV4014"},
        TrapCase{"TypedGetOnEmptySubarray", [] { kvr_bytes_get (kvr_bytes_subarray (ten_f32 (), 4, 2), 0); },
                 "kavric: RangeError: typed array index 0 out of bounds (length 0)\n", "KV4014"},
        TrapCase{"SnapshotLengthChanged",
                 [] { kvr_bytes_copy_contents (ten_f32 (), kvr_bytes_new (KVR_BYTES_F32, 9)); },
                 "kavric: typed array snapshot shape changed\n", "KV4019"},
        TrapCase{"SnapshotKindChanged",
                 [] { kvr_bytes_copy_contents (ten_f32 (), kvr_bytes_new (KVR_BYTES_I32, 10)); },
                 "kavric: typed array snapshot shape changed\n", "KV4019"},
        TrapCase{"NullHostSpan", [] { kvr_bytes_from_data (nullptr, 3); },
                 "kavric: native callback passed a NULL span with nonzero length\n", "KV4019"}),
    CaseName{});

} // namespace
