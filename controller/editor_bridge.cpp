// The controller's side of the editor bridge: the sink, the greeting, the
// parameter echo, the lifecycle feed and the dispatcher of editor messages.
#include <cmath>
#include <cstdio>

#include "diagnostics/product_identity.h"
#include "formats/bridge_message.h"
#include "formats/double_to_int.h"
#include "formats/json_writer.h"
#include "formats/state_chunk.h"
#include "parameter_values.h"
#include "processor/factory_presets.h"
#include "tevlo_controller.h"

namespace tevlo
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// An empty sink closes the bridge: deliver then drops its text, and the senders that test
// bridgeSink_ return before building one.
void TevloController::setBridgeSink (BridgeSink sink)
{
    bridgeSink_ = std::move (sink);
}

void TevloController::deliver (const std::string& text)
{
    // The sink may replace or clear itself while it runs.
    const BridgeSink sink = bridgeSink_;
    if (sink)
        sink (text);
}

void TevloController::sendToUi (const std::string& text)
{
    deliver (text);
}

namespace
{

// "path":…,"value":…,"normalized":… of one parameter.
void appendParamMembers (std::string& out, const tevlo_param_desc& row, double plain, double normalized)
{
    jsonAppendKey (out, "path");
    jsonAppendQuoted (out, row.path);
    out.append (",\"value\":");
    jsonAppendNumber (out, plain);
    out.append (",\"normalized\":");
    jsonAppendNumber (out, normalized);
}

} // namespace

// The message carries normalized unchanged, and value as echoedPlainOfNormalized converts it: a
// list row with four labels at 0.5 gives floor(3 * 0.5 + 0.5) = 2, the label's index. An id
// outside the table is dropped, since it indexes TEVLO_PARAMS directly.
void TevloController::sendParamChanged (ParamID id, double normalized)
{
    if (id >= TEVLO_PARAM_COUNT || !bridgeSink_)
        return;
    const tevlo_param_desc& row = TEVLO_PARAMS[id];
    std::string out = "{\"type\":\"tevlo.paramChanged\",";
    appendParamMembers (out, row, echoedPlainOfNormalized (row, normalized), normalized);
    out.push_back ('}');
    deliver (out);
}

// Builds one snapshot from the controller's current values, so it can be repeated whenever a page
// reports ready. List rows stay on their linear scale here, unlike the index sendParamChanged
// gives.
void TevloController::sendHello ()
{
    const char* const plugin[][2] = {{"id", kTevloPluginId},
                                     {"name", kTevloPluginName},
                                     {"vendor", kTevloVendor},
                                     {"version", kTevloVersion}};
    std::string out = "{\"type\":\"tevlo.hello\",\"plugin\":{";
    for (const auto& member : plugin)
    {
        if (out.back () != '{')
            out.push_back (',');
        jsonAppendKey (out, member[0]);
        jsonAppendQuoted (out, member[1]);
    }
    out.append ("},\"params\":[");
    for (ParamID i = 0; i < TEVLO_PARAM_COUNT; ++i)
    {
        const tevlo_param_desc& row = TEVLO_PARAMS[i];
        const double n = getParamNormalized (i);
        if (i > 0)
            out.push_back (',');
        out.push_back ('{');
        appendParamMembers (out, row, plainOfNormalized (row, n), n);
        out.push_back ('}');
    }
    out.append ("],\"factoryPresets\":[");
    for (const tevlo_factory_preset& preset : TEVLO_FACTORY_PRESETS)
    {
        // An incomplete row is left out, so a preset's position in the page's list need not be its
        // row in the table.
        if (!preset.id || !preset.name || !preset.values)
            continue;
        // The last character decides the comma, not an index: skipped rows may leave the array
        // still empty at a later preset.
        if (out.back () != '[')
            out.push_back (',');
        out.append ("{\"id\":");
        jsonAppendQuoted (out, preset.id);
        out.append (",\"name\":");
        jsonAppendQuoted (out, preset.name);
        out.append (",\"values\":{");
        for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
        {
            if (i > 0)
                out.push_back (',');
            jsonAppendKey (out, TEVLO_PARAMS[i].path);
            // Preset values are stored normalized and sent plain: 0.33 in a row from 0 to 10 with
            // step 0.5 becomes 3.3, then 0.5 * floor(7.1) = 3.5.
            jsonAppendNumber (out, plainOfNormalized (TEVLO_PARAMS[i], preset.values[i]));
        }
        out.append ("}}");
    }
    out.push_back (']');
    if (ccMapValid_)
    {
        out.append (",\"ccMap\":");
        writeCcMapJson (out, ccMap_);
    }
    if (!lastRuntimeReport_.empty ())
    {
        out.append (",\"runtimeHealth\":");
        // Appended raw, so the report must already be one complete JSON value; anything else would
        // make the whole hello unreadable.
        out.append (lastRuntimeReport_);
    }
    // The dirty flag is worked out on demand and not kept current by edits, so it must be
    // refreshed before the blocks below are written.
    refreshPresetState ();
    appendDiagnosticHelloBlocks (out, DiagnosticTarget::vst3, hostFacts_, presetFacts_);
    out.push_back ('}');
    deliver (out);
    helloSent_ = true;
}

