// The VST3 parameter built from one row of TEVLO_PARAMS.
#pragma once

#include "parameters.h"
#include "public.sdk/source/vst/vstparameters.h"

namespace tevlo
{

class TevloParameter : public Steinberg::Vst::Parameter
{
  public:
    // The row is not owned: the table is static.
    explicit TevloParameter (const tevlo_param_desc& row);
    ~TevloParameter () override;

    void toString (Steinberg::Vst::ParamValue valueNormalized,
                   Steinberg::Vst::String128 string) const override;
    bool fromString (const Steinberg::Vst::TChar* string,
                     Steinberg::Vst::ParamValue& valueNormalized) const override;
    Steinberg::Vst::ParamValue toPlain (Steinberg::Vst::ParamValue valueNormalized) const override;
    Steinberg::Vst::ParamValue toNormalized (Steinberg::Vst::ParamValue plainValue) const override;

    const tevlo_param_desc& row () const { return *row_; }

  private:
    const tevlo_param_desc* row_;
};

} // namespace tevlo
