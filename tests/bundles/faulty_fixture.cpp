// A stereo gain plug-in that misbehaves on request, to show that `check`
// catches each fault: the environment variable TEVLO_FAULT names the fault
// (unset, it behaves). One parameter, "Gain", -24..+24 dB; state: the
// normalised gain as a little-endian float32.
//
// The same module also offers the gain as a single-component effect (the
// component is its own controller), which hosts must handle as well.
#include "base/source/fstreamer.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "public.sdk/source/vst/vsteditcontroller.h"
#include "vst3/audio_effect.h"
#include "vst3/plugin_factory.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// The three ids differ in their last word alone. The processor id and the controller id belong
// together: the FaultyProcessor constructor names the controller's, and the factory registers
// FaultyController under it. Hosts find a class again by its id, so a changed value is a different
// plug-in to them.
const FUID kProcessorId (0x7E11A0F3, 0x1C4B4E22, 0x8D0A6B5C, 0x3E9F0001);
const FUID kControllerId (0x7E11A0F3, 0x1C4B4E22, 0x8D0A6B5C, 0x3E9F0002);
const FUID kSingleId (0x7E11A0F3, 0x1C4B4E22, 0x8D0A6B5C, 0x3E9F0003);
constexpr ParamID kGain = 0;

// The environment is read at each call, not cached, so the choice may change between two calls in
// one process. An unset variable gives null and thus false. The name must match exactly, so no
// more than one fault is active at a time.
bool fault (const char* name)
{
    const char* chosen = std::getenv ("TEVLO_FAULT");
    return chosen && std::strcmp (chosen, name) == 0;
}

// Shared by both components and by the controller, so they read a state alike. On failure `value`
// is left as it was, which lets the callers keep their old gain.
bool readNormalized (IBStream* state, double& value)
{
    IBStreamer streamer (state, kLittleEndian);
    float stored = 0.f;
    // The null test comes first, so a null stream is never read. Non-finite values are refused
    // here because the clamp below would hide a NaN: fmax (0.0, NaN) is 0.0, which would load as
    // -24 dB.
    if (!state || !streamer.readFloat (stored) || !std::isfinite (stored))
        return false;
    // Finite values outside the range are accepted and clamped, so a stored 1.5 loads as 1.0.
    value = std::fmin (1.0, std::fmax (0.0, static_cast<double> (stored)));
    return true;
}

