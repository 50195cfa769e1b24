/*
 * Answers the host's calls on the edit controller: set-up and teardown, parameter values, saved
 * state, program lists, CC assignment and the editor view. Host entry points are largely thin
 * shells that run a do... method or the base class under guardedHostCall, with a fallback result.
 * A changed value is stored in the base class first and then echoed to the page; a program change
 * also sets the parameters of its preset as host edits. CC maps and presets are passed on to the
 * processor as messages, and noteworthy steps are recorded in the lifecycle log.
 */
#include "tevlo_controller.h"

#include <cmath>
#include <cstring>
#include <new>

#include "controller_view.h"
#include "diagnostics/bounded_text.h"
#include "diagnostics/host_identity.h"
#include "editor/ui_root.h"
#include "editor/web_view_editor.h"
#include "formats/double_to_int.h"
#include "formats/pad_overrides.h"
#include "formats/state_chunk.h"
#include "parameter_values.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "processor/factory_presets.h"
#include "processor/tevlo_parameter.h"
#include "program_change.h"
#include "vst3/host_call.h"
#include "vst3/stream_text.h"

namespace tevlo
{

using namespace Steinberg;
using namespace Steinberg::Vst;

TevloController::TevloController () : bankBridge_ (this), bankControl_ (&bankBridge_) {}

TevloController::~TevloController ()
{
    // The clock's callback holds a plain pointer to this controller: a host
    // that released it without terminate must not leave a clock behind.
    stopCadenceClock ();
}

FUnknown* TevloController::createInstance (void*)
{
    try
    {
        auto* controller = new TevloController ();
        // The class reaches FUnknown through several interfaces, so the cast names one of them; a
        // direct conversion would be ambiguous.
        return static_cast<IEditController*> (controller);
    }
    catch (...)
    {
        return nullptr;
    }
}

tresult PLUGIN_API TevloController::initialize (FUnknown* context)
{
    return guardedHostCall (
        tresult (kInternalError), [&] { return doInitialize (context); });
}

tresult TevloController::doInitialize (FUnknown* context)
{
    // The base comes first, and if it fails nothing of this class is set up.
    const tresult result = EditControllerEx1::initialize (context);
    if (result != kResultOk)
        return result;

    captureHostIdentity (context);

    for (const tevlo_param_desc& row : TEVLO_PARAMS)
        parameters.addParameter (new TevloParameter (row));

    addUnit (new Unit (UString128 ("Root"), 0, kNoParentUnitId, kFactoryProgramListId));

    const UString128 listName ("Factory Presets");
    auto* list = new ProgramList (listName, kFactoryProgramListId, 0);
    // Selecting a preset is a host gesture, not automation: the parameter
    // has the list and program-change flags only.
    auto* programChange = new ProgramChangeParameter (listName, kProgramChangeParamId, 0);
    // One loop fills both the list and the parameter, so an index means the same preset in each
    // and also in TEVLO_FACTORY_PRESETS, which applyFactoryPreset indexes by row.
    for (const tevlo_factory_preset& preset : TEVLO_FACTORY_PRESETS)
    {
        const UString128 name (preset.name);
        list->addProgram (name);
        programChange->appendString (name);
    }
    addProgramList (list);
    parameters.addParameter (programChange);

    refreshPresetState ();
    emitLifecycle (DiagnosticLifecycleKind::created, -1);
    // Started last, when the parameters and program lists that its ticks may rely on are in place.
    startCadenceClock ();
    return kResultOk;
}

tresult PLUGIN_API TevloController::terminate ()
{
    return guardedHostCall (
        tresult (kInternalError), [&] { return doTerminate (); });
}

// The destroyed event goes out while the controller is still whole. The clock stops before the
// base class lets go of the component handler, which makePendingRestart uses on a tick.
tresult TevloController::doTerminate ()
{
    emitLifecycle (DiagnosticLifecycleKind::destroyed, -1);
    stopCadenceClock ();
    return EditControllerEx1::terminate ();
}

// Fills hostFacts_ with the host's name. The name is optional: with no context, no
// IHostApplication or a failed getName the facts stay as they were and initialization goes on.
void TevloController::captureHostIdentity (FUnknown* context)
{
    if (!context)
        return;
    IHostApplication* app = nullptr;
    if (context->queryInterface (IHostApplication::iid, reinterpret_cast<void**> (&app)) != kResultOk || !app)
        return;
    String128 name = {};
    if (app->getName (name) == kResultOk)
    {
        char ascii[128];
        asciiHostName (name, 128, ascii, sizeof ascii);
        recordHostIdentity (hostFacts_, ascii);
    }
    // Gives back the reference that queryInterface added, whether or not a name was read.
    app->release ();
}

tresult PLUGIN_API TevloController::setComponentState (IBStream* stream)
{
    return guardedHostCall (
        tresult (kInternalError), [&] { return doSetComponentState (stream); });
}

// Takes over the processor's saved state. The whole text is read and parsed before anything is
// applied, so a broken one changes no value. The host is the source, so no edits are reported back
// to it.
tresult TevloController::doSetComponentState (IBStream* stream)
{
    if (!stream)
        return kResultFalse;
    std::string text;
    if (!readStreamToEnd (stream, text))
        return kResultFalse;
    StateChunk chunk;
    if (!parseStateJson (text.data (), text.size (), chunk))
        return kResultFalse;
    presetFacts_.lastStateBytes = static_cast<std::int64_t> (text.size ());

    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
    {
        if (!chunk.present[i] || !std::isfinite (chunk.params[i]))
            continue;
        // Uses the linear scale for every kind of row: 70 in a range from 20 to 220 becomes 0.25.
        const double n = linearNormalizedOfPlain (TEVLO_PARAMS[i], chunk.params[i]);
        // The base method is called directly, because this class's own version sends the echo too
        // and the page would get it twice.
        if (EditControllerEx1::setParamNormalized (i, n) != kResultOk)
            continue;
        // The page already shows a value it has just set itself, so the match uses up the note
        // instead of sending an echo.
        if (static_cast<std::int32_t> (i) == pendingEditId_ && n == pendingEditValue_)
            pendingEditId_ = -1;
        else
            sendParamChanged (i, n);
    }
    if (chunk.hasCcMap)
        adoptCcMap (chunk.ccMap, true);
    // A state without pads resets the overrides to none; the CC map above is kept when absent. The
    // bank state goes out afterwards, so the page sees the adopted overrides.
    bankControl_.adoptRestoredPadOverrides (chunk.hasPads ? chunk.pads : SamplerPadOverrides ());
    bankControl_.sendBankState ("restore");

    DiagnosticLifecycleEvent& event = recordLifecycle (DiagnosticLifecycleKind::stateRestored, -1);
    event.addNumber ("stateBytes", static_cast<double> (text.size ()));
    event.addString ("source", "component");
    publishLastLifecycle ();
    return kResultOk;
}

tresult PLUGIN_API TevloController::setState (IBStream* stream)
{
    return guardedHostCall (
        tresult (kInternalError), [&] { return doSetState (stream); });
}

// Restores the controller's own part of the state, the CC map and pad overrides. Parameter values
// in the text are not applied here; they come through setComponentState.
tresult TevloController::doSetState (IBStream* stream)
{
    if (!stream)
        return kResultFalse;
    std::string text;
    if (!readStreamToEnd (stream, text))
        return kResultFalse;
    // An empty stream counts as nothing saved: it succeeds and leaves the map and overrides alone.
    if (text.empty ())
        return kResultOk;
    StateChunk chunk;
    if (!parseStateJson (text.data (), text.size (), chunk))
        return kResultFalse;
    if (chunk.hasCcMap)
        adoptCcMap (chunk.ccMap, true);
    bankControl_.adoptRestoredPadOverrides (chunk.hasPads ? chunk.pads : SamplerPadOverrides ());
    bankControl_.sendBankState ("restore");
    return kResultOk;
}

tresult PLUGIN_API TevloController::getState (IBStream* stream)
{
    return guardedHostCall (
        tresult (kInternalError), [&] { return doGetState (stream); });
}

// Writes what doSetState reads back. With neither a map nor overrides the text is {}, which is not
// the empty stream: on restore it clears the pad overrides.
tresult TevloController::doGetState (IBStream* stream)
{
    if (!stream)
        return kResultFalse;
    std::string text = "{";
    if (ccMapValid_)
    {
        text.append ("\"ccMap\":");
        writeCcMapJson (text, ccMap_);
    }
    if (!bankControl_.pads ().empty ())
    {
        // The comma belongs to the map before it; with pads alone the object starts directly with
        // "sampler".
        if (ccMapValid_)
            text.push_back (',');
        text.append ("\"sampler\":{\"v\":1,\"pads\":");
        writeSamplerPadOverridesJson (text, bankControl_.pads ());
        text.push_back ('}');
    }
    text.push_back ('}');
    return writeWholeText (stream, text);
}

tresult PLUGIN_API TevloController::setParamNormalized (ParamID id, ParamValue value)
{
    return guardedHostCall (
        tresult (kInternalError), [&] { return doSetParamNormalized (id, value); });
}

// The single path for a value set by the host or by the page. The base class stores it first, and
// a failure there, such as an unknown id, ends the call before any echo or preset load.
tresult TevloController::doSetParamNormalized (ParamID id, ParamValue value)
{
    // Out-of-contract values are made normalized before anything reads
    // them: clamped to 0..1, NaN as 0.
    const ParamValue v = clampDouble (value, 0.0, 1.0);
    const tresult result = EditControllerEx1::setParamNormalized (id, v);
    if (result != kResultOk)
        return result;
    if (id == kProgramChangeParamId)
    {
        // Uses the same rounding as the parameter's text, so the preset loaded is the one whose
        // name is shown.
        applyFactoryPreset (programRowOfNormalized (v, TEVLO_FACTORY_PRESET_COUNT));
        // The host may hold a lock around this very call that its
        // restartComponent takes again (Ardour does): the request waits
        // for the next cadence tick. Without a run loop there is none, and
        // the preset's edits have already told the host every value.
        restartPending_ = true;
        return result;
    }
    // The comparison is exact on purpose: handleSetParam noted the very number it then passed in,
    // and a different value from the host must still reach the page.
    if (static_cast<std::int32_t> (id) == pendingEditId_ && v == pendingEditValue_)
        pendingEditId_ = -1;
    else
        sendParamChanged (id, v);
    return result;
}

void TevloController::makePendingRestart ()
{
    if (!restartPending_)
        return;
    // Cleared before the call: the host may set parameters from inside restartComponent, and a
    // program change made there raises the flag again for the next tick.
    restartPending_ = false;
    if (componentHandler)
        componentHandler->restartComponent (kParamValuesChanged);
}

IPlugView* PLUGIN_API TevloController::createView (FIDString name)
{
    return guardedHostCall (
        static_cast<IPlugView*> (nullptr), [&] { return doCreateView (name); });
}

IPlugView* TevloController::doCreateView (FIDString name)
{
    // The editor is the one view type offered; other names get null.
    if (!name || std::strcmp (name, ViewType::kEditor) != 0)
        return nullptr;
    std::string root = pluginUiRoot ();
    if (root.empty ())
        return createWebViewEditor (this, nullptr); // reports the missing page
    return createControllerEditorView (this, root, pluginEditorHelperPath ());
}

tresult PLUGIN_API TevloController::queryInterface (const TUID iid, void** obj)
{
    if (!tevlo::validInterfaceQuery (iid, obj))
        return kInvalidArgument;
    // The macro adds a reference and returns from the method when the id matches; other ids fall
    // through to the base class.
    QUERY_INTERFACE (iid, obj, IMidiMapping::iid, IMidiMapping)
    QUERY_INTERFACE (iid, obj, IUnitInfo::iid, IUnitInfo)
    return EditControllerEx1::queryInterface (iid, obj);
}

// The SDK copy indexes its containers with at(): an index out of range
// would throw through the host.
tresult PLUGIN_API TevloController::getParameterInfo (int32 paramIndex, ParameterInfo& info)
{
    if (paramIndex < 0 || paramIndex >= parameters.getParameterCount ())
        return kInvalidArgument;
    return guardedHostCall (tresult (kInternalError),
                            [&] () { return EditControllerEx1::getParameterInfo (paramIndex, info); });
}

tresult PLUGIN_API TevloController::getParamStringByValue (ParamID id, ParamValue valueNormalized,
                                                           String128 string)
{
    if (!string)
        return kInvalidArgument;
    return guardedHostCall (tresult (kInternalError),
                            [&] () {
                                return EditControllerEx1::getParamStringByValue (
                                    id, clampDouble (valueNormalized, 0.0, 1.0), string);
                            });
}

tresult PLUGIN_API TevloController::getParamValueByString (ParamID id, TChar* string,
                                                           ParamValue& valueNormalized)
{
    if (!string)
        return kInvalidArgument;
    return guardedHostCall (
        tresult (kInternalError),
        [&] () { return EditControllerEx1::getParamValueByString (id, string, valueNormalized); });
}

ParamValue PLUGIN_API TevloController::normalizedParamToPlain (ParamID id, ParamValue valueNormalized)
{
    const ParamValue v = clampDouble (valueNormalized, 0.0, 1.0);
    // If the conversion throws, the host gets the clamped input back.
    return guardedHostCall (v, [&] () { return EditControllerEx1::normalizedParamToPlain (id, v); });
}

ParamValue PLUGIN_API TevloController::plainParamToNormalized (ParamID id, ParamValue plainValue)
{
    // An unknown id echoes the value, as the base does, but never a NaN.
    const ParamValue plain = plainValue != plainValue ? 0.0 : plainValue;
    // The result is clamped as well, so a plain 440 echoed for an unknown id comes back as 1.0.
    return guardedHostCall (
        ParamValue (0.0),
        [&] () { return clampDouble (EditControllerEx1::plainParamToNormalized (id, plain), 0.0, 1.0); });
}

tresult PLUGIN_API TevloController::getUnitInfo (int32 unitIndex, UnitInfo& info)
{
    // Checked here for the same reason as the parameter index above.
    if (unitIndex < 0 || unitIndex >= getUnitCount ())
        return kInvalidArgument;
    return guardedHostCall (tresult (kInternalError),
                            [&] () { return EditControllerEx1::getUnitInfo (unitIndex, info); });
}

tresult PLUGIN_API TevloController::getProgramName (ProgramListID listId, int32 programIndex, String128 name)
{
    if (!name)
        return kInvalidArgument;
    return guardedHostCall (tresult (kInternalError), [&] ()
                            { return EditControllerEx1::getProgramName (listId, programIndex, name); });
}

tresult PLUGIN_API TevloController::getProgramInfo (ProgramListID listId, int32 programIndex,
                                                    Vst::CString attributeId, String128 attributeValue)
{
    if (!attributeId || !attributeValue)
        return kInvalidArgument;
    return guardedHostCall (
        tresult (kInternalError), [&] ()
        { return EditControllerEx1::getProgramInfo (listId, programIndex, attributeId, attributeValue); });
}

tresult PLUGIN_API TevloController::hasProgramPitchNames (ProgramListID listId, int32 programIndex)
{
    return guardedHostCall (
        tresult (kInternalError),
        [&] () { return EditControllerEx1::hasProgramPitchNames (listId, programIndex); });
}

tresult PLUGIN_API TevloController::getProgramPitchName (ProgramListID listId, int32 programIndex,
                                                         int16 midiPitch, String128 name)
{
    if (!name)
        return kInvalidArgument;
    return guardedHostCall (
        tresult (kInternalError),
        [&] () { return EditControllerEx1::getProgramPitchName (listId, programIndex, midiPitch, name); });
}

tresult PLUGIN_API TevloController::getMidiControllerAssignment (int32 busIndex, int16 channel,
                                                                 CtrlNumber controllerNumber, ParamID& id)
{
    return guardedHostCall (
        tresult (kInternalError),
        [&] { return doGetMidiControllerAssignment (busIndex, channel, controllerNumber, id); });
}

// Finds the parameter bound to a controller number. The first enabled binding that fits wins, so
// with duplicates the earlier one counts. Numbers above 127, which VST 3 uses for aftertouch,
// pitch bend and the like, have no binding, and id is left untouched when nothing fits.
tresult TevloController::doGetMidiControllerAssignment (int32 busIndex, int16 channel,
                                                        CtrlNumber controllerNumber, ParamID& id)
{
    if (busIndex != 0 || controllerNumber < 0 || controllerNumber > 127)
        return kResultFalse;
    const std::uint32_t count = ccMap_.count < kCcMapCapacity ? ccMap_.count : kCcMapCapacity;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const CcBinding& b = ccMap_.bindings[i];
        if (!b.enabled || b.cc != controllerNumber)
            continue;
        // Binding channel 0 fits any channel. The others count from 1 while the host counts from
        // 0, so binding channel 10 answers to the host's 9.
        if (b.channel != 0 && b.channel != channel + 1)
            continue;
        // A binding with an index outside the table is passed over, and a later one may still
        // match.
        if (b.paramIndex < 0 || b.paramIndex >= static_cast<std::int32_t> (TEVLO_PARAM_COUNT))
            continue;
        id = static_cast<ParamID> (b.paramIndex);
        return kResultTrue;
    }
    return kResultFalse;
}

