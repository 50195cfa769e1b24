/*
 * Keeps a processor's buses and process set-up between host calls. The add methods append to bus
 * lists held in Component, the host reads or changes arrangements by position in those lists, and
 * setupProcessing stores values for a derived class to use. Buses have to be added before the host
 * asks for them, since an index not yet filled gives null. The processing calls themselves do no
 * work here.
 */
#include "vst3/audio_effect.h"

#include "vst3/host_call.h"

namespace Steinberg
{
namespace Vst
{

AudioEffect::AudioEffect ()
{
    processSetup_.processMode = kRealtime;
    processSetup_.symbolicSampleSize = kSample32;
    processSetup_.maxSamplesPerBlock = 1024;
    processSetup_.sampleRate = 44100.0;
}

AudioBus* AudioEffect::addAudioInput (const TChar* name, SpeakerArrangement arr, BusType busType, int32 flags)
{
    // The new bus starts with one reference. Passing false lets the list's IPtr take that
    // reference over; adding another would keep the bus alive after the list is gone. The returned
    // pointer is borrowed from the list.
    auto* bus = new AudioBus (name, busType, flags, arr);
    audioInputs.push_back (IPtr<Bus> (bus, false));
    return bus;
}

AudioBus* AudioEffect::addAudioOutput (const TChar* name, SpeakerArrangement arr, BusType busType,
                                       int32 flags)
{
    auto* bus = new AudioBus (name, busType, flags, arr);
    audioOutputs.push_back (IPtr<Bus> (bus, false));
    return bus;
}

EventBus* AudioEffect::addEventInput (const TChar* name, int32 channels, BusType busType, int32 flags)
{
    auto* bus = new EventBus (name, busType, flags, channels);
    eventInputs.push_back (IPtr<Bus> (bus, false));
    return bus;
}

EventBus* AudioEffect::addEventOutput (const TChar* name, int32 channels, BusType busType, int32 flags)
{
    auto* bus = new EventBus (name, busType, flags, channels);
    eventOutputs.push_back (IPtr<Bus> (bus, false));
    return bus;
}

namespace
{
// Gives null for an index outside the list, and also when FCast finds that the bus there is not a
// BusT, so callers need just one null test.
template <typename BusT> BusT* busAt (BusList& list, int32 index)
{
    if (index < 0 || index >= static_cast<int32> (list.size ()))
        return nullptr;
    return FCast<BusT> (list[static_cast<size_t> (index)].get ());
}
} // namespace

AudioBus* AudioEffect::getAudioInput (int32 index)
{
    return busAt<AudioBus> (audioInputs, index);
}
AudioBus* AudioEffect::getAudioOutput (int32 index)
{
    return busAt<AudioBus> (audioOutputs, index);
}
EventBus* AudioEffect::getEventInput (int32 index)
{
    return busAt<EventBus> (eventInputs, index);
}
EventBus* AudioEffect::getEventOutput (int32 index)
{
    return busAt<EventBus> (eventOutputs, index);
}

tresult PLUGIN_API AudioEffect::setBusArrangements (SpeakerArrangement* inputs, int32 numIns,
                                                    SpeakerArrangement* outputs, int32 numOuts)
{
    // All checks come before the first change, so a refused call leaves every arrangement as it
    // was. With two inputs, numIns 3 gives kResultFalse, while numIns 1 changes input 0 and leaves
    // input 1 alone. A null array is accepted when its count is zero.
    if (numIns < 0 || numOuts < 0)
        return kInvalidArgument;
    if (numIns > static_cast<int32> (audioInputs.size ()) ||
        numOuts > static_cast<int32> (audioOutputs.size ()))
        return kResultFalse;
    if ((numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
        return kInvalidArgument;
    for (int32 i = 0; i < numIns; ++i)
        if (auto* bus = getAudioInput (i))
            bus->setArrangement (inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        if (auto* bus = getAudioOutput (i))
            bus->setArrangement (outputs[i]);
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getBusArrangement (BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    // Any direction other than kInput is looked up among the outputs. On a bad index arr is not
    // written.
    AudioBus* bus = dir == kInput ? getAudioInput (index) : getAudioOutput (index);
    if (!bus)
        return kInvalidArgument;
    arr = bus->getArrangement ();
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize (int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API AudioEffect::setupProcessing (ProcessSetup& setup)
{
    processSetup_.maxSamplesPerBlock = setup.maxSamplesPerBlock;
    processSetup_.processMode = setup.processMode;
    processSetup_.sampleRate = setup.sampleRate;
    // Asks the virtual method, so a derived class that accepts another sample size there needs no
    // change here. The stored size is replaced only once it has been accepted.
    if (canProcessSampleSize (setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    processSetup_.symbolicSampleSize = setup.symbolicSampleSize;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::setProcessing (TBool)
{
    return kNotImplemented;
}

tresult PLUGIN_API AudioEffect::process (ProcessData&)
{
    return kNotImplemented;
}

tresult PLUGIN_API AudioEffect::getControllerClassId (TUID classID)
{
    if (!classID)
        return kInvalidArgument;
    return Component::getControllerClassId (classID);
}

tresult PLUGIN_API AudioEffect::queryInterface (const TUID iid, void** obj)
{
    if (!tevlo::validInterfaceQuery (iid, obj))
        return kInvalidArgument;
    // On a match the macro adds a reference, stores this cast to the named interface and returns.
    // The cast matters because each base interface has its own address inside the object.
    QUERY_INTERFACE (iid, obj, IAudioProcessor::iid, IAudioProcessor)
    QUERY_INTERFACE (iid, obj, IProcessContextRequirements::iid, IProcessContextRequirements)
    return Component::queryInterface (iid, obj);
}

} // namespace Vst
} // namespace Steinberg