// The audio half of the two-class plug-in. Its one piece of own state is the normalised gain, set
// by `process` from the host's parameter changes and by `setState`; the dB value is worked out
// anew for each block. The faults sit in the calls they spoil, each behind its own name.
class FaultyProcessor : public AudioEffect
{
  public:
    // This is how the host learns which controller class to create for the component; it has to be
    // the id the factory registers for FaultyController.
    FaultyProcessor () { setControllerClass (kControllerId); }
    // The base class reaches FUnknown through more than one interface, so the cast picks one of
    // them to make the conversion unambiguous.
    static FUnknown* create (void*) { return static_cast<IAudioProcessor*> (new FaultyProcessor); }

    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        // The base class goes first, and buses are added only if it succeeded.
        tresult result = AudioEffect::initialize (context);
        if (result != kResultOk)
            return result;
        addAudioInput (STR16 ("In"), SpeakerArr::kStereo);
        addAudioOutput (STR16 ("Out"), SpeakerArr::kStereo);
        return kResultOk;
    }

    tresult PLUGIN_API setBusArrangements (SpeakerArrangement* ins, int32 numIns, SpeakerArrangement* outs,
                                           int32 numOuts) override
    {
        // With this fault even the stereo pair that `initialize` declared is turned down, so the
        // plug-in contradicts its own buses.
        if (fault ("refuse-own-arrangement"))
            return kResultFalse;
        // The counts are checked before the arrays are read, so a call with no buses does not
        // touch `ins[0]` or `outs[0]`. Anything but stereo in and stereo out falls through to
        // kResultFalse.
        if (numIns == 1 && numOuts == 1 && ins[0] == SpeakerArr::kStereo && outs[0] == SpeakerArr::kStereo)
            return AudioEffect::setBusArrangements (ins, numIns, outs, numOuts);
        return kResultFalse;
    }

    tresult PLUGIN_API setupProcessing (ProcessSetup& setup) override
    {
        // The call never returns. `pause` sleeps until a signal arrives, so the hang burns no
        // processor time, and the loop puts it back to sleep after a handled signal.
        if (setup.symbolicSampleSize == kSample64 && fault ("hang-on-64"))
            for (;;)
                pause ();
        if (setup.symbolicSampleSize == kSample64 && fault ("accept-64-setup"))
        {
            // The setup is stored directly and reported as accepted, without asking the base
            // class. `process` still reads and writes 32-bit buffers only, so the acceptance is
            // false.
            processSetup_ = setup;
            return kResultOk;
        }
        return AudioEffect::setupProcessing (setup);
    }

    // The gain keeps nothing from one block to the next, so starting and stopping have nothing to
    // reset.
    tresult PLUGIN_API setProcessing (TBool) override { return kResultOk; }

    tresult PLUGIN_API process (ProcessData& data) override
    {
        // Parameter changes are taken before any look at the sample count or the buses, so a flush
        // with zero frames still moves the gain.
        if (data.inputParameterChanges)
        {
            for (int32 i = 0; i < data.inputParameterChanges->getParameterCount (); ++i)
            {
                IParamValueQueue* queue = data.inputParameterChanges->getParameterData (i);
                int32 offset = 0;
                ParamValue value = 0;
                // Only the last point of a queue counts and its offset is ignored: points of 0.2
                // at frame 0 and 0.75 at frame 100 give 0.75 for the whole block. A non-finite
                // value leaves the gain alone; clamped instead, a NaN would become 0.0.
                if (queue && queue->getParameterId () == kGain && queue->getPointCount () > 0 &&
                    queue->getPoint (queue->getPointCount () - 1, offset, value) == kResultOk &&
                    std::isfinite (value))
                    gain_ = std::fmin (1.0, std::fmax (0.0, value));
            }
        }
        // This has to stand before the early return below, which would end a zero-frame call
        // without touching the outputs.
        if (data.numSamples == 0 && fault ("crash-on-flush"))
            data.outputs[0].silenceFlags = 0; // outputs may be null in a flush
        // By now the gain has already been updated; the error leaves the output buffers of the
        // one-frame block unwritten.
        if (data.numSamples == 1 && fault ("error-on-single-frames"))
            return kInternalError;
        // A parameter flush, or a call without an input or an output bus, is a success with no
        // audio to do. The bus references below rely on this check.
        if (data.numSamples <= 0 || data.numInputs < 1 || data.numOutputs < 1)
            return kResultOk;
        AudioBusBuffers& in = data.inputs[0];
        AudioBusBuffers& out = data.outputs[0];
        // The normalised gain spans -24 to +24 dB linearly: 0.5 gives 0 dB and a factor of 1, 0.75
        // gives 12 dB and about 3.98, and 1.0 gives 24 dB and about 15.85.
        auto factor = static_cast<float> (std::pow (10.0, (-24.0 + 48.0 * gain_) / 20.0));
        // The smaller channel count is the limit, so neither bus is indexed past its end. Each
        // sample is read before its place is written, so input and output may share a buffer.
        for (int32 c = 0; c < out.numChannels && c < in.numChannels; ++c)
            for (int32 f = 0; f < data.numSamples; ++f)
                out.channelBuffers32[c][f] = in.channelBuffers32[c][f] * factor;
        // A silent channel stays silent under any gain, so the input's flags hold for the output
        // too.
        out.silenceFlags = in.silenceFlags;
        if (fault ("lying-silence"))
        {
            // The value 3 sets the bits of channels 0 and 1, declaring both silent, while the next
            // line puts a sample of 0.5 in the first.
            out.silenceFlags = 3;
            out.channelBuffers32[0][0] = 0.5f;
        }
        // Frame index 2 exists only in blocks of three frames or more. The NaN is written after
        // the gain loop, which would otherwise overwrite it.
        if (fault ("nan-output") && data.numSamples > 2)
            out.channelBuffers32[1][2] = std::numeric_limits<float>::quiet_NaN ();
        return kResultOk;
    }

    tresult PLUGIN_API setState (IBStream* state) override
    {
        double value = 0;
        if (!readNormalized (state, value))
            return kResultFalse;
        gain_ = value;
        return kResultOk;
    }

    tresult PLUGIN_API getState (IBStream* state) override
    {
        IBStreamer streamer (state, kLittleEndian);
        // With the drift, the saved value is 0.5 whatever was loaded: a state of 0.75 comes back
        // as 0.5. It cannot be seen while the gain is at its default.
        float stored = fault ("state-drift") ? 0.5f : static_cast<float> (gain_);
        return state && streamer.writeFloat (stored) ? kResultOk : kResultFalse;
    }

  private:
    // Normalised, 0.5 is 0 dB, the same default as the controller's parameter. The two have to
    // agree, since a new pair starts without any state being exchanged.
    double gain_ = 0.5;
};

