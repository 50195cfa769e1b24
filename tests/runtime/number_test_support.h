// Shared by the runtime tests that compare numbers bit for bit.
#ifndef TESTS_RUNTIME_NUMBER_TEST_SUPPORT_H
#define TESTS_RUNTIME_NUMBER_TEST_SUPPORT_H

#include <bit>
#include <cmath>
#include <cstdint>

namespace kvr_test
{

// Same value in the script language's sense: NaN equals NaN, -0 is not +0.
inline bool same_value (double a, double b)
{
    if (std::isnan (a) && std::isnan (b))
        return true;
    return std::bit_cast<uint64_t> (a) == std::bit_cast<uint64_t> (b);
}

} // namespace kvr_test

#endif
