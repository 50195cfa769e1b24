/*
 * Drives a plug-in the way a host does and judges its answers, one scenario at a time. The table
 * in checkScenarios lists the scenarios; each loads the module itself or gets a fresh instance
 * from onInstance, and returns a pass, a failure or notApplicable. Audio runs go through a
 * ProcessingSession that is started first and then fed by runBlocks, which checks each block.
 * Helpers hand failures back as text, where empty means success. Test values depend only on a
 * parameter and its index, so a scenario can recompute later what it sent.
 */
#include "tools/vst3host/check_scenarios.h"

#include "tools/vst3_hosting/byte_stream.h"
#include "tools/vst3_hosting/plugin_instance.h"
#include "tools/vst3_hosting/processing_session.h"
#include "tools/vst3_hosting/text.h"

#include "pluginterfaces/vst/vstspeaker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tevlo::hosting
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// Everything a scenario needs to reach the plug-in. The host context is
// declared first so that it outlives the module that was handed it.
struct Loaded
{
    HostContext host;
    std::unique_ptr<Module> module;
    std::vector<ClassEntry> classes;
    // Points into classes, so that vector must not be changed once load has set this.
    const ClassEntry* effect = nullptr;
};

// Fills loaded in steps: module, class list, then the chosen class. After false the later members
// may still be empty, so loaded must not be used to make an instance.
bool load (const CheckTarget& target, Loaded& loaded, std::string& error)
{
    loaded.module = Module::load (target.bundle, &loaded.host, error);
    if (!loaded.module)
        return false;
    loaded.classes = loaded.module->classes ();
    loaded.effect = findEffectClass (loaded.classes, target.classSelector);
    if (!loaded.effect)
    {
        error =
            "no audio effect class" + std::string (target.classSelector.empty () ? "" : " matches --class");
        return false;
    }
    return true;
}

// Needs a Loaded that load has accepted, since module and effect are dereferenced unchecked. The
// new instance relies on that module, so callers declare the Loaded first and it is destroyed
// last.
std::unique_ptr<PluginInstance> instantiate (Loaded& loaded, std::string& error,
                                             PluginInstance::Options options = {})
{
    return PluginInstance::create (*loaded.module, *loaded.effect, loaded.host, options, error);
}

// The module loaded afresh and one instance of its effect class made; null,
// with the reason in error, when either step fails.
std::unique_ptr<PluginInstance> loadInstance (const CheckTarget& target, Loaded& loaded, std::string& error,
                                              PluginInstance::Options options = {})
{
    if (!load (target, loaded, error))
        return nullptr;
    return instantiate (loaded, error, options);
}

// A pass with the note when failure is empty, else that failure.
// A scenario that needs one loaded instance of the target; loading fails it.
template <Outcome (*scenario) (const CheckTarget&, PluginInstance&)>
Outcome onInstance (const CheckTarget& target)
{
    // Declared before the instance, so that the instance is destroyed while its module is still
    // loaded.
    Loaded loaded;
    std::string error;
    std::unique_ptr<PluginInstance> instance = loadInstance (target, loaded, error);
    if (!instance)
        return Outcome::fail (error);
    return scenario (target, *instance);
}

// Turns the text convention of the helpers into an Outcome. The note is used only for a pass; a
// failure carries its own text.
Outcome passUnless (const std::string& failure, std::string note = {})
{
    return failure.empty () ? Outcome::pass (std::move (note)) : Outcome::fail (failure);
}

// Each channel its own sine plus a little deterministic noise, so that
// channels differ and no filter sees a pure tone only.
void fillSignal (ProcessBuffers& buffers, int32 frames, int64 start, double rate)
{
    for (int32 b = 0; b < buffers.numInputs (); ++b)
    {
        for (int32 c = 0; c < buffers.inputChannels (b); ++c)
        {
            // Gives 220 and 440 Hz for the first two channels of bus 0 and 660 Hz for the first
            // channel of bus 1.
            double frequency = 220.0 * (1 + c + 2 * b);
            // The seed depends on channel and bus alone, so each run sends the same samples. The
            // unsigned arithmetic wraps, which the language defines.
            uint32 noise = 0x9E3779B9u * static_cast<uint32> (c + 1 + 7 * b);
            for (int32 f = 0; f < frames; ++f)
            {
                noise = noise * 1664525u + 1013904223u;
                // Counted from the start of the session, so the sine runs on without a jump from
                // one block to the next.
                double t = static_cast<double> (start + f) / rate;
                // The upper 24 bits scaled to 0..1, centred and shrunk to at most 0.01 either way.
                // With the sine at 0.5 the input stays below about 0.51 and can't clip.
                double dither = (static_cast<double> (noise >> 8) / 16777216.0 - 0.5) * 0.02;
                buffers.setInput (b, c, f, 0.5 * std::sin (2.0 * M_PI * frequency * t) + dither);
            }
        }
        // Clears flags that an earlier silent block may have left; a plug-in told that its input
        // is silent may ignore the samples.
        buffers.setInputSilenceFlags (b, 0);
    }
}

// Runs count blocks of frames with the test signal; an empty text means all
// went well.
std::string runBlocks (ProcessingSession& session, int32 count, int32 frames, const std::string& what)
{
    // Each round fills the input, processes, exchanges with the controller and then examines the
    // output. The first fault ends the run, and its text names the block counted from 0.
    for (int32 i = 0; i < count; ++i)
    {
        fillSignal (session.buffers (), frames, session.framesProcessed (), session.config ().sampleRate);
        tresult result = session.process (frames);
        // The caller's label goes in front, so that a scenario with several runs shows which of
        // them failed.
        if (result != kResultOk)
            return what + ": process returned " + resultText (result) + " in block " + std::to_string (i);
        session.exchangeWithController ();
        std::string where;
        // NaN or infinity in an output fails the block even though process returned kResultOk.
        if (!session.buffers ().outputsFinite (frames, &where))
            return what + ": " + where + " in block " + std::to_string (i);
    }
    return {};
}

// Starts the session with the default set-up, then runs blocks as above; an
// empty text means all went well.
std::string startAndRunBlocks (ProcessingSession& session, int32 count, int32 frames, const std::string& what)
{
    std::string error;
    // The empty braces stand for a default ProcessConfig; scenarios that need another rate, block
    // size or sample size call start themselves.
    if (!session.start ({}, error))
        return error;
    return runBlocks (session, count, frames, what);
}

// In VST3 a step count of 0 means continuous, and n means n + 1 distinct values.
bool isStepped (const ParameterSummary& p)
{
    return p.info.stepCount > 0;
}