// Loads a preset row: it notes the preset's identity and baseline, logs the event, tells the
// processor, then sets the parameters. The processor's message is sent before the first edit. A
// row out of range or without values changes nothing.
void TevloController::applyFactoryPreset (std::uint32_t row)
{
    if (row >= TEVLO_FACTORY_PRESET_COUNT || !TEVLO_FACTORY_PRESETS[row].values)
        return;
    const tevlo_factory_preset& preset = TEVLO_FACTORY_PRESETS[row];
    copyBoundedText (presetFacts_.currentId, sizeof presetFacts_.currentId, preset.id);
    copyBoundedText (presetFacts_.currentName, sizeof presetFacts_.currentName, preset.name);
    // Copies as many bytes as the baseline holds, so preset.values must have at least that many
    // entries. presetDirty compares against this copy.
    std::memcpy (factoryBaseline_, preset.values, sizeof factoryBaseline_);
    factoryBaselineValid_ = true;

    DiagnosticLifecycleEvent& event = recordLifecycle (DiagnosticLifecycleKind::presetLoaded, -1);
    event.addString ("id", preset.id);
    event.addString ("name", preset.name);
    event.addNumber ("index", row);
    event.addString ("origin", "factory");
    publishLastLifecycle ();

    sendPresetLoadedToProcessor ("");

    for (ParamID i = 0; i < TEVLO_PARAM_COUNT; ++i)
    {
        const double v = preset.values[i];
        // Gives each parameter its own complete gesture, so the host learns the value as an edit.
        // The base method is used because the echo follows explicitly, whether or not a page edit
        // is pending.
        beginEdit (i);
        EditControllerEx1::setParamNormalized (i, v);
        sendParamChanged (i, v);
        performEdit (i, v);
        endEdit (i);
    }
}

