// Shared by the array, typed-array and DataView tests: reading the pending
// script error, counting references to ref elements, and small builders.
#ifndef TESTS_RUNTIME_ARRAY_TEST_SUPPORT_H
#define TESTS_RUNTIME_ARRAY_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "kvr_abi.h"
#include "kvr_arr.h"
#include "kvr_bytes.h"
#include "kvr_error.h"
#include "pending_error.h"
#include "string_test_support.h"

namespace arrays_test
{

using kvr_test::str;
using kvr_test::take_error;
using kvr_test::text_of;

// A reference-counted element for ref arrays whose callbacks keep a tally,
// so a test can see exactly which references an operation takes or drops.
struct Probe
{
    int64_t rc;
    int id;
};

struct ProbeTally
{
    int retains = 0;
    int releases = 0;
    int freed = 0;
};

inline ProbeTally& probe_tally ()
{
    static ProbeTally t;
    return t;
}

inline void* probe_retain (void* p)
{
    probe_tally ().retains += 1;
    static_cast<Probe*> (p)->rc += 1;
    return p;
}

inline void probe_release (void* p)
{
    probe_tally ().releases += 1;
    auto* probe = static_cast<Probe*> (p);
    if (--probe->rc == 0)
    {
        probe_tally ().freed += 1;
        delete probe;
    }
}

inline Probe* new_probe (int id)
{
    return new Probe{1, id};
}

inline kvr_arr* probe_array ()
{
    return kvr_arr_new_ref (probe_retain, probe_release, 0, 0);
}

inline kvr_arr* f64_array (const std::vector<double>& values)
{
    kvr_arr* a = kvr_arr_new (KVR_ARR_F64, 0);
    for (double v : values)
        kvr_arr_push_f64 (a, v);
    return a;
}

inline std::vector<double> f64_values (const kvr_arr* a)
{
    std::vector<double> out;
    for (uint64_t i = 0; i < a->len; ++i)
        out.push_back (a->items[i].f64);
    return out;
}

} // namespace arrays_test

#endif