// A value for the i-th parameter that is valid for it and away from its default.
ParamValue testValue (const ParameterSummary& p, std::size_t i)
{
    // A default outside 0..1 is clamped so that the sums below stay in range; the parameters
    // scenario reports such a default itself.
    double def = std::clamp (p.info.defaultNormalizedValue, 0.0, 1.0);
    if (isStepped (p))
    {
        int32 steps = p.info.stepCount;
        auto current = static_cast<int32> (std::lround (def * steps));
        // With 3 steps, default 0 and i = 0 this gives k = 1, so the value 1/3. With i = 3 it
        // comes round to 0, the default, and the next line moves it on to 1.
        int32 k = static_cast<int32> ((static_cast<std::size_t> (current) + 1 + i) %
                                      static_cast<std::size_t> (steps + 1));
        if (k == current)
            k = (k + 1) % (steps + 1);
        return static_cast<double> (k) / steps;
    }
    // The offset runs from 0.37 to 0.796 as i goes through 0..6, so even after wrapping at 1.0 the
    // value stays at least 0.2 from the default. A default of 0.5 with i = 0 gives 0.87.
    double v = std::fmod (def + 0.37 + 0.071 * static_cast<double> (i % 7), 1.0);
    if (std::fabs (v - def) < 0.1)
        v = std::fmod (v + 0.3, 1.0);
    return v;
}

// Stepped values may differ by half a step, which is 0.125 for 4 steps lying 0.25 apart.
// Continuous ones get 0.001, enough for a plug-in that stores them as float.
bool sameValue (const ParameterSummary& p, double a, double b)
{
    double tolerance = isStepped (p) ? 0.5 / p.info.stepCount : 1e-3;
    return std::fabs (a - b) <= tolerance;
}

// A plug-in may round a parameter's plain values even when it lists the
// parameter as continuous; two normalised values that give the same plain
// value then show the same setting to the user.
bool sameSetting (IEditController* controller, const ParameterSummary& p, double a, double b)
{
    if (sameValue (p, a, b))
        return true;
    double plainA = controller->normalizedParamToPlain (p.info.id, a);
    double plainB = controller->normalizedParamToPlain (p.info.id, b);
    // Two infinities compare equal, so the finite test keeps a broken conversion from counting as
    // a match.
    return std::isfinite (plainA) && plainA == plainB;
}

// The parameters a user sets and a state keeps.
std::vector<ParameterSummary> userParameters (const PluginInstance& instance)
{
    // Program changes are left out because selecting a program may set other parameters and so
    // undo values sent beside it. The order matters to callers: they pass each index to testValue,
    // so the same list must serve for sending and comparing.
    std::vector<ParameterSummary> out;
    for (const ParameterSummary& p : instance.parameters ())
        if (p.writable () && !p.programChange () && (p.info.flags & ParameterInfo::kIsHidden) == 0)
            out.push_back (p);
    return out;
}

// Sends a value for every listed parameter to the processor (in a block)
// and, if wanted, to the controller, as a DAW does for an edit.
std::string applyValues (PluginInstance& instance, const std::vector<ParameterSummary>& params,
                         bool toController)
{
    // With toController set the instance must have a controller, because it is used without a
    // test. Callers check for one first.
    ProcessingSession session (instance);
    std::string error;
    if (!session.start ({}, error))
        return error;
    for (std::size_t i = 0; i < params.size (); ++i)
    {
        // Queued at offset 0 for the next process call, which is the first block of the run below.
        // The controller gets the very same value, so both halves should agree afterwards.
        session.inputChanges ().add (params[i].info.id, 0, testValue (params[i], i));
        if (toController)
            instance.controller ()->setParamNormalized (params[i].info.id, testValue (params[i], i));
    }
    // Four blocks leave the processor time to take the values over before its state is read.
    return runBlocks (session, 4, 256, "applying parameter values");
}

// Returns null for a null object, a refusal, or a success that delivered no pointer.
template <typename T> IPtr<T> queryInterface (FUnknown* object)
{
    void* obj = nullptr;
    if (!object || object->queryInterface (T::iid, &obj) != kResultOk || !obj)
        return nullptr;
    // queryInterface has already added a reference for the caller; owned takes that one over
    // without adding another, so it is released exactly once.
    return owned (static_cast<T*> (obj));
}

// ---------------------------------------------------------------------------

