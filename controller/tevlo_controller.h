// tevlo::TevloController: the plug-in's VST3 edit controller. It publishes the
// 31 parameters, the unit "Root" with the factory presets on its
// program-change parameter and the MIDI mapping of the CC map, keeps its own
// small state (CC map and pad overrides), takes the processor's messages and
// is the bridge host of the editor page. Everything runs on the host's main
// thread; nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bank_control.h"
#include "bridge_host.h"
#include "diagnostics/hello.h"
#include "diagnostics/host_facts.h"
#include "diagnostics/lifecycle_log.h"
#include "diagnostics/transport.h"
#include "formats/cc_map.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "processor/parameters.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace tevlo
{

// The program list of the factory presets, and its program-change parameter.
inline constexpr Steinberg::Vst::ProgramListID kFactoryProgramListId = 1057030145;
inline constexpr Steinberg::Vst::ParamID kProgramChangeParamId = 1057030145;

class TevloController : public Steinberg::Vst::EditControllerEx1,
                        public Steinberg::Vst::IMidiMapping,
                        public BridgeHost
{
  public:
    // The BankControlHost of this controller's BankControl.
    class BankBridge final : public BankControlHost
    {
      public:
        explicit BankBridge (TevloController* owner) : controller_ (owner) {}

        void sendBankJson (const std::string& json) override;
        void editParam (std::uint32_t index, double plain) override;
        double readParam (std::uint32_t index) const override;
        void requestRuntimeBank (const std::string& source, const std::string& bankDir,
                                 const std::string& sha256, const std::string& instrument) override;
        bool applyPadOverrides (const SamplerPadOverrides& pads) override;
        bool pickFolder (std::string& path, std::string& error) override;
        void notePresetSelected (const std::string& id, const std::string& name) override;

      private:
        TevloController* controller_;
    };

    TevloController ();
    ~TevloController () override;

    // The factory's create function: the controller's IEditController, or
    // null when it cannot be made.
    static Steinberg::FUnknown* createInstance (void* context);

    // IPluginBase, IConnectionPoint
    Steinberg::tresult PLUGIN_API initialize (Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate () override;
    Steinberg::tresult PLUGIN_API notify (Steinberg::Vst::IMessage* message) override;

    // IEditController
    Steinberg::tresult PLUGIN_API setComponentState (Steinberg::IBStream* stream) override;
    Steinberg::tresult PLUGIN_API setState (Steinberg::IBStream* stream) override;
    Steinberg::tresult PLUGIN_API getState (Steinberg::IBStream* stream) override;
    Steinberg::tresult PLUGIN_API setParamNormalized (Steinberg::Vst::ParamID id,
                                                      Steinberg::Vst::ParamValue value) override;
    Steinberg::IPlugView* PLUGIN_API createView (Steinberg::FIDString name) override;
    Steinberg::tresult PLUGIN_API getParameterInfo (Steinberg::int32 paramIndex,
                                                    Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue (Steinberg::Vst::ParamID id,
                                                         Steinberg::Vst::ParamValue valueNormalized,
                                                         Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API
    getParamValueByString (Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                           Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API
    normalizedParamToPlain (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API
    plainParamToNormalized (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue plainValue) override;

    // IUnitInfo
    Steinberg::tresult PLUGIN_API getUnitInfo (Steinberg::int32 unitIndex,
                                               Steinberg::Vst::UnitInfo& info) override;
    Steinberg::tresult PLUGIN_API getProgramName (Steinberg::Vst::ProgramListID listId,
                                                  Steinberg::int32 programIndex,
                                                  Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API getProgramInfo (Steinberg::Vst::ProgramListID listId,
                                                  Steinberg::int32 programIndex,
                                                  Steinberg::Vst::CString attributeId,
                                                  Steinberg::Vst::String128 attributeValue) override;
    Steinberg::tresult PLUGIN_API hasProgramPitchNames (Steinberg::Vst::ProgramListID listId,
                                                        Steinberg::int32 programIndex) override;
    Steinberg::tresult PLUGIN_API getProgramPitchName (Steinberg::Vst::ProgramListID listId,
                                                       Steinberg::int32 programIndex,
                                                       Steinberg::int16 midiPitch,
                                                       Steinberg::Vst::String128 name) override;

    // IMidiMapping
    Steinberg::tresult PLUGIN_API getMidiControllerAssignment (Steinberg::int32 busIndex,
                                                               Steinberg::int16 channel,
                                                               Steinberg::Vst::CtrlNumber controllerNumber,
                                                               Steinberg::Vst::ParamID& id) override;

    // BridgeHost
    void handleBridgeMessage (const char* json, std::size_t length) override;
    void setBridgeSink (BridgeSink sink) override;
    void onEditorOpened () override;
    void onEditorClosed () override;
    void onEditorError (const char* reason) override;

    // Host identity from the host application's name.
    void captureHostIdentity (Steinberg::FUnknown* context);

    void adoptCcMap (const CcMap& map, bool notifyUi);
    void sendCcMapToProcessor ();

    void applyFactoryPreset (std::uint32_t row);
    bool presetDirty ();
    void refreshPresetState ();

    DiagnosticLifecycleEvent& recordLifecycle (DiagnosticLifecycleKind kind, std::int64_t atFrame);
    void emitLifecycle (DiagnosticLifecycleKind kind, std::int64_t atFrame);
    void publishLastLifecycle ();
    void replayLifecycle ();

    void sendPresetLoadedToProcessor (const std::string& id);
    void sendBankState (const char* reason, const char* errorCode, const char* requestedId);

    void adoptTransportFact (const TransportFact& fact);
    void adoptHostFacts (const HostFacts& facts);
    void adoptSignalMessage (const char* data, std::size_t length);

    void sendToUi (const std::string& text);
    void sendHello ();
    void sendParamChanged (Steinberg::Vst::ParamID id, double normalized);

    // Cadence: polls of the processor's diagnostic feeds.
    void startCadenceClock ();
    // A run loop the host hands over later (an editor's plug frame).
    void adoptRunLoop (Steinberg::Linux::IRunLoop* runLoop);
    void stopCadenceClock ();
    void tickCadence ();
    // The parameter restart a program change left for the tick, once.
    void makePendingRestart ();
    void pollTransport ();
    void drainProcessorFeeds ();
    void sendResetCounters ();
    double cadenceIntervalSeconds () const;

    // Read-only views for the editor side and for tests.
    const HostFacts& currentHostFacts () const { return hostFacts_; }
    const PresetStateFacts& currentPresetFacts () const { return presetFacts_; }
    const DiagnosticLifecycleLog& lifecycle () const { return lifecycleLog_; }
    const CcMap& currentCcMap () const { return ccMap_; }
    bool hasCcMap () const { return ccMapValid_; }
    const BankControl& banks () const { return bankControl_; }
    bool helloWasSent () const { return helloSent_; }
    std::uint32_t subscribedFeeds () const { return feedMask_; }
    double subscribedFeedRate () const { return feedRate_; }
    bool cadenceClockRunning () const { return cadenceClock_ != nullptr; }
    bool transportResetPending () const { return pollResetPending_; }
    bool parameterRestartPending () const { return restartPending_; }

    OBJ_METHODS (TevloController, EditControllerEx1)
    // IMidiMapping and IUnitInfo here, every other interface from the base;
    // a null id or out pointer is refused.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    REFCOUNT_METHODS (EditControllerEx1)

  private:
    // The bodies of the host calls above; their callers keep exceptions
    // from reaching the host.
    Steinberg::tresult doInitialize (Steinberg::FUnknown* context);
    Steinberg::tresult doTerminate ();
    Steinberg::tresult doSetComponentState (Steinberg::IBStream* stream);
    Steinberg::tresult doSetState (Steinberg::IBStream* stream);
    Steinberg::tresult doGetState (Steinberg::IBStream* stream);
    Steinberg::tresult doSetParamNormalized (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value);
    Steinberg::IPlugView* doCreateView (Steinberg::FIDString name);
    Steinberg::tresult doGetMidiControllerAssignment (Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                      Steinberg::Vst::CtrlNumber controllerNumber,
                                                      Steinberg::Vst::ParamID& id);
    Steinberg::tresult receiveMessage (Steinberg::Vst::IMessage* message);

    // The transport poll of a tick; keeps the reset pending when no message
    // can be made.
    void sendTransportPoll ();
    // One message with an optional "json" payload. kOutOfMemory when no
    // message could be made; a message without an attribute list goes out
    // bare unless the payload is required.
    Steinberg::tresult sendToProcessor (const char* id, const std::string* payload, bool payloadRequired);
    // Copied before the call: a sink may replace itself while it runs.
    void deliver (const std::string& text);
    void handleSubscribe (const BridgeMessage& message);
    void handleEditorState (const BridgeMessage& message, std::size_t length);
    void handleGetState ();
    void handleSetParam (const BridgeMessage& message);
    void loadFactoryPresetById (const std::string& id);
    void currentPlainValues (double plain[TEVLO_PARAM_COUNT]);

    BankBridge bankBridge_;
    BankControl bankControl_;
    BridgeSink bridgeSink_;
    std::int32_t pendingEditId_ = -1;
    double pendingEditValue_ = -1.0;
    CcMap ccMap_;
    bool ccMapValid_ = false;
    std::string lastRuntimeReport_;
    HostFacts hostFacts_;
    bool helloSent_ = false;
    std::uint32_t hostChangedSeq_ = 0;
    PresetStateFacts presetFacts_;
    double factoryBaseline_[TEVLO_PARAM_COUNT] = {};
    bool factoryBaselineValid_ = false;
    std::uint32_t feedMask_ = 0;
    double feedRate_ = 0.0;
    DiagnosticLifecycleLog lifecycleLog_;
    TransportFact lastTransport_;
    bool lastTransportValid_ = false;
    double lastTransportSentMs_ = -1.0;
    bool pollResetPending_ = false;
    // A program change asked the host to re-read every value: made on the
    // next cadence tick, never inside the host's own call.
    bool restartPending_ = false;
    void* cadenceClock_ = nullptr;
    bool cadenceClockWanted_ = false;  // from initialize to terminate
    bool cadenceClockEverRan_ = false; // a run loop was had, then or later
    double previousTempo_ = 0.0;
    std::int32_t previousNumerator_ = 0;
    std::int32_t previousDenominator_ = 0;
};

} // namespace tevlo
