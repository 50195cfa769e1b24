// What the host gives a plug-in to talk back with: the application context
// (name, message and attribute-list factory, interface support) and the
// component handler that receives the controller's edits and restart requests.
#pragma once

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <vector>

namespace tevlo::hosting
{

class HostContext : public Steinberg::Vst::HostApplication
{
  public:
    Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override;
};

// Records everything the controller reports; a session forwards the edits to
// the processor in the next block, as a DAW does with edits from an editor.
class ComponentHandler : public Steinberg::FObject,
                         public Steinberg::Vst::IComponentHandler,
                         public Steinberg::Vst::IComponentHandler2,
                         public Steinberg::Vst::IUnitHandler
{
  public:
    struct Edit
    {
        Steinberg::Vst::ParamID id;
        Steinberg::Vst::ParamValue value;
    };

    std::vector<Edit> takeEdits ();
    Steinberg::int32 restartFlags () const { return restartFlags_; }
    Steinberg::int32 openEdits () const { return openEdits_; }

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID id,
                                               Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override;

    Steinberg::tresult PLUGIN_API setDirty (Steinberg::TBool) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API requestOpenEditor (Steinberg::FIDString) override
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API startGroupEdit () override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API finishGroupEdit () override { return Steinberg::kResultOk; }

    Steinberg::tresult PLUGIN_API notifyUnitSelection (Steinberg::Vst::UnitID) override
    {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API notifyProgramListChange (Steinberg::Vst::ProgramListID,
                                                           Steinberg::int32) override
    {
        return Steinberg::kResultOk;
    }

    OBJ_METHODS (ComponentHandler, Steinberg::FObject)
    REFCOUNT_METHODS (Steinberg::FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE (Steinberg::Vst::IComponentHandler)
    DEF_INTERFACE (Steinberg::Vst::IComponentHandler2)
    DEF_INTERFACE (Steinberg::Vst::IUnitHandler)
    END_DEFINE_INTERFACES (Steinberg::FObject)

  private:
    std::vector<Edit> edits_;
    Steinberg::int32 restartFlags_ = 0;
    Steinberg::int32 openEdits_ = 0;
};

} // namespace tevlo::hosting
