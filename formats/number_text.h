// Locale-independent number text: shortest round-trip output and bounded
// strtod-style input.
//
// A plug-in runs inside a host that may have set a decimal-comma locale, so
// neither printf nor plain strtod may touch numbers that travel in documents.
#pragma once

#include <cstddef>
#include <string>

namespace tevlo
{

// Large enough for any double in any of the forms below.
inline constexpr std::size_t kNumberTextCapacity = 40;

// Fewest significant digits that read back to the same double; plain
// notation unless scientific notation is strictly shorter; "-0" for negative
// zero. The value must be finite. Returns the number of bytes written (no NUL).
std::size_t formatShortest (double v, char* buf);

// `digits` significant digits in the %g layout (trailing zeros dropped), as
// printf in the "C" locale would write it. The value must be finite.
std::size_t formatSignificant (double v, int digits, char* buf);

// Converts the longest prefix of [begin, end) that strtod accepts in the "C"
// locale (leading white space, sign, decimal, hexadecimal, inf, infinity,
// nan). Never reads at or past `end`. Returns the number of bytes consumed,
// 0 when nothing converts (then `out` is left alone).
std::size_t parseDoublePrefix (const char* begin, const char* end, double& out);

} // namespace tevlo
