// One plug-in instance set up the way a DAW sets it up: the component made
// from the factory and initialised with the host context, its processor, and
// its controller (the component itself for a single-component plug-in, else
// the class the component names or the factory's only controller class),
// initialised, connected to the component through IConnectionPoint, given the
// component handler and the component's state.
#pragma once

#include "tools/vst3_hosting/connection_proxy.h"
#include "tools/vst3_hosting/host_context.h"
#include "tools/vst3_hosting/module.h"

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevlo::hosting
{

enum class ConnectionMode
{
    direct, // the halves connect to each other, as most hosts do
    proxy,  // each half connects to a host proxy that forwards its messages
    none,   // left unconnected
};

struct BusSummary
{
    Steinberg::Vst::MediaType type = Steinberg::Vst::kAudio;
    Steinberg::Vst::BusDirection direction = Steinberg::Vst::kInput;
    Steinberg::int32 index = 0;
    Steinberg::Vst::BusInfo info{};
    std::string name;
};

struct ParameterSummary
{
    Steinberg::Vst::ParameterInfo info{};
    std::string title;
    std::string shortTitle;
    std::string units;

    bool automatable () const
    {
        return (info.flags & Steinberg::Vst::ParameterInfo::kCanAutomate) != 0 &&
               (info.flags & Steinberg::Vst::ParameterInfo::kIsReadOnly) == 0;
    }
    bool writable () const { return (info.flags & Steinberg::Vst::ParameterInfo::kIsReadOnly) == 0; }
    bool programChange () const
    {
        return (info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) != 0;
    }
};

struct ProgramListSummary
{
    Steinberg::Vst::ProgramListInfo info{};
    std::string name;
    std::vector<std::string> programs;
};

struct UnitSummary
{
    Steinberg::Vst::UnitInfo info{};
    std::string name;
};

// The audio effect class to instantiate: the one whose name or cid hex matches
// selector, or the first audio effect class when selector is empty.
const ClassEntry* findEffectClass (const std::vector<ClassEntry>& classes, std::string_view selector);

class PluginInstance
{
  public:
    struct Options
    {
        ConnectionMode connection = ConnectionMode::direct;
        // Hand the component's state to the controller once both are up.
        bool syncController = true;
    };

    static std::unique_ptr<PluginInstance> create (Module& module, const ClassEntry& effect,
                                                   HostContext& host, const Options& options,
                                                   std::string& error);
    ~PluginInstance ();

    PluginInstance (const PluginInstance&) = delete;
    PluginInstance& operator= (const PluginInstance&) = delete;

    Steinberg::Vst::IComponent* component () const { return component_; }
    Steinberg::Vst::IAudioProcessor* processor () const { return processor_; }
    Steinberg::Vst::IEditController* controller () const { return controller_; }
    Steinberg::Vst::IUnitInfo* unitInfo () const { return unitInfo_; }
    ComponentHandler& handler () const { return *handler_; }
    bool singleComponent () const { return single_; }
    bool connected () const { return connected_; }
    // What went wrong on the way without stopping the set-up.
    const std::vector<std::string>& warnings () const { return warnings_; }
    // Messages the proxies passed, both directions (proxy mode only).
    Steinberg::int32 messagesPassed () const;

    // Undoes the connection; false (with the reason) when a half refused.
    bool disconnect (std::string& error);

    std::vector<BusSummary> buses (Steinberg::Vst::MediaType type,
                                   Steinberg::Vst::BusDirection direction) const;
    std::vector<ParameterSummary> parameters () const;
    // By id when the text is a number naming one, else by title, then short title
    // (exact first, then ignoring case).
    std::optional<ParameterSummary> findParameter (std::string_view idOrTitle) const;
    std::vector<UnitSummary> units () const;
    std::vector<ProgramListSummary> programLists () const;

    bool componentState (std::vector<std::uint8_t>& out, std::string& error) const;
    bool controllerState (std::vector<std::uint8_t>& out, std::string& error) const;
    // component->setState, then the controller's setComponentState.
    bool restoreComponentState (const std::vector<std::uint8_t>& bytes, std::string& error);
    bool restoreControllerState (const std::vector<std::uint8_t>& bytes, std::string& error);
    // The component's current state handed to the controller (nothing to do
    // when the component has no state or an empty one).
    bool syncController (std::string& error);

  private:
    PluginInstance () = default;
    bool connect (ConnectionMode mode, std::string& error);

    HostContext* host_ = nullptr;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component_;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor_;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller_;
    Steinberg::IPtr<Steinberg::Vst::IUnitInfo> unitInfo_;
    Steinberg::IPtr<ComponentHandler> handler_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentPoint_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> controllerPoint_;
    Steinberg::IPtr<ConnectionProxy> componentProxy_;
    Steinberg::IPtr<ConnectionProxy> controllerProxy_;
    bool single_ = false;
    bool componentInitialized_ = false;
    bool controllerInitialized_ = false;
    bool connected_ = false;
    std::vector<std::string> warnings_;
};

} // namespace tevlo::hosting
