// The controller's conversions between a row's normalized and plain values.
// They differ from the processor's by kind: the editor sees every row on its
// linear scale, and list rows by index only in "tevlo.paramChanged".
#pragma once

#include <cmath>

#include "formats/double_to_int.h"
#include "processor/parameters.h"

namespace tevlo
{

// Clamped to 0..1 (NaN as 0), scaled into the row's range, rounded to its
// step when it has one.
inline double plainOfNormalized (const tevlo_param_desc& row, double normalized)
{
    double v = row.min + clampDouble (normalized, 0.0, 1.0) * (row.max - row.min);
    if (row.step != 0.0)
        v = row.step * std::floor (v / row.step + 0.5);
    return v;
}

// The plain value "tevlo.paramChanged" shows: the list index for list rows.
inline double echoedPlainOfNormalized (const tevlo_param_desc& row, double normalized)
{
    if (row.kind != TEVLO_PARAM_LIST)
        return plainOfNormalized (row, normalized);
    const double top = row.labelCount > 0 ? static_cast<double> (row.labelCount - 1) : 0.0;
    return clampDouble (std::floor (top * clampDouble (normalized, 0.0, 1.0) + 0.5), 0.0, top);
}

// The row's linear scale whatever its kind, clamped to 0..1; 0 for an empty
// range.
inline double linearNormalizedOfPlain (const tevlo_param_desc& row, double plain)
{
    if (row.max == row.min)
        return 0.0;
    return clampDouble ((plain - row.min) / (row.max - row.min), 0.0, 1.0);
}

} // namespace tevlo
