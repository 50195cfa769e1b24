// AudioEffect: the component base every audio processor of this project derives
// from. It owns the bus lists (through Component) and the stored process set-up,
// and answers the IAudioProcessor calls a processor does not override.
#pragma once

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "public.sdk/source/vst/vstbus.h"
#include "public.sdk/source/vst/vstcomponent.h"

namespace Steinberg
{
namespace Vst
{

class AudioEffect : public Component, public IAudioProcessor, public IProcessContextRequirements
{
  public:
    AudioEffect ();

    AudioBus* addAudioInput (const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    AudioBus* addAudioOutput (const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                              int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventInput (const TChar* name, int32 channels = 16, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventOutput (const TChar* name, int32 channels = 16, BusType busType = kMain,
                              int32 flags = BusInfo::kDefaultActive);

    AudioBus* getAudioInput (int32 index);
    AudioBus* getAudioOutput (int32 index);
    EventBus* getEventInput (int32 index);
    EventBus* getEventOutput (int32 index);

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements (SpeakerArrangement* inputs, int32 numIns,
                                           SpeakerArrangement* outputs, int32 numOuts) SMTG_OVERRIDE;
    tresult PLUGIN_API getBusArrangement (BusDirection dir, int32 index,
                                          SpeakerArrangement& arr) SMTG_OVERRIDE;
    tresult PLUGIN_API canProcessSampleSize (int32 symbolicSampleSize) SMTG_OVERRIDE;
    uint32 PLUGIN_API getLatencySamples () SMTG_OVERRIDE { return 0; }
    tresult PLUGIN_API setupProcessing (ProcessSetup& setup) SMTG_OVERRIDE;
    tresult PLUGIN_API setProcessing (TBool state) SMTG_OVERRIDE;
    tresult PLUGIN_API process (ProcessData& data) SMTG_OVERRIDE;
    uint32 PLUGIN_API getTailSamples () SMTG_OVERRIDE { return 0; }

    // IProcessContextRequirements
    uint32 PLUGIN_API getProcessContextRequirements () SMTG_OVERRIDE { return 0; }

    // IComponent: a null out buffer is refused.
    tresult PLUGIN_API getControllerClassId (TUID classID) SMTG_OVERRIDE;

    OBJ_METHODS (AudioEffect, Component)
    // IAudioProcessor and IProcessContextRequirements here, the rest from the
    // base; a null id or out pointer is refused.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) SMTG_OVERRIDE;
    REFCOUNT_METHODS (Component)

  protected:
    ProcessSetup processSetup_;
};

} // namespace Vst
} // namespace Steinberg
