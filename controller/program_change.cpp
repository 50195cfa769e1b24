/*
 * Maps between a normalized value, a program's row and its name for the factory-preset parameter.
 * The conversions from a normalized value meet in programRowOfNormalized, and the reverse ones
 * divide by count - 1, so a row survives the round trip.
 */
#include "program_change.h"

#include <cmath>

#include "formats/double_to_int.h"
#include "pluginterfaces/base/ustring.h"

namespace tevlo
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// Compares at most limit characters, so a text without a terminator is not read past it; texts
// equal that far count as the same.
bool sameText (const TChar* a, const TChar* b, std::size_t limit)
{
    for (std::size_t i = 0; i < limit; ++i)
    {
        if (a[i] != b[i])
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}

} // namespace

std::uint32_t programRowOfNormalized (double normalized, std::uint32_t count)
{
    // Also keeps count - 1 from wrapping when there are no programs.
    if (count < 2)
        return 0;
    const double last = static_cast<double> (count - 1);
    // With five programs 0.15 gives round(0.6) = 1, where int(0.15 * 5) would give 0.
    return toUint32 (std::round (clampDouble (normalized, 0.0, 1.0) * last));
}

ProgramChangeParameter::ProgramChangeParameter (const TChar* title, ParamID id, UnitID unitId)
    : StringListParameter (title, id, nullptr, ParameterInfo::kIsList | ParameterInfo::kIsProgramChange,
                           unitId)
{
}

void ProgramChangeParameter::toString (ParamValue valueNormalized, String128 string) const
{
    if (!string)
        return;
    // Terminated first, so the early returns leave an empty text.
    string[0] = 0;
    if (strings.empty ())
        return;
    const TChar* name = strings[programRowOfNormalized (valueNormalized, programCount ())];
    if (name)
        UString (string, 128).assign (name);
}

bool ProgramChangeParameter::fromString (const TChar* string, ParamValue& valueNormalized) const
{
    if (!string)
        return false;
    for (std::uint32_t i = 0; i < programCount (); ++i)
    {
        if (strings[i] && sameText (strings[i], string, 128))
        {
            // A lone program is 0.0, which avoids dividing by zero.
            valueNormalized = programCount () > 1 ? static_cast<double> (i) / (programCount () - 1) : 0.0;
            return true;
        }
    }
    return false;
}

ParamValue ProgramChangeParameter::toPlain (ParamValue valueNormalized) const
{
    return programRowOfNormalized (valueNormalized, programCount ());
}

ParamValue ProgramChangeParameter::toNormalized (ParamValue plainValue) const
{
    if (programCount () < 2)
        return 0.0;
    const double last = static_cast<double> (programCount () - 1);
    return std::round (clampDouble (plainValue, 0.0, last)) / last;
}

bool ProgramChangeParameter::setNormalized (ParamValue v)
{
    return StringListParameter::setNormalized (clampDouble (v, 0.0, 1.0));
}

} // namespace tevlo