// Whether the module is still usable after one exit of two entries, probed
// in a child of its own since a module that does not count may crash there.
bool usableAfterOneOfTwoExits (const CheckTarget& target)
{
    // Flushed so that the child doesn't inherit pending report lines.
    std::fflush (stdout);
    pid_t pid = fork ();
    if (pid == 0)
    {
        // Whatever a crash here prints is expected; keep it off the report.
        int quiet = open ("/dev/null", O_WRONLY);
        // If the null device can't be opened the probe still runs, only with its output visible.
        if (quiet >= 0)
        {
            dup2 (quiet, STDOUT_FILENO);
            dup2 (quiet, STDERR_FILENO);
        }
        HostContext host;
        std::string error;
        std::unique_ptr<Module> module = Module::load (target.bundle, &host, error);
        PFactoryInfo info{};
        // The order is the test: loading enters once, enterAgain a second time, and exitOnce takes
        // one entry back. A module that counts is then still initialised and must answer both
        // factory calls.
        bool usable = module && module->enterAgain () && module->exitOnce () && module->factoryInfo (info) &&
                      module->factory ()->countClasses () > 0;
        // Leaves without running destructors, which would exit the module again and might crash
        // after the answer is known.
        _exit (usable ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid (pid, &status, 0) != pid)
        return false;
    // A child killed by a crash did not exit normally and so counts as unusable. A failed fork or
    // wait gives the same answer.
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

// Enters twice, exits twice, then loads the module again in the same process and makes an
// instance. This finds modules whose global set-up works only once or whose clean-up leaves
// something behind.
Outcome moduleEntryExit (const CheckTarget& target)
{
    HostContext host;
    std::string error;
    std::unique_ptr<Module> module = Module::load (target.bundle, &host, error);
    if (!module)
        return Outcome::fail (error);
    // Kept for comparison after the reload, when the factory must offer the same number of
    // classes.
    int32 classes = module->factory ()->countClasses ();
    if (classes <= 0)
        return Outcome::fail ("the factory counts no classes");
    if (!module->enterAgain ())
        return Outcome::fail ("a second ModuleEntry returned false");
    PFactoryInfo info{};
    if (!module->factoryInfo (info))
        return Outcome::fail ("getFactoryInfo failed after two entries");
    if (!module->exitOnce ())
        return Outcome::fail ("the first of two ModuleExit calls returned false");
    // The factory is released before the last exit, as hosts do.
    if (!module->unload ())
        return Outcome::fail ("the last ModuleExit returned false");
    module = Module::load (target.bundle, &host, error);
    if (!module)
        return Outcome::fail ("loading again after unloading: " + error);
    if (module->factory ()->countClasses () != classes)
        return Outcome::fail ("the class count changed after reloading");
    Loaded loaded;
    // The instance is a temporary and is destroyed as soon as the test is done; only its creation
    // matters.
    if (!loadInstance (target, loaded, error))
        return Outcome::fail ("an instance after reloading: " + error);
    // Not counting entries is noted in a pass and doesn't fail the scenario.
    if (!usableAfterOneOfTwoExits (target))
        return Outcome::pass ("the module does not count entries: unusable after one exit of two");
    return Outcome::pass ();
}

// Creates one object of each class whose category this host knows and releases it uninitialised,
// so the factory is tested apart from the plug-in's set-up.
Outcome factoryClasses (const CheckTarget& target)
{
    Loaded loaded;
    std::string error;
    if (!load (target, loaded, error))
        return Outcome::fail (error);
    // Compared with the list built at loading: a shorter list means that some class descriptions
    // could not be read, and the difference is reported.
    int32 count = loaded.module->factory ()->countClasses ();
    if (static_cast<int32> (loaded.classes.size ()) != count)
        return Outcome::fail ("getClassInfo failed for " +
                              std::to_string (count - static_cast<int32> (loaded.classes.size ())) + " of " +
                              std::to_string (count) + " classes");
    int created = 0;
    for (const ClassEntry& c : loaded.classes)
    {
        // The factory is asked directly for the interface that the category promises, so a class
        // of the wrong kind fails at creation.
        const TUID* iid = nullptr;
        if (c.category == kVstAudioEffectClass)
            iid = &IComponent::iid.toTUID ();
        else if (c.category == kVstComponentControllerClass)
            iid = &IEditController::iid.toTUID ();
        else
            continue; // other categories want interfaces this host does not know
        void* obj = nullptr;
        tresult result = loaded.module->factory ()->createInstance (c.tuid (), *iid, &obj);
        // The pointer is tested as well, because a plug-in may return kResultOk without setting
        // it.
        if (result != kResultOk || !obj)
            return Outcome::fail ("createInstance of \"" + c.name + "\" (" + c.category + ") returned " +
                                  resultText (result));
        auto* object = static_cast<FUnknown*> (obj);
        if (c.category == kVstAudioEffectClass && !queryInterface<IAudioProcessor> (object))
        {
            // createInstance handed over one reference, and it is dropped on this early return as
            // well as on the normal path.
            object->release ();
            return Outcome::fail ("\"" + c.name + "\" has no IAudioProcessor");
        }
        object->release ();
        ++created;
    }
    return Outcome::pass (std::to_string (created) + " of " + std::to_string (count) +
                          " classes created and released");
}

// Tests life cycles at two levels: single objects taken straight from the factory, then whole
// instances made in sequence and side by side.
Outcome initializeTerminate (const CheckTarget& target)
{
    Loaded loaded;
    std::string error;
    if (!load (target, loaded, error))
        return Outcome::fail (error);
    // The same object initialised and terminated twice, for the component
    // and for a separate controller.
    for (const ClassEntry& c : loaded.classes)
    {
        bool component = c.category == kVstAudioEffectClass;
        if (!component && c.category != kVstComponentControllerClass)
            continue;
        void* obj = nullptr;
        const TUID& iid = component ? IComponent::iid.toTUID () : IEditController::iid.toTUID ();
        if (loaded.module->factory ()->createInstance (c.tuid (), iid, &obj) != kResultOk || !obj)
            return Outcome::fail ("createInstance of \"" + c.name + "\" failed");
        // A void pointer must first be cast back to the interface that was requested, and only
        // then to the shared base. Owning it here releases the object on the early returns too.
        IPtr<IPluginBase> base =
            component ? owned (static_cast<IPluginBase*> (static_cast<IComponent*> (obj)))
                      : owned (static_cast<IPluginBase*> (static_cast<IEditController*> (obj)));
        // The second round shows whether terminate really undid initialize, as the object itself
        // is not made anew.
        for (int round = 1; round <= 2; ++round)
        {
            // The host context lives in loaded and so outlasts the object that receives it.
            tresult init = base->initialize (&loaded.host);
            if (init != kResultOk)
                return Outcome::fail ("\"" + c.name + "\" initialize round " + std::to_string (round) +
                                      " returned " + resultText (init));
            tresult term = base->terminate ();
            if (term != kResultOk)
                return Outcome::fail ("\"" + c.name + "\" terminate round " + std::to_string (round) +
                                      " returned " + resultText (term));
        }
    }
    // Whole instances, one after another and two at once.
    for (int round = 0; round < 2; ++round)
        if (!instantiate (loaded, error))
            return Outcome::fail ("instance " + std::to_string (round + 1) + ": " + error);
    std::unique_ptr<PluginInstance> a = instantiate (loaded, error);
    // The second is tried only when the first exists, so error keeps the text of the first
    // failure. Both then live together, which brings out data that instances wrongly share.
    std::unique_ptr<PluginInstance> b = a ? instantiate (loaded, error) : nullptr;
    if (!a || !b)
        return Outcome::fail ("two instances at once: " + error);
    return Outcome::pass ();
}

// The mode is a template argument, so both variants are plain functions of the target and fit into
// the table.
template <ConnectionMode mode> Outcome connection (const CheckTarget& target)
{
    Loaded loaded;
    std::string error;
    PluginInstance::Options options;
    // The mode takes effect while the instance is being made, so it has to be set before loading.
    options.connection = mode;
    std::unique_ptr<PluginInstance> instance = loadInstance (target, loaded, error, options);
    if (!instance)
        return Outcome::fail (error);
    // These three cases leave nothing to test and are no fault of the plug-in. The order gives the
    // most specific reason first.
    if (instance->singleComponent ())
        return Outcome::notApplicable ("single component, nothing to connect");
    if (!instance->controller ())
        return Outcome::notApplicable ("no controller");
    if (!instance->connected ())
        return Outcome::notApplicable ("a half has no IConnectionPoint");
    // Messages flow while the halves are set up and process.
    ProcessingSession session (*instance);
    std::string failure = startAndRunBlocks (session, 4, 512, "processing while connected");
    if (!failure.empty ())
        return Outcome::fail (failure);
    // Processing ends before the halves are parted, so no message can be under way while
    // disconnect runs.
    session.stop ();
    // Read while the connection still stands, and reported for the proxy mode only.
    int32 passed = instance->messagesPassed ();
    if (!instance->disconnect (error))
        return Outcome::fail (error);
    if (mode == ConnectionMode::proxy)
        return Outcome::pass (std::to_string (passed) + " messages through the proxies");
    return Outcome::pass ();
}

// Walks the four combinations of audio or event with input or output and compares what the
// component says about each bus with what the processor says.
Outcome busInfo (const CheckTarget& /*target*/, PluginInstance& instance)
{
    IComponent* component = instance.component ();
    int total = 0;
    for (MediaType type : {kAudio, kEvent})
    {
        for (BusDirection direction : {kInput, kOutput})
        {
            int32 count = component->getBusCount (type, direction);
            if (count < 0)
                return Outcome::fail ("getBusCount returned " + std::to_string (count));
            for (int32 i = 0; i < count; ++i)
            {
                std::string label = std::string (type == kAudio ? "audio " : "event ") +
                                    (direction == kInput ? "input " : "output ") + std::to_string (i);
                // Zeroed, so that fields the plug-in fails to fill are judged as zeros and not as
                // leftover memory.
                BusInfo info{};
                tresult result = component->getBusInfo (type, direction, i, info);
                if (result != kResultOk)
                    return Outcome::fail ("getBusInfo of " + label + " returned " + resultText (result));
                if (info.mediaType != type || info.direction != direction)
                    return Outcome::fail (label + " reports another media type or direction");
                if (info.channelCount < 0 || (info.busType != kMain && info.busType != kAux))
                    return Outcome::fail (label + " has channel count " + std::to_string (info.channelCount) +
                                          " and bus type " + std::to_string (info.busType));
                // Speaker arrangements exist for audio buses only. They come from the processor,
                // while the bus info comes from the component, so the two can disagree.
                if (type == kAudio)
                {
                    SpeakerArrangement arrangement = 0;
                    result = instance.processor ()->getBusArrangement (direction, i, arrangement);
                    if (result != kResultOk)
                        return Outcome::fail ("getBusArrangement of " + label + " returned " +
                                              resultText (result));
                    // An arrangement is a set of speaker bits and its channel count is the number
                    // of bits set, 2 for stereo.
                    if (SpeakerArr::getChannelCount (arrangement) != info.channelCount)
                        return Outcome::fail (label + ": arrangement has " +
                                              std::to_string (SpeakerArr::getChannelCount (arrangement)) +
                                              " channels, bus info " + std::to_string (info.channelCount));
                }
                ++total;
            }
        }
    }
    // A plug-in with only an event output passes; one with neither kind of output can deliver
    // nothing.
    if (component->getBusCount (kAudio, kOutput) == 0 && component->getBusCount (kEvent, kOutput) == 0)
        return Outcome::fail ("no output bus of any kind");
    return Outcome::pass (std::to_string (total) + " buses");
}

// ok is only ever cleared, so the caller must start it at true and can carry it over several
// calls. After the first failure the remaining buses are not asked and keep the value 0.
std::vector<SpeakerArrangement> arrangements (PluginInstance& instance, BusDirection direction, bool& ok)
{
    std::vector<SpeakerArrangement> out (
        static_cast<std::size_t> (instance.component ()->getBusCount (kAudio, direction)));
    for (std::size_t i = 0; i < out.size (); ++i)
        ok = ok && instance.processor ()->getBusArrangement (direction, static_cast<int32> (i), out[i]) ==
                       kResultOk;
    return out;
}

// The arrangements of every audio input and output bus; false when any of
// them cannot be read.
bool currentArrangements (PluginInstance& instance, std::vector<SpeakerArrangement>& ins,
                          std::vector<SpeakerArrangement>& outs)
{
    bool ok = true;
    ins = arrangements (instance, kInput, ok);
    outs = arrangements (instance, kOutput, ok);
    return ok;
}

// Both vectors must have one entry for each bus, as currentArrangements gives them, because their
// sizes are passed on as the bus counts.
tresult setArrangements (PluginInstance& instance, std::vector<SpeakerArrangement>& ins,
                         std::vector<SpeakerArrangement>& outs)
{
    return instance.processor ()->setBusArrangements (ins.data (), static_cast<int32> (ins.size ()),
                                                      outs.data (), static_cast<int32> (outs.size ()));
}

// A host may set the arrangements it has just read, so the plug-in must accept them, report them
// unchanged and still process.
Outcome busArrangements (const CheckTarget& /*target*/, PluginInstance& instance)
{
    std::vector<SpeakerArrangement> ins;
    std::vector<SpeakerArrangement> outs;
    if (!currentArrangements (instance, ins, outs))
        return Outcome::fail ("getBusArrangement failed");
    tresult result = setArrangements (instance, ins, outs);
    if (result != kResultTrue)
        return Outcome::fail ("setBusArrangements with the current arrangements returned " +
                              resultText (result));
    bool ok = true;
    // ok stands last because the two calls before it may clear it.
    if (arrangements (instance, kInput, ok) != ins || arrangements (instance, kOutput, ok) != outs || !ok)
        return Outcome::fail ("the arrangements changed after setting them to themselves");
    // Started only now, since VST3 expects arrangements to be set while the component is inactive.
    ProcessingSession session (instance);
    return passUnless (startAndRunBlocks (session, 4, 512, "processing"));
}

// Main buses offered in mono: the plug-in may accept or adapt, and must
// process correctly with whatever it then reports.
Outcome monoArrangement (const CheckTarget& /*target*/, PluginInstance& instance)
{
    std::string error;
    std::vector<SpeakerArrangement> ins;
    std::vector<SpeakerArrangement> outs;
    if (!currentArrangements (instance, ins, outs))
        return Outcome::fail ("getBusArrangement failed");
    if (outs.empty ())
        return Outcome::notApplicable ("no audio output");
    std::string notes;
    struct Trial
    {
        const char* name;
        bool monoIn;
        bool monoOut;
    };
    for (Trial trial : {Trial{"mono to mono", true, true}, Trial{"mono to stereo", true, false}})
    {
        // Each trial starts from the original arrangements, so the first has no influence on what
        // the second offers.
        std::vector<SpeakerArrangement> wantIns = ins;
        std::vector<SpeakerArrangement> wantOuts = outs;
        // Only the first bus is altered, which is the main one when a plug-in has a main bus. Side
        // chains and further outputs keep their arrangement, and an instrument without audio input
        // keeps its empty list.
        if (trial.monoIn && !wantIns.empty ())
            wantIns[0] = SpeakerArr::kMono;
        wantOuts[0] = trial.monoOut ? SpeakerArr::kMono : SpeakerArr::kStereo;
        tresult result = setArrangements (instance, wantIns, wantOuts);
        std::vector<SpeakerArrangement> gotIns;
        std::vector<SpeakerArrangement> gotOuts;
        // Read back after a refusal as well, because a plug-in may answer no and still adapt to
        // something near the request.
        if (!currentArrangements (instance, gotIns, gotOuts))
            return Outcome::fail (std::string (trial.name) + ": getBusArrangement failed afterwards");
        // Acceptance is binding: after kResultTrue both lists must match the request exactly.
        // After a refusal any arrangement is allowed here.
        if (result == kResultTrue && (gotIns != wantIns || gotOuts != wantOuts))
            return Outcome::fail (std::string (trial.name) +
                                  " accepted but the arrangements read back differ");
        for (std::size_t i = 0; i < gotOuts.size (); ++i)
        {
            BusInfo info{};
            instance.component ()->getBusInfo (kAudio, kOutput, static_cast<int32> (i), info);
            // Hosts size buffers from the bus info while the plug-in may go by the arrangement, so
            // a difference could lead to access outside a buffer.
            if (info.channelCount != SpeakerArr::getChannelCount (gotOuts[i]))
                return Outcome::fail (std::string (trial.name) +
                                      ": output bus info and arrangement disagree");
        }
        ProcessConfig config;
        // Keeps start from offering arrangements, so the blocks run with whatever this trial left
        // in place.
        config.offerArrangements = false;
        ProcessingSession session (instance);
        if (!session.start (config, error))
            return Outcome::fail (std::string (trial.name) + ": " + error);
        std::string failure = runBlocks (session, 8, 512, trial.name);
        if (!failure.empty ())
            return Outcome::fail (failure);
        // Ends processing before the next trial changes the arrangements again.
        session.stop ();
        // Both answers pass, and the note records them, for instance "mono to mono accepted, mono
        // to stereo refused".
        notes += std::string (notes.empty () ? "" : ", ") + trial.name +
                 (result == kResultTrue ? " accepted" : " refused");
    }
    // Back to what it had, as a host does when the track changes again.
    setArrangements (instance, ins, outs);
    return Outcome::pass (notes);
}

// Checks each parameter's description, its current value, its conversion to plain units and back,
// and its display text. The checks only query the controller and set nothing.
Outcome parameters (const CheckTarget& /*target*/, PluginInstance& instance)
{
    IEditController* controller = instance.controller ();
    if (!controller)
        return Outcome::notApplicable ("no controller");
    int32 count = controller->getParameterCount ();
    std::vector<ParameterSummary> params = instance.parameters ();
    if (static_cast<int32> (params.size ()) != count)
        return Outcome::fail ("getParameterInfo failed for some of " + std::to_string (count) +
                              " parameters");
    if (params.empty ())
        return Outcome::notApplicable ("no parameters");
    std::map<ParamID, std::string> seen;
    int converted = 0;
    for (const ParameterSummary& p : params)
    {
        std::string label = "parameter " + std::to_string (p.info.id) + " \"" + p.title + "\"";
        // emplace leaves an existing entry alone, so after a duplicate the map still holds the
        // title of the first parameter with that id for the message.
        if (!seen.emplace (p.info.id, p.title).second)
            return Outcome::fail (label + " shares its id with \"" + seen[p.info.id] + "\"");
        // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
        // The current value below is tested in the same way.
        if (!(p.info.defaultNormalizedValue >= 0.0 && p.info.defaultNormalizedValue <= 1.0))
            return Outcome::fail (label + " has default " + formatNumber (p.info.defaultNormalizedValue));
        if (p.info.stepCount < 0)
            return Outcome::fail (label + " has step count " + std::to_string (p.info.stepCount));
        ParamValue current = controller->getParamNormalized (p.info.id);
        if (!(current >= 0.0 && current <= 1.0))
            return Outcome::fail (label + " reads " + formatNumber (current));
        // Hosts convert plain values only for what they set, so read-only
        // parameters need not invert; nor does one with a single plain value.
        bool degenerate = controller->normalizedParamToPlain (p.info.id, 0.0) ==
                          controller->normalizedParamToPlain (p.info.id, 1.0);
        if (p.writable () && !degenerate)
            ++converted;
        // Both ends and the middle: the ends show a wrong range, the middle a curve that does not
        // invert.
        for (double v : {0.0, 0.5, 1.0})
        {
            if (degenerate || !p.writable ())
                break;
            double plain = controller->normalizedParamToPlain (p.info.id, v);
            double back = controller->plainParamToNormalized (p.info.id, plain);
            // A rounding parameter need not give v back, but the plain value
            // it gave must convert back to itself.
            bool inverts = std::fabs (back - v) <= (isStepped (p) ? 0.5 / p.info.stepCount : 1e-4) + 1e-9;
            // Take a continuous parameter that rounds to whole plain values 0..3. 0.5 gives 1.5,
            // rounded to 2, which converts back to 0.667. That is far from 0.5, but 0.667 gives 2
            // again, so the pair is stable and passes.
            bool stable =
                back >= 0.0 && back <= 1.0 && controller->normalizedParamToPlain (p.info.id, back) == plain;
            if (!std::isfinite (plain) || !(inverts || stable))
                return Outcome::fail (label + ": normalised " + formatNumber (v) + " -> plain " +
                                      formatNumber (plain) + " -> normalised " + formatNumber (back));
        }
        String128 text{};
        // Asked for the default value, and for read-only parameters too, since hosts display those
        // as well.
        tresult result = controller->getParamStringByValue (p.info.id, p.info.defaultNormalizedValue, text);
        if (result != kResultOk)
            return Outcome::fail (label + ": getParamStringByValue returned " + resultText (result));
    }
    return Outcome::pass (std::to_string (params.size ()) + " parameters, " + std::to_string (converted) +
                          " plain conversions round-trip");
}

// First checks that the program lists are complete and that units refer to lists that exist, then
// selects programs while audio runs.
Outcome programs (const CheckTarget& /*target*/, PluginInstance& instance)
{
    std::string error;
    IUnitInfo* unitInfo = instance.unitInfo ();
    if (!unitInfo)
        return Outcome::notApplicable ("no IUnitInfo");
    std::vector<UnitSummary> units = instance.units ();
    if (static_cast<int32> (units.size ()) != unitInfo->getUnitCount ())
        return Outcome::fail ("getUnitInfo failed for some units");
    std::map<ProgramListID, ProgramListInfo> lists;
    for (int32 i = 0; i < unitInfo->getProgramListCount (); ++i)
    {
        ProgramListInfo info{};
        if (unitInfo->getProgramListInfo (i, info) != kResultOk)
            return Outcome::fail ("getProgramListInfo " + std::to_string (i) + " failed");
        if (info.programCount < 0)
            return Outcome::fail ("program list " + std::to_string (info.id) + " counts " +
                                  std::to_string (info.programCount));
        for (int32 k = 0; k < info.programCount; ++k)
        {
            String128 name{};
            if (unitInfo->getProgramName (info.id, k, name) != kResultOk)
                return Outcome::fail ("getProgramName " + std::to_string (k) + " of list " +
                                      std::to_string (info.id) + " failed");
        }
        // Kept by id, because units refer to lists by id and not by index.
        lists[info.id] = info;
    }
    // A unit may have no list at all, which the SDK marks with kNoProgramListId; any other id must
    // be among those found.
    for (const UnitSummary& unit : units)
        if (unit.info.programListId != kNoProgramListId && lists.count (unit.info.programListId) == 0)
            return Outcome::fail ("unit " + std::to_string (unit.info.id) + " names program list " +
                                  std::to_string (unit.info.programListId) + ", which does not exist");
    if (lists.empty ())
        return Outcome::notApplicable ("no program lists");

    // Every program selected through its unit's program-change parameter.
    int selected = 0;
    for (const ParameterSummary& p : instance.parameters ())
    {
        if (!p.programChange ())
            continue;
        // A program-change parameter doesn't name its list. The way leads from the parameter to
        // its unit and from there to the list.
        auto unit = std::find_if (units.begin (), units.end (),
                                  [&] (const UnitSummary& u) { return u.info.id == p.info.unitId; });
        // Without such a unit or list the number of programs is unknown, so the parameter is
        // passed over.
        if (unit == units.end () || lists.count (unit->info.programListId) == 0)
            continue;
        int32 count = lists[unit->info.programListId].programCount;
        // n programs need n - 1 steps, so 128 programs need 127. A list with one program is
        // exempt, as there is nothing to choose.
        if (count > 1 && p.info.stepCount != count - 1)
            return Outcome::fail ("program-change parameter " + std::to_string (p.info.id) + " has " +
                                  std::to_string (p.info.stepCount) + " steps for " + std::to_string (count) +
                                  " programs");
        ProcessingSession session (instance);
        if (!session.start ({}, error))
            return Outcome::fail (error);
        for (int32 k = 0; k < count; ++k)
        {
            // Spreads the programs evenly over 0..1: of 5 programs, number 2 is at 0.5. A single
            // program takes 0, which also avoids dividing by zero.
            ParamValue value = count > 1 ? static_cast<double> (k) / (count - 1) : 0.0;
            // Controller and processor are told separately, as a host does, so both halves are on
            // the same program while the blocks run.
            instance.controller ()->setParamNormalized (p.info.id, value);
            session.inputChanges ().add (p.info.id, 0, value);
            std::string failure = runBlocks (session, 2, 256, "program " + std::to_string (k));
            if (!failure.empty ())
                return Outcome::fail (failure);
            ++selected;
        }
    }
    return Outcome::pass (std::to_string (lists.size ()) + " program lists, " + std::to_string (selected) +
                          " programs selected");
}

// The rate in whole hertz: clang 14 takes no floating-point template arguments.
template <int rate> Outcome activateAt (const CheckTarget& /*target*/, PluginInstance& instance)
{
    std::string error;
    // Tiny blocks and the odd size 3 catch loops that assume a multiple of four or eight frames;
    // 4096 catches internal buffers of fixed size.
    for (int32 block : {1, 2, 3, 64, 128, 512, 1024, 4096})
    {
        std::string label = formatNumber (rate) + " Hz, block " + std::to_string (block);
        // A new session for each size on the same instance, so set-up and activation are repeated
        // many times as well.
        ProcessingSession session (instance);
        ProcessConfig config;
        config.sampleRate = rate;
        config.maxBlock = block;
        if (!session.start (config, error))
            return Outcome::fail (label + ": " + error);
        // The results are not judged; the calls only have to return without trouble.
        instance.processor ()->getLatencySamples ();
        instance.processor ()->getTailSamples ();
        // Gives at least 8192 frames: 8192 blocks of 1, 128 blocks of 64. The floor of 4 applies
        // to 4096, which makes 16384 frames.
        int32 count = std::max<int32> (4, 8192 / block);
        std::string failure = runBlocks (session, count, block, label);
        // Hosts also hand over blocks shorter than the largest.
        if (failure.empty () && block > 1)
            failure = runBlocks (session, 2, block / 2 + 1, label + " (short blocks)");
        if (!failure.empty ())
            return Outcome::fail (failure);
        session.stop ();
    }
    return Outcome::pass ("8 block sizes");
}

// Sends dense parameter automation, first for one parameter at a time and then for all together,
// in one session so that the effects add up.
Outcome parameterChangesAtOffsets (const CheckTarget& /*target*/, PluginInstance& instance)
{
    std::string error;
    std::vector<ParameterSummary> params;
    for (const ParameterSummary& p : instance.parameters ())
        if (p.automatable ())
            params.push_back (p);
    if (params.empty ())
        return Outcome::notApplicable (instance.controller () ? "no automatable parameters"
                                                              : "no controller");

    constexpr int32 kBlock = 512;
    // First and last sample, neighbours at the start and points in the middle. They ascend because
    // the points of a queue must come in order of offset.
    const int32 offsets[] = {0, 1, 127, 256, 511};
    const double values[] = {0.0, 1.0, 0.5, 0.25, 0.75};
    ProcessingSession session (instance);
    ProcessConfig config;
    config.maxBlock = kBlock;
    if (!session.start (config, error))
        return Outcome::fail (error);
    for (const ParameterSummary& p : params)
    {
        // All five points land in one block, so the value jumps from 0 to 1 between samples 0 and
        // 1. The second block of the run brings no new changes and shows how the plug-in settles.
        for (std::size_t k = 0; k < std::size (offsets); ++k)
            session.inputChanges ().add (p.info.id, offsets[k], values[k]);
        std::string failure = runBlocks (session, 2, kBlock, "changes of \"" + p.title + "\"");
        if (!failure.empty ())
            return Outcome::fail (failure);
    }
    // All at once, each at its own offset, then all back to their defaults.
    for (std::size_t i = 0; i < params.size (); ++i)
        session.inputChanges ().add (params[i].info.id, static_cast<int32> ((i * 37) % kBlock),
                                     values[i % std::size (values)]);
    // The offsets spread by 37 and wrap at the block length: parameter 14 would come to 518 and is
    // sent at 6.
    std::string failure = runBlocks (session, 2, kBlock, "changes of every parameter in one block");
    // The defaults are queued at the last valid offset. They reach the plug-in only if the run
    // before succeeded.
    for (const ParameterSummary& p : params)
        session.inputChanges ().add (p.info.id, kBlock - 1, p.info.defaultNormalizedValue);
    if (failure.empty ())
        failure = runBlocks (session, 4, kBlock, "parameters back to their defaults");
    return passUnless (failure, std::to_string (params.size ()) + " parameters");
}

// Hosts send parameter changes without audio when the transport stands still. The plug-in must
// take them and go on processing normally afterwards.
Outcome zeroFrameFlush (const CheckTarget& /*target*/, PluginInstance& instance)
{
    ProcessingSession session (instance);
    // Some audio goes first, so the flush meets a processor that is already running.
    std::string failure = startAndRunBlocks (session, 2, 512, "before the flush");
    if (!failure.empty ())
        return Outcome::fail (failure);
    std::vector<ParameterSummary> params = userParameters (instance);
    for (std::size_t i = 0; i < params.size (); ++i)
        session.inputChanges ().add (params[i].info.id, 0, testValue (params[i], i));
    // A flush carries only parameter changes: no samples and no buffers.
    ProcessData flush = session.blockData (0);
    // The counts are cleared together with the pointers, so the data is consistent: no buses,
    // hence no buffer arrays.
    flush.numInputs = 0;
    flush.numOutputs = 0;
    flush.inputs = nullptr;
    flush.outputs = nullptr;
    tresult result = session.process (flush);
    if (result != kResultOk)
        return Outcome::fail ("a 0-frame flush without buffers returned " + resultText (result));
    // Also shows that the flushed values and the missing buffers did not upset the next real
    // blocks.
    failure = runBlocks (session, 4, 512, "after the flush");
    return passUnless (failure, std::to_string (params.size ()) + " parameter changes flushed");
}

// Differs from the flush above in that the buses are still counted: a plug-in must look at the
// frame count before it follows a channel pointer.
Outcome nullBuffers (const CheckTarget& /*target*/, PluginInstance& instance)
{
    ProcessingSession session (instance);
    std::string failure = startAndRunBlocks (session, 2, 512, "before");
    if (!failure.empty ())
        return Outcome::fail (failure);
    // The buses described but their channel pointers null, with no samples.
    ProcessData data = session.blockData (0);
    // The bus descriptions are copied, since nulling the session's own would leave the later
    // blocks without buffers.
    std::vector<AudioBusBuffers> ins (data.inputs, data.inputs + data.numInputs);
    std::vector<AudioBusBuffers> outs (data.outputs, data.outputs + data.numOutputs);
    for (AudioBusBuffers& bus : ins)
        bus.channelBuffers32 = nullptr;
    for (AudioBusBuffers& bus : outs)
        bus.channelBuffers32 = nullptr;
    // An empty vector may return a pointer that is not null, so a side without buses is given null
    // explicitly.
    data.inputs = ins.empty () ? nullptr : ins.data ();
    data.outputs = outs.empty () ? nullptr : outs.data ();
    tresult result = session.process (data);
    if (result != kResultOk)
        return Outcome::fail ("0 frames with null channel buffers returned " + resultText (result));
    failure = runBlocks (session, 4, 512, "after");
    return passUnless (failure);
}

// Alternates silence and signal to see that the plug-in treats flagged silence properly and wakes
// up again.
Outcome silenceFlags (const CheckTarget& /*target*/, PluginInstance& instance)
{
    std::string error;
    if (instance.component ()->getBusCount (kAudio, kInput) == 0)
        return Outcome::notApplicable ("no audio input");
    ProcessingSession session (instance);
    if (!session.start ({}, error))
        return Outcome::fail (error);
    // Works like runBlocks but with cleared inputs, and it also compares the outputs' silence
    // flags with the samples. It always runs blocks of 512 frames.
    auto silentBlocks = [&] (int32 count, const std::string& what) -> std::string
    {
        for (int32 i = 0; i < count; ++i)
        {
            // Done before each block, because fillSignal may have left a signal in the inputs.
            session.buffers ().clearInputs (true);
            tresult result = session.process (512);
            std::string where;
            if (result != kResultOk)
                return what + ": process returned " + resultText (result);
            if (!session.buffers ().outputsFinite (512, &where) ||
                !session.buffers ().silenceFlagsHonest (512, &where))
                return what + ": " + where;
        }
        return {};
    };
    // The three phases depend on their order. The last takes 64 blocks, 32768 frames, so that a
    // tail can fade and the plug-in may begin to flag silence, which is where a false flag would
    // show.
    std::string failure = silentBlocks (8, "silent input flagged silent");
    if (failure.empty ())
        failure = runBlocks (session, 4, 512, "signal after silence");
    if (failure.empty ())
        failure = silentBlocks (64, "silence after signal");
    return passUnless (failure);
}

// Compares what the plug-in says about 64-bit samples with what it does. Support is optional, but
// the answer must be true either way.
Outcome sample64 (const CheckTarget& /*target*/, PluginInstance& instance)
{
    std::string error;
    IAudioProcessor* processor = instance.processor ();
    // VST3 requires 32-bit processing of every plug-in, so there is no notApplicable here.
    if (processor->canProcessSampleSize (kSample32) != kResultTrue)
        return Outcome::fail ("canProcessSampleSize(kSample32) is not kResultTrue");
    tresult can64 = processor->canProcessSampleSize (kSample64);
    ProcessingSession session (instance);
    ProcessConfig config;
    config.sampleSize = kSample64;
    if (can64 == kResultTrue)
    {
        if (!session.start (config, error))
            return Outcome::fail ("64-bit offered but " + error);
        std::string failure = runBlocks (session, 8, 512, "64-bit processing");
        return passUnless (failure, "64-bit supported");
    }
    // Sent straight to the processor, as a session would stop at the refusal. A plug-in that
    // declined the sample size must also decline this set-up.
    ProcessSetup setup{kRealtime, kSample64, 512, 48000.0};
    tresult result = processor->setupProcessing (setup);
    if (result == kResultOk)
        return Outcome::fail ("canProcessSampleSize(kSample64) gave " + resultText (can64) +
                              " yet setupProcessing with kSample64 succeeded");
    // Back to 32 bits, to show that a refused set-up leaves the processor able to accept a valid
    // one.
    config.sampleSize = kSample32;
    if (!session.start (config, error))
        return Outcome::fail ("32-bit after the refused 64-bit set-up: " + error);
    std::string failure = runBlocks (session, 4, 512, "32-bit after the refused 64-bit set-up");
    return passUnless (failure, "64-bit refused");
}

// Sends short notes to plug-ins with an event input and checks only that the output stays finite,
// since an instrument without a sound loaded may rightly be silent.
Outcome eventInput (const CheckTarget& /*target*/, PluginInstance& instance)
{
    std::string error;
    if (instance.component ()->getBusCount (kEvent, kInput) == 0)
        return Outcome::notApplicable ("no event input");
    ProcessingSession session (instance);
    if (!session.start ({}, error))
        return Outcome::fail (error);
    for (int round = 0; round < 4; ++round)
    {
        for (int32 k = 0; k < 8; ++k)
        {
            Event on{};
            on.type = Event::kNoteOnEvent;
            // Notes start 60 samples apart and end 30 later. The last one starts at 420 and ends
            // at 450, inside the block of 512, and the events are already in order of time.
            on.sampleOffset = k * 60;
            on.noteOn.channel = 0;
            on.noteOn.pitch = static_cast<int16> (48 + k * 3);
            on.noteOn.velocity = 0.8f;
            // In VST3 an id of -1 says that the host gives none, so the note-off is matched by
            // channel and pitch.
            on.noteOn.noteId = -1;
            session.inputEvents ().addEvent (on);
            // Copies the event header, but the note data is a union whose two forms are laid out
            // differently. Each note-off field is therefore set anew, and the pitch is read from
            // on and not from the copy.
            Event off = on;
            off.type = Event::kNoteOffEvent;
            off.sampleOffset = k * 60 + 30;
            off.noteOff.channel = 0;
            off.noteOff.pitch = on.noteOn.pitch;
            off.noteOff.velocity = 0.0f;
            off.noteOff.noteId = -1;
            session.inputEvents ().addEvent (off);
        }
        std::string failure = runBlocks (session, 1, 512, "notes");
        if (!failure.empty ())
            return Outcome::fail (failure);
    }
    return Outcome::pass ();
}

// The controller's view of every listed parameter.
std::vector<double> controllerValues (IEditController* controller,
                                      const std::vector<ParameterSummary>& params)
{
    // The values are in the order of params, so callers compare them by index.
    std::vector<double> out;
    for (const ParameterSummary& p : params)
        out.push_back (controller->getParamNormalized (p.info.id));
    return out;
}

// Saves the state of an edited instance A, restores it into a new instance B and expects B to show
// A's values. If B then saves other bytes, a third instance decides whether they mean the same.
Outcome stateAcrossInstances (const CheckTarget& target)
{
    Loaded loaded;
    std::string error;
    std::unique_ptr<PluginInstance> a = loadInstance (target, loaded, error);
    if (!a)
        return Outcome::fail (error);
    // A's list also serves for B and the reader, which come from the same class and so should have
    // the same ids.
    std::vector<ParameterSummary> params = userParameters (*a);
    if (a->controller ())
    {
        // Both halves get the values, so the two saved states describe the same settings.
        std::string failure = applyValues (*a, params, true);
        if (!failure.empty ())
            return Outcome::fail (failure);
    }
    std::vector<std::uint8_t> stateA;
    std::vector<std::uint8_t> controllerA;
    if (!a->componentState (stateA, error) || !a->controllerState (controllerA, error))
        return Outcome::fail ("instance A: " + error);

    std::unique_ptr<PluginInstance> b = instantiate (loaded, error);
    if (!b)
        return Outcome::fail (error);
    // The component's state goes first, in the order hosts use: the controller then gets its own
    // state on top of what it learned from the component.
    if (!b->restoreComponentState (stateA, error) || !b->restoreControllerState (controllerA, error))
        return Outcome::fail ("instance B: " + error);
    std::vector<std::uint8_t> stateB;
    if (!b->componentState (stateB, error))
        return Outcome::fail ("instance B: " + error);
    // The controller of B read the state of A; it must show A's values.
    if (b->controller ())
    {
        std::vector<double> got = controllerValues (b->controller (), params);
        // Compared with the values that were sent, not with a reading of A, so a value that A
        // failed to keep is found as well.
        for (std::size_t i = 0; i < params.size (); ++i)
            if (!sameSetting (b->controller (), params[i], got[i], testValue (params[i], i)))
                return Outcome::fail ("after restoring A's state, B's controller shows \"" + params[i].title +
                                      "\" at " + formatNumber (got[i]) + ", A had " +
                                      formatNumber (testValue (params[i], i)));
    }
    // Equal bytes settle the matter. Unequal ones need not be wrong, as a state may hold such
    // things as a time stamp or an unordered list.
    if (stateB == stateA)
        return Outcome::pass (std::to_string (stateA.size ()) + " bytes, " + std::to_string (params.size ()) +
                              " parameters changed");
    // Comparing the meaning needs a controller that can read a component state by itself; without
    // one, different bytes have to count as a failure.
    if (!b->controller () || b->singleComponent ())
        return Outcome::fail (
            "B's state differs from the state it was given, and no separate controller can read both");
    // Different bytes may still say the same thing: read both back.
    std::unique_ptr<PluginInstance> reader = instantiate (loaded, error);
    if (!reader)
        return Outcome::fail (error);
    // One controller reads both states in turn, so any rounding of its own affects both sides
    // alike.
    IPtr<ByteStream> stream = owned (new ByteStream (stateA));
    reader->controller ()->setComponentState (stream);
    std::vector<double> fromA = controllerValues (reader->controller (), params);
    // A new stream, so that reading starts at the first byte of the second state.
    stream = owned (new ByteStream (stateB));
    reader->controller ()->setComponentState (stream);
    std::vector<double> fromB = controllerValues (reader->controller (), params);
    for (std::size_t i = 0; i < params.size (); ++i)
        if (!sameSetting (reader->controller (), params[i], fromA[i], fromB[i]))
            return Outcome::fail ("B's state gives \"" + params[i].title + "\" " + formatNumber (fromB[i]) +
                                  ", A's state " + formatNumber (fromA[i]));
    return Outcome::pass ("state bytes differ, parameter values agree");
}

// Tests that a controller can follow the processor from its state alone, as when a project is
// opened. The controller of A is not told of the changes, so its own copy can't hide a processor
// that failed to store them.
Outcome controllerComponentState (const CheckTarget& target)
{
    Loaded loaded;
    std::string error;
    std::unique_ptr<PluginInstance> a = loadInstance (target, loaded, error);
    if (!a)
        return Outcome::fail (error);
    if (!a->controller ())
        return Outcome::notApplicable ("no controller");
    std::vector<ParameterSummary> params = userParameters (*a);
    if (params.empty ())
        return Outcome::notApplicable ("no writable parameters");
    // Only the processor hears of the changes, as in automation playback.
    std::string failure = applyValues (*a, params, false);
    if (!failure.empty ())
        return Outcome::fail (failure);
    std::vector<std::uint8_t> state;
    if (!a->componentState (state, error))
        return Outcome::fail (error);

    // A fresh instance, whose controller still shows the defaults. testValue avoids those, so a
    // controller that ignores the state is noticed.
    std::unique_ptr<PluginInstance> c = instantiate (loaded, error);
    if (!c)
        return Outcome::fail (error);
    IPtr<ByteStream> stream = owned (new ByteStream (state));
    // A single component has no separate controller to hand the state to; its own setState must
    // update what the parameters show.
    tresult result = c->singleComponent () ? c->component ()->setState (stream)
                                           : c->controller ()->setComponentState (stream);
    if (result != kResultOk)
        return Outcome::fail (std::string (c->singleComponent () ? "setState" : "setComponentState") +
                              " returned " + resultText (result));
    std::vector<double> got = controllerValues (c->controller (), params);
    int mismatched = 0;
    std::string first;
    for (std::size_t i = 0; i < params.size (); ++i)
    {
        if (!sameSetting (c->controller (), params[i], got[i], testValue (params[i], i)))
        {
            // All mismatches are counted but only the first is described, so a controller that
            // ignores the state does not flood the report.
            if (mismatched++ == 0)
                first = "\"" + params[i].title + "\" reads " + formatNumber (got[i]) +
                        ", the processor had " + formatNumber (testValue (params[i], i));
        }
    }
    if (mismatched > 0)
        return Outcome::fail (std::to_string (mismatched) + " of " + std::to_string (params.size ()) +
                              " parameters do not follow the processor's state; " + first);
    return Outcome::pass (std::to_string (params.size ()) + " parameters");
}

} // namespace

// The names are what --only accepts, and the order here is the order of the run. A scenario that
// takes a ready instance has to be wrapped in onInstance; the others load the module themselves.
const std::vector<Scenario>& checkScenarios ()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference and to its entries.
    static const std::vector<Scenario> scenarios = {
        {"module-entry-exit", moduleEntryExit},
        {"factory-classes", factoryClasses},
        {"initialize-terminate", initializeTerminate},
        {"connection-direct", connection<ConnectionMode::direct>},
        {"connection-proxy", connection<ConnectionMode::proxy>},
        {"bus-info", onInstance<busInfo>},
        {"bus-arrangements", onInstance<busArrangements>},
        {"mono-arrangement", onInstance<monoArrangement>},
        {"parameters", onInstance<parameters>},
        {"programs", onInstance<programs>},
        {"activate-44100", onInstance<activateAt<44100>>},
        {"activate-48000", onInstance<activateAt<48000>>},
        {"activate-96000", onInstance<activateAt<96000>>},
        {"parameter-changes-at-offsets", onInstance<parameterChangesAtOffsets>},
        {"zero-frame-flush", onInstance<zeroFrameFlush>},
        {"null-buffers", onInstance<nullBuffers>},
        {"silence-flags", onInstance<silenceFlags>},
        {"sample-64", onInstance<sample64>},
        {"event-input", onInstance<eventInput>},
        {"state-across-instances", stateAcrossInstances},
        {"controller-component-state", controllerComponentState},
    };
    return scenarios;
}

} // namespace tevlo::hosting