// The edit half of the two-class plug-in, with no fault of its own. It follows the processor
// through `setComponentState`, which reads the same float that the processor's `getState` writes.
class FaultyController : public EditController
{
  public:
    static FUnknown* create (void*) { return static_cast<IEditController*> (new FaultyController); }

    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        tresult result = EditController::initialize (context);
        if (result != kResultOk)
            return result;
        // The range and the default have to match the processor's formula: the plain default of
        // 0.0 dB is (0 + 24) / 48 = 0.5 normalised. The container takes ownership of the new
        // parameter.
        parameters.addParameter (new RangeParameter (STR16 ("Gain"), kGain, STR16 ("dB"), -24.0, 24.0, 0.0));
        return kResultOk;
    }

    tresult PLUGIN_API setComponentState (IBStream* state) override
    {
        double value = 0;
        if (!readNormalized (state, value))
            return kResultFalse;
        setParamNormalized (kGain, value);
        return kResultOk;
    }
};

// Component, processor and controller in one object, written against the
// interfaces alone.
class SingleComponentGain : public FObject, public IComponent, public IAudioProcessor, public IEditController
{
  public:
    static FUnknown* create (void*) { return static_cast<IComponent*> (new SingleComponentGain); }

    tresult PLUGIN_API initialize (FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate () override { return kResultOk; }

    // Having no separate controller class to name, the component answers kNotImplemented; a host
    // then asks the object itself for IEditController.
    tresult PLUGIN_API getControllerClassId (TUID) override { return kNotImplemented; }
    tresult PLUGIN_API setIoMode (IoMode) override { return kNotImplemented; }
    // One audio bus in each direction and no event buses.
    int32 PLUGIN_API getBusCount (MediaType type, BusDirection) override { return type == kAudio ? 1 : 0; }
    tresult PLUGIN_API getBusInfo (MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
    {
        if (type != kAudio || index != 0)
            return kInvalidArgument;
        bus = BusInfo{};
        bus.mediaType = kAudio;
        bus.direction = dir;
        bus.channelCount = 2;
        bus.busType = kMain;
        bus.flags = BusInfo::kDefaultActive;
        const char16_t name[] = u"Main";
        // `sizeof name` counts the terminator, so five 16-bit units are copied into the name.
        std::memcpy (bus.name, name, sizeof name);
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo (RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus (MediaType type, BusDirection, int32 index, TBool) override
    {
        return type == kAudio && index == 0 ? kResultOk : kInvalidArgument;
    }
    tresult PLUGIN_API setActive (TBool) override { return kResultOk; }
    // One state serves as component and as controller state.
    tresult PLUGIN_API setState (IBStream* state) override
    {
        double value = 0;
        if (!readNormalized (state, value))
            return kResultFalse;
        // Both halves take the loaded value at once, so the edit side needs no separate
        // `setComponentState` call.
        processorGain_ = controllerGain_ = value;
        return kResultOk;
    }
    tresult PLUGIN_API getState (IBStream* state) override
    {
        IBStreamer streamer (state, kLittleEndian);
        return state && streamer.writeFloat (static_cast<float> (processorGain_)) ? kResultOk : kResultFalse;
    }

    tresult PLUGIN_API setBusArrangements (SpeakerArrangement* ins, int32 numIns, SpeakerArrangement* outs,
                                           int32 numOuts) override
    {
        // As in FaultyProcessor, the counts guard the array reads. There is nothing to store,
        // because the arrangement is fixed at stereo.
        return numIns == 1 && numOuts == 1 && ins[0] == SpeakerArr::kStereo && outs[0] == SpeakerArr::kStereo
                   ? kResultTrue
                   : kResultFalse;
    }
    tresult PLUGIN_API getBusArrangement (BusDirection, int32 index, SpeakerArrangement& arr) override
    {
        if (index != 0)
            return kInvalidArgument;
        arr = SpeakerArr::kStereo;
        return kResultOk;
    }
    tresult PLUGIN_API canProcessSampleSize (int32 size) override
    {
        return size == kSample32 ? kResultTrue : kResultFalse;
    }
    uint32 PLUGIN_API getLatencySamples () override { return 0; }
    tresult PLUGIN_API setupProcessing (ProcessSetup& setup) override
    {
        return setup.symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
    }
    tresult PLUGIN_API setProcessing (TBool) override { return kResultOk; }
    tresult PLUGIN_API process (ProcessData& data) override
    {
        // With a single parameter, only the first queue is looked at. The last finite point wins
        // and is clamped; `controllerGain_` is not touched from here.
        if (data.inputParameterChanges && data.inputParameterChanges->getParameterCount () > 0)
        {
            IParamValueQueue* queue = data.inputParameterChanges->getParameterData (0);
            int32 offset = 0;
            ParamValue value = 0;
            if (queue && queue->getParameterId () == kGain && queue->getPointCount () > 0 &&
                queue->getPoint (queue->getPointCount () - 1, offset, value) == kResultOk &&
                std::isfinite (value))
                processorGain_ = std::fmin (1.0, std::fmax (0.0, value));
        }
        if (data.numSamples <= 0 || data.numInputs < 1 || data.numOutputs < 1)
            return kResultOk;
        auto factor = static_cast<float> (std::pow (10.0, (-24.0 + 48.0 * processorGain_) / 20.0));
        // The fixed two channels rest on `setBusArrangements` accepting nothing but stereo.
        for (int32 c = 0; c < 2; ++c)
            for (int32 f = 0; f < data.numSamples; ++f)
                data.outputs[0].channelBuffers32[c][f] = data.inputs[0].channelBuffers32[c][f] * factor;
        data.outputs[0].silenceFlags = data.inputs[0].silenceFlags;
        return kResultOk;
    }
    uint32 PLUGIN_API getTailSamples () override { return 0; }

    tresult PLUGIN_API setComponentState (IBStream*) override { return kNotImplemented; }
    int32 PLUGIN_API getParameterCount () override { return 1; }
    tresult PLUGIN_API getParameterInfo (int32 index, ParameterInfo& info) override
    {
        if (index != 0)
            return kInvalidArgument;
        info = ParameterInfo{};
        info.id = kGain;
        std::memcpy (info.title, u"Gain", sizeof u"Gain");
        std::memcpy (info.units, u"dB", sizeof u"dB");
        info.defaultNormalizedValue = 0.5;
        info.flags = ParameterInfo::kCanAutomate;
        return kResultOk;
    }
    tresult PLUGIN_API getParamStringByValue (ParamID id, ParamValue value, String128 text) override
    {
        if (id != kGain)
            return kInvalidArgument;
        // `to_string` writes six decimals, so 0.75 becomes "12.000000"; the unit is given
        // separately by `getParameterInfo`.
        std::string plain = std::to_string (normalizedParamToPlain (id, value));
        // The loop goes one step past the text to write the terminating zero, and 128 is the size
        // of a String128.
        for (std::size_t i = 0; i <= plain.size () && i < 128; ++i)
            text[i] = i < plain.size () ? static_cast<char16_t> (plain[i]) : 0;
        return kResultOk;
    }
    tresult PLUGIN_API getParamValueByString (ParamID, TChar*, ParamValue&) override
    {
        return kNotImplemented;
    }
    ParamValue PLUGIN_API normalizedParamToPlain (ParamID, ParamValue value) override
    {
        return -24.0 + 48.0 * value;
    }
    ParamValue PLUGIN_API plainParamToNormalized (ParamID, ParamValue plain) override
    {
        // The inverse of `normalizedParamToPlain`, with a clamp: 12 dB gives 0.75, while 30 dB
        // would give 1.125 and becomes 1.0.
        return std::fmin (1.0, std::fmax (0.0, (plain + 24.0) / 48.0));
    }
    ParamValue PLUGIN_API getParamNormalized (ParamID id) override
    {
        return id == kGain ? controllerGain_ : 0.0;
    }
    tresult PLUGIN_API setParamNormalized (ParamID id, ParamValue value) override
    {
        if (id != kGain)
            return kInvalidArgument;
        // This moves the edit side only. The sound follows when the host delivers the change to
        // `process`, and `getState` saves the processor's value.
        controllerGain_ = value;
        return kResultOk;
    }
    tresult PLUGIN_API setComponentHandler (IComponentHandler*) override { return kResultOk; }
    IPlugView* PLUGIN_API createView (FIDString) override { return nullptr; }

    // The three interfaces share FObject's one reference count. IPluginBase is a base of both
    // IComponent and IEditController, so its query has to name one of them as the path.
    OBJ_METHODS (SingleComponentGain, FObject)
    REFCOUNT_METHODS (FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE (IComponent)
    DEF_INTERFACE (IAudioProcessor)
    DEF_INTERFACE (IEditController)
    QUERY_INTERFACE (iid, obj, IPluginBase::iid, IComponent)
    END_DEFINE_INTERFACES (FObject)

  private:
    // The two gains are kept apart as in a two-class plug-in: `process` writes this one,
    // `setParamNormalized` the other, and `setState` both.
    double processorGain_ = 0.5;
    double controllerGain_ = 0.5;
};

} // namespace

// The module's entry point. The first call builds the factory and registers the classes; later
// calls hand out the same object with one more reference, which the caller has to release.
extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory ()
{
    if (gPluginFactory)
    {
        gPluginFactory->addRef ();
        return gPluginFactory;
    }
    static PFactoryInfo info ("Tevlo Test", "https://example.invalid", "", PFactoryInfo::kUnicode);
    auto* factory = new CPluginFactory (info);
    PClassInfo2 processor (kProcessorId.toTUID (), PClassInfo::kManyInstances, kVstAudioEffectClass,
                           "Tevlo Faulty Fixture", kDistributable, PlugType::kFx, "Tevlo Test", "0.0.0",
                           kVstVersionString);
    factory->registerClass (&processor, FaultyProcessor::create);
    PClassInfo2 controller (kControllerId.toTUID (), PClassInfo::kManyInstances, kVstComponentControllerClass,
                            "Tevlo Faulty Fixture Controller", 0, "", "Tevlo Test", "0.0.0",
                            kVstVersionString);
    factory->registerClass (&controller, FaultyController::create);
    PClassInfo2 single (kSingleId.toTUID (), PClassInfo::kManyInstances, kVstAudioEffectClass,
                        "Tevlo Single Fixture", kDistributable, PlugType::kFx, "Tevlo Test", "0.0.0",
                        kVstVersionString);
    factory->registerClass (&single, SingleComponentGain::create);
    // The global is set after the last registration, so a later call finds the complete factory.
    gPluginFactory = factory;
    return factory;
}
