// The program-change parameter of the factory-preset list. The SDK's list
// parameter shows and converts by min(last, int(v * count)) while the
// controller loads round(v * last): one rule here serves the text, the plain
// value and the program loaded, so the host never shows one preset while
// another plays.
#pragma once

#include <cstdint>

#include "public.sdk/source/vst/vstparameters.h"

namespace tevlo
{

// The row a normalized value selects among `count` programs: round(v * (count
// - 1)) with v clamped to 0..1 first (NaN as 0); 0 when there are none.
std::uint32_t programRowOfNormalized (double normalized, std::uint32_t count);

class ProgramChangeParameter final : public Steinberg::Vst::StringListParameter
{
  public:
    ProgramChangeParameter (const Steinberg::Vst::TChar* title, Steinberg::Vst::ParamID id,
                            Steinberg::Vst::UnitID unitId);

    void toString (Steinberg::Vst::ParamValue valueNormalized,
                   Steinberg::Vst::String128 string) const override;
    bool fromString (const Steinberg::Vst::TChar* string,
                     Steinberg::Vst::ParamValue& valueNormalized) const override;
    Steinberg::Vst::ParamValue toPlain (Steinberg::Vst::ParamValue valueNormalized) const override;
    Steinberg::Vst::ParamValue toNormalized (Steinberg::Vst::ParamValue plainValue) const override;
    bool setNormalized (Steinberg::Vst::ParamValue v) override;

    std::uint32_t programCount () const { return static_cast<std::uint32_t> (strings.size ()); }
};

} // namespace tevlo