// Sends the newest log entry to a subscribed page. Without a sink or subscription the event still
// stays in the log, from where replayLifecycle can send it later. The count test also keeps count
// - 1 from wrapping at zero.
void TevloController::publishLastLifecycle ()
{
    if (!bridgeSink_ || (feedMask_ & kDiagFeedLifecycle) == 0 || lifecycleLog_.count == 0)
        return;
    std::string out;
    if (writeDiagnosticLifecycleJson (out, &lifecycleLog_.at (lifecycleLog_.count - 1), 1, 0))
        deliver (out);
}

void TevloController::replayLifecycle ()
{
    if (!bridgeSink_ || (feedMask_ & kDiagFeedLifecycle) == 0)
        return;
    std::string out;
    if (writeDiagnosticLifecycleReplayJson (out, lifecycleLog_))
        deliver (out);
}

void TevloController::onEditorOpened ()
{
    emitLifecycle (DiagnosticLifecycleKind::editorOpened, -1);
}

void TevloController::onEditorClosed ()
{
    // Published while the subscription still holds, so a subscribed page
    // sees its own closing.
    emitLifecycle (DiagnosticLifecycleKind::editorClosed, -1);
    // The next page starts without feeds and has to subscribe for itself.
    feedMask_ = 0;
    feedRate_ = 0.0;
    helloSent_ = false;
}

void TevloController::onEditorError (const char* reason)
{
    // Recorded and published in two steps, because emitLifecycle would send the event before its
    // reason was attached.
    DiagnosticLifecycleEvent& event = recordLifecycle (DiagnosticLifecycleKind::editorError, -1);
    event.addString ("reason", reason ? reason : "unknown");
    publishLastLifecycle ();
}

// Replaces the former subscription rather than adding to it, and caps the rate, so 60 Hz becomes
// 30. The mask has to be set first, since replayLifecycle and the transport test below read it.
void TevloController::handleSubscribe (const BridgeMessage& message)
{
    feedMask_ = message.feeds;
    feedRate_ = message.hz > 30.0 ? 30.0 : message.hz;
    replayLifecycle ();
    // The cached transport goes out at once, so the page has something to show before the new poll
    // is answered.
    if (lastTransportValid_ && bridgeSink_ && (feedMask_ & kDiagFeedTransport) != 0)
    {
        std::string out;
        writeDiagnosticTransportJson (out, lastTransport_);
        deliver (out);
        lastTransportSentMs_ = lifecycleLog_.nowMs ();
    }
    pollResetPending_ = true;
    // Cleared only after the cached copy was sent above; done earlier, the test there would fail
    // and the page would not get it.
    lastTransportValid_ = false;
    sendTransportPoll ();
}

void TevloController::loadFactoryPresetById (const std::string& id)
{
    for (std::uint32_t row = 0; row < TEVLO_FACTORY_PRESET_COUNT; ++row)
    {
        if (id != TEVLO_FACTORY_PRESETS[row].id)
            continue;
        const double value = static_cast<double> (row) / 6.0;
        beginEdit (kProgramChangeParamId);
        // This call already loads the preset: setParamNormalized sees the program-change id and
        // runs applyFactoryPreset. The preset's own parameter edits are therefore nested inside
        // the program parameter's gesture.
        setParamNormalized (kProgramChangeParamId, value);
        performEdit (kProgramChangeParamId, value);
        endEdit (kProgramChangeParamId);
        return;
    }
}

void TevloController::handleSetParam (const BridgeMessage& message)
{
    const std::int32_t id = tevlo_param_index_for_path (message.path);
    if (id < 0)
        return;
    const ParamID tag = static_cast<ParamID> (id);
    const double n = tevlo_param_normalize (TEVLO_PARAMS[tag], message.value);
    // Noted before setParamNormalized, which compares id and exact value, clears the note and
    // skips the echo. Set afterwards, the page would be sent its own edit back while the user is
    // still dragging. One note covers one match.
    pendingEditId_ = id;
    pendingEditValue_ = n;
    setParamNormalized (tag, n);
    // No gesture is opened here; the page brackets its drags with tevlo.beginEdit and
    // tevlo.endEdit.
    performEdit (tag, n);
}

void TevloController::currentPlainValues (double plain[TEVLO_PARAM_COUNT])
{
    for (ParamID i = 0; i < TEVLO_PARAM_COUNT; ++i)
        plain[i] = plainOfNormalized (TEVLO_PARAMS[i], getParamNormalized (i));
}

