// Double-to-integer conversions without undefined behaviour.
//
// A cast of a NaN, an infinity or an out-of-range double to an integer is
// undefined in C++, and values from hosts, files and the editor can be any of
// these. Every conversion clamps in double first; NaN gives 0.
#pragma once

#include <cstdint>
#include <limits>

namespace tevlo
{

// Toward zero, saturating at the type's limits; NaN gives 0.
template <typename Int> constexpr Int saturatingCast (double v) noexcept
{
    static_assert (std::numeric_limits<Int>::is_integer);
    if (v != v)
        return 0;
    // The limits of 64-bit types are not exact doubles: compare against the
    // power of two just above the maximum, which is.
    constexpr double lo = static_cast<double> (std::numeric_limits<Int>::min ());
    constexpr double hiExclusive = static_cast<double> (std::numeric_limits<Int>::max () / 2 + 1) * 2.0;
    if (v <= lo)
        return std::numeric_limits<Int>::min ();
    if (v >= hiExclusive)
        return std::numeric_limits<Int>::max ();
    return static_cast<Int> (v);
}

constexpr int32_t toInt32 (double v) noexcept
{
    return saturatingCast<int32_t> (v);
}
constexpr uint32_t toUint32 (double v) noexcept
{
    return saturatingCast<uint32_t> (v);
}
constexpr int64_t toInt64 (double v) noexcept
{
    return saturatingCast<int64_t> (v);
}

// Clamp to [lo, hi] in double; NaN gives lo. Used before integer conversion
// and wherever a clamped value must stay finite and ordered.
constexpr double clampDouble (double v, double lo, double hi) noexcept
{
    if (v != v)
        return lo;
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace tevlo
