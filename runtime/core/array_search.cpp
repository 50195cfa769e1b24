// Searches over arrays and the two Math reductions that take an array. The
// comparison rule depends on the element kind: IEEE equality for indexOf,
// SameValueZero for includes, text equality for string arrays and identity
// for every other pointer kind.
#include <cmath>

#include "kvr_arr.h"

namespace
{

// Each search walks the slots from index 0 and returns at the first match, with the index as a
// double. Nearly every entry point reads the slot member its suffix names without checking the
// array's kind, so the caller must pick the function that fits. The includes forms for booleans
// and references reuse the index search, while the double form keeps its own loop because NaN must
// match there.
constexpr double kNotFound = -1.0;

bool ref_matches (const kvr_arr* a, const void* slot, const void* value)
{
    // Identity comes first, so null matches null for every kind and kvr_str_eq is only reached
    // with two non-null strings.
    if (slot == value)
        return true;
    if (a->kind != KVR_ARR_STRING || slot == nullptr || value == nullptr)
        return false;
    return kvr_str_eq (static_cast<const kvr_str*> (slot), static_cast<const kvr_str*> (value));
}

} // namespace

extern "C"
{

    double kvr_arr_index_of_f64 (const kvr_arr* a, double value)
    {
        for (uint64_t i = 0; i < a->len; ++i)
            if (a->items[i].f64 == value)
                return static_cast<double> (i);
        return kNotFound;
    }

    bool kvr_arr_includes_f64 (const kvr_arr* a, double value)
    {
        const bool nan = std::isnan (value);
        for (uint64_t i = 0; i < a->len; ++i)
        {
            const double x = a->items[i].f64;
            if (x == value || (nan && std::isnan (x)))
                return true;
        }
        return false;
    }

    double kvr_arr_index_of_bool (const kvr_arr* a, bool value)
    {
        for (uint64_t i = 0; i < a->len; ++i)
            if ((a->items[i].u64 != 0) == value)
                return static_cast<double> (i);
        return kNotFound;
    }

    bool kvr_arr_includes_bool (const kvr_arr* a, bool value)
    {
        return kvr_arr_index_of_bool (a, value) >= 0;
    }

    double kvr_arr_index_of_ref (const kvr_arr* a, const void* value)
    {
        for (uint64_t i = 0; i < a->len; ++i)
            if (ref_matches (a, a->items[i].ptr, value))
                return static_cast<double> (i);
        return kNotFound;
    }

    bool kvr_arr_includes_ref (const kvr_arr* a, const void* value)
    {
        return kvr_arr_index_of_ref (a, value) >= 0;
    }

    double kvr_math_max_arr (const kvr_arr* a)
    {
        double m = -INFINITY;
        for (uint64_t i = 0; i < a->len; ++i)
        {
            const double x = a->items[i].f64;
            // A NaN fails every comparison below and would be skipped, so it ends the loop as the
            // result.
            if (std::isnan (x))
                return x;
            // The zeros compare equal, so the sign decides: for [-0, 0], m goes from -Infinity to
            // -0 to +0. An empty array leaves -Infinity.
            if (x > m || (x == 0.0 && m == 0.0 && !std::signbit (x)))
                m = x;
        }
        return m;
    }

    double kvr_math_min_arr (const kvr_arr* a)
    {
        double m = INFINITY;
        for (uint64_t i = 0; i < a->len; ++i)
        {
            const double x = a->items[i].f64;
            if (std::isnan (x))
                return x;
            // Mirror of the max rule: [0, -0] ends at -0, and an empty array gives +Infinity.
            if (x < m || (x == 0.0 && m == 0.0 && std::signbit (x)))
                m = x;
        }
        return m;
    }

} // extern "C"
