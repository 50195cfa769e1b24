/*
 * Adapts one row of the parameter table to the VST3 Parameter interface. The constructor copies
 * the row's texts, step count and default into the info the host reads, and keeps a pointer to the
 * row. Text and plain-value conversions go through that pointer to the tevlo_param functions, so
 * the row must outlive the object.
 */
#include "tevlo_parameter.h"

#include "pluginterfaces/base/ustring.h"

namespace tevlo
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

void copyAscii (String128 field, const char* text)
{
    UString (field, 128).fromAscii (text ? text : "");
}

int32 stepCountFor (const tevlo_param_desc& row)
{
    switch (row.kind)
    {
    case TEVLO_PARAM_LIST:
        // VST3 counts steps, not values: 4 labels give 3 steps. Fewer than 2 labels still give 1,
        // since 0 would mean a continuous parameter.
        return row.labelCount < 2 ? 1 : static_cast<int32> (row.labelCount - 1);
    case TEVLO_PARAM_TOGGLE:
        return 1;
    default:
        return 0;
    }
}

} // namespace

TevloParameter::TevloParameter (const tevlo_param_desc& row) : row_ (&row)
{
    info.id = row.id;
    copyAscii (info.title, row.title);
    copyAscii (info.shortTitle, row.title);
    copyAscii (info.units, row.units);
    info.stepCount = stepCountFor (row);
    info.defaultNormalizedValue = row.defaultNormalized;
    info.unitId = 0;
    info.flags = ParameterInfo::kCanAutomate;
    // The current value starts at the default too; info only advertises it.
    setNormalized (row.defaultNormalized);
}

TevloParameter::~TevloParameter () = default;

void TevloParameter::toString (ParamValue valueNormalized, String128 string) const
{
    copyAscii (string, tevlo_param_format (*row_, valueNormalized).c_str ());
}

bool TevloParameter::fromString (const TChar* string, ParamValue& valueNormalized) const
{
    if (string == nullptr)
        return false;
    char ascii[128];
    UString (const_cast<TChar*> (string), 128).toAscii (ascii, 128);
    return tevlo_param_parse (*row_, ascii, valueNormalized);
}

ParamValue TevloParameter::toPlain (ParamValue valueNormalized) const
{
    return tevlo_param_to_plain (*row_, valueNormalized);
}

ParamValue TevloParameter::toNormalized (ParamValue plainValue) const
{
    return tevlo_param_normalize (*row_, plainValue);
}

} // namespace tevlo