// Compares exactly, with no tolerance, so the smallest move makes the preset dirty. Before a
// factory preset has been loaded there is no baseline and the answer is false.
bool TevloController::presetDirty ()
{
    if (!factoryBaselineValid_)
        return false;
    for (ParamID i = 0; i < TEVLO_PARAM_COUNT; ++i)
        if (getParamNormalized (i) != factoryBaseline_[i])
            return true;
    return false;
}

void TevloController::refreshPresetState ()
{
    presetFacts_.factoryCount = TEVLO_FACTORY_PRESET_COUNT;
    presetFacts_.dirty = presetDirty ();
    presetFacts_.userPresetsSupported = false;
    // Cleared first, so that without a compiled bank no earlier description remains.
    presetFacts_.bank.clear ();
    if (compiledBankCount () != 0)
        describeCompiledBank (0, presetFacts_.bank);
}

// Makes a map the current one and spreads it to the host, the processor and, if asked, the page.
// The map is stored and its count capped before anyone is told, since the host may answer the
// restart by asking for assignments at once, and those are read from ccMap_.
void TevloController::adoptCcMap (const CcMap& map, bool notifyUi)
{
    ccMap_ = map;
    if (ccMap_.count > kCcMapCapacity)
        ccMap_.count = kCcMapCapacity;
    ccMapValid_ = true;
    if (componentHandler)
        componentHandler->restartComponent (kMidiCCAssignmentChanged);
    sendCcMapToProcessor ();

    DiagnosticLifecycleEvent& event = recordLifecycle (DiagnosticLifecycleKind::ccMapChanged, -1);
    event.addNumber ("bindings", ccMap_.count);
    publishLastLifecycle ();

    if (notifyUi && bridgeSink_)
    {
        std::string text;
        writeCcMapChangedJson (text, ccMap_);
        deliver (text);
    }
}