// Replies with the current state as a JSON object embedded in the message. The lifecycle event
// goes out before the reply, and its stateBytes counts the document without the wrapper around it.
void TevloController::handleGetState ()
{
    double plain[TEVLO_PARAM_COUNT];
    currentPlainValues (plain);
    const std::string document =
        writeStateJson (plain, -1, ccMapValid_ ? &ccMap_ : nullptr, SAMPLER_ASSET_NONE, 0, nullptr,
                        &bankControl_.pads (), nullptr);
    presetFacts_.lastStateBytes = static_cast<std::int64_t> (document.size ());

    DiagnosticLifecycleEvent& event = recordLifecycle (DiagnosticLifecycleKind::stateSaved, -1);
    event.addNumber ("stateBytes", static_cast<double> (document.size ()));
    event.addString ("source", "ui");
    publishLastLifecycle ();

    std::string out = "{\"type\":\"tevlo.state\",\"state\":";
    out.append (document);
    out.push_back ('}');
    deliver (out);
}

// Applies a state sent by the page. As the host is not the source, it must learn the new values
// through performEdit, whereas doSetComponentState only updates the controller's copy.
void TevloController::handleEditorState (const BridgeMessage& message, std::size_t length)
{
    const StateChunk& state = message.state;
    for (ParamID i = 0; i < TEVLO_PARAM_COUNT; ++i)
    {
        // A missing or non-finite value leaves the parameter as it is; it is not reset to a
        // default.
        if (!state.present[i] || !std::isfinite (state.params[i]))
            continue;
        const double n = tevlo_param_normalize (TEVLO_PARAMS[i], state.params[i]);
        beginEdit (i);
        setParamNormalized (i, n);
        performEdit (i, n);
        endEdit (i);
    }
    if (state.hasCcMap)
        adoptCcMap (state.ccMap, true);
    // A state without pads clears the overrides, while one without a CC map keeps the present map.
    const SamplerPadOverrides pads = state.hasPads ? state.pads : SamplerPadOverrides ();
    // The controller's copy follows only when the bridge took the overrides, so the bank state
    // sent next does not show refused ones.
    if (bankBridge_.applyPadOverrides (pads))
        bankControl_.adoptRestoredPadOverrides (pads);
    bankControl_.sendBankState ("restore");

    DiagnosticLifecycleEvent& event = recordLifecycle (DiagnosticLifecycleKind::stateRestored, -1);
    // Here the size is that of the whole bridge message, not of the state inside it.
    event.addNumber ("stateBytes", static_cast<double> (length));
    event.addString ("source", "ui");
    publishLastLifecycle ();
}

// Dispatches one message from the page. The first branch that matches ends the call, so the order
// of the tests is part of the behaviour; types that match nothing are ignored.
void TevloController::handleBridgeMessage (const char* json, std::size_t length)
{
    BridgeMessage message;
    if (!json || !parseBridgeMessage (json, length, message))
    {
        std::fprintf (stderr, "tevlo-plugin-shell: malformed bridge message (%zu bytes)\n", length);
        return;
    }
    const std::string& type = message.type;
    if (type == "tevlo.ready")
    {
        sendHello ();
        return;
    }
    if (message.diagCommand == kDiagCommandStimulus)
        return;
    if (message.diagCommand == kDiagCommandUnsubscribe)
    {
        feedMask_ = 0;
        feedRate_ = 0.0;
        return;
    }
    if (message.diagCommand == kDiagCommandSubscribe)
    {
        handleSubscribe (message);
        return;
    }
    if (type == "tevlo.loadFactoryPreset" && !message.id.empty ())
    {
        loadFactoryPresetById (message.id);
        return;
    }
    // Asked before the parameter and state branches: a message it claims does not reach them.
    if (bankControl_.handleMessage (message))
        return;
    if (type == "tevlo.setParam" && message.hasValue)
    {
        handleSetParam (message);
        return;
    }
    if (type == "tevlo.beginEdit" || type == "tevlo.endEdit")
    {
        // An unknown path is dropped for begin and end alike, so it cannot leave a gesture half
        // open.
        const std::int32_t id = tevlo_param_index_for_path (message.path);
        if (id < 0)
            return;
        if (type == "tevlo.beginEdit")
            beginEdit (static_cast<ParamID> (id));
        else
            endEdit (static_cast<ParamID> (id));
        return;
    }
    if (type == "tevlo.getState")
    {
        handleGetState ();
        return;
    }
    if (type == "tevlo.setCcMap" && message.hasMap)
    {
        adoptCcMap (message.map, true);
        return;
    }
    if (type == "tevlo.setState" && message.hasState)
    {
        handleEditorState (message, length);
        return;
    }
    // Notes are logged here and go no further.
    if (type == "tevlo.noteOn" || type == "tevlo.noteOff")
        std::fprintf (stderr, "tevlo-plugin-shell: bridge %s note=%d\n", type.c_str (),
                      toInt32 (message.note));
}

} // namespace tevlo