void TevloController::sendCcMapToProcessor ()
{
    std::string json;
    writeCcMapJson (json, ccMap_);
    sendToProcessor ("tevlo.ccMap", &json, true);
}

void TevloController::sendPresetLoadedToProcessor (const std::string& id)
{
    sendToProcessor ("tevlo.diag.presetLoaded", &id, false);
}

void TevloController::sendBankState (const char* reason, const char* errorCode, const char* requestedId)
{
    bankControl_.sendBankState (reason, errorCode, requestedId);
}

// Sends one message to the processor, with the payload as binary attribute "json". Running out of
// memory and a failed send are reported in the result; the callers in this class ignore it.
tresult TevloController::sendToProcessor (const char* id, const std::string* payload, bool payloadRequired)
{
    IMessage* message = allocateMessage ();
    if (!message)
        return kOutOfMemory;
    message->setMessageID (id);
    tresult result = kResultFalse;
    IAttributeList* attributes = message->getAttributes ();
    // An empty payload is left out: the processor reads a missing one the
    // same way, and the SDK's attribute list leaks zero-byte binaries.
    if (payload && !payload->empty () && attributes)
        attributes->setBinary ("json", payload->data (), static_cast<uint32> (payload->size ()));
    // A required payload with no attribute list to carry it stops the send and yields
    // kResultFalse; an optional one does not hold the message back.
    if (attributes || !payloadRequired || !payload)
        result = sendMessage (message);
    // The message from allocateMessage is owned here and released whether or not it was sent; the
    // attribute list belongs to the message.
    message->release ();
    return result;
}

// Returns the entry inside the log so that the caller can add fields. Publish it before recording
// another event, because publishLastLifecycle sends whichever entry is newest.
DiagnosticLifecycleEvent& TevloController::recordLifecycle (DiagnosticLifecycleKind kind,
                                                            std::int64_t atFrame)
{
    return lifecycleLog_.record (kind, atFrame);
}

// For events without extra fields; those with fields call the two steps themselves and fill the
// entry in between.
void TevloController::emitLifecycle (DiagnosticLifecycleKind kind, std::int64_t atFrame)
{
    recordLifecycle (kind, atFrame);
    publishLastLifecycle ();
}

} // namespace tevlo
