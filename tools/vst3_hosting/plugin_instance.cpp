/*
 * Builds a working plug-in from a factory class and takes it down again in a fixed order. Creation
 * makes and initializes the component, finds or creates its controller, connects the two, installs
 * the edit handler and copies the component's state to the controller. Flags record which steps
 * succeeded, so the destructor can undo a partly built instance as well as a complete one. The
 * remaining methods read buses, parameters, units and programs into plain summaries, or move state
 * through byte streams. When component and controller are one object, the steps that would treat
 * them as two are skipped.
 */
#include "tools/vst3_hosting/plugin_instance.h"

#include "tools/vst3_hosting/byte_stream.h"
#include "tools/vst3_hosting/text.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tevlo::hosting
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// Asks an object for interface T and gives null on a null object or a failed query. The query has
// already added a reference, so owned takes that one over; adding another here would keep the
// object alive for good.
template <typename T> IPtr<T> queryInterface (FUnknown* object)
{
    if (object == nullptr)
        return nullptr;
    void* obj = nullptr;
    if (object->queryInterface (T::iid, &obj) != kResultOk || obj == nullptr)
        return nullptr;
    return owned (static_cast<T*> (obj));
}

bool equalIgnoringCase (std::string_view a, std::string_view b)
{
    // The sizes are compared first, so std::equal cannot run past the end of b.
    return a.size () == b.size () && std::equal (
                                         a.begin (), a.end (), b.begin (),
                                         [] (char x, char y) {
                                             // tolower is undefined for negative values other than
                                             // EOF, which a plain char can hold for non-ASCII
                                             // text; hence the cast.
                                             return std::tolower (static_cast<unsigned char> (x)) ==
                                                    std::tolower (static_cast<unsigned char> (y));
                                         });
}

// An id of sixteen zero bytes counts as no controller named.
bool isZero (const TUID uid)
{
    return std::all_of (
        uid, uid + 16, [] (char c) { return c == 0; });
}

} // namespace

// Picks the first audio effect that fits the selector, and an empty selector fits the first one.
// Names must match exactly, while the hex form of the class id may be in either case. The result
// points into classes, so it is valid only as long as that vector is neither changed nor
// destroyed.
const ClassEntry* findEffectClass (const std::vector<ClassEntry>& classes, std::string_view selector)
{
    for (const ClassEntry& entry : classes)
    {
        if (entry.category != kVstAudioEffectClass)
            continue;
        if (selector.empty () || entry.name == selector ||
            equalIgnoringCase (uidToHex (entry.tuid ()), selector))
            return &entry;
    }
    return nullptr;
}

// On a failure it returns null with the reason in error, and dropping the half-built instance runs
// the destructor, which ends only what was begun. The module must stay loaded for as long as the
// instance lives, because the plug-in's code is in it. A plug-in without any controller is still a
// success.
std::unique_ptr<PluginInstance> PluginInstance::create (Module& module, const ClassEntry& effect,
                                                        HostContext& host, const Options& options,
                                                        std::string& error)
{
    std::unique_ptr<PluginInstance> instance (new PluginInstance);
    instance->host_ = &host;
    IPluginFactory* factory = module.factory ();

    void* obj = nullptr;
    tresult result = factory->createInstance (effect.tuid (), IComponent::iid, &obj);
    if (result != kResultOk || obj == nullptr)
    {
        error = "createInstance of the component failed (" + resultText (result) + ")";
        return nullptr;
    }
    instance->component_ = owned (static_cast<IComponent*> (obj));
    result = instance->component_->initialize (&host);
    if (result != kResultOk)
    {
        error = "component initialize failed (" + resultText (result) + ")";
        return nullptr;
    }
    // Set only after initialize succeeded, so a component that refused it is released without
    // terminate.
    instance->componentInitialized_ = true;

    instance->processor_ = queryInterface<IAudioProcessor> (instance->component_);
    if (!instance->processor_)
    {
        error = "component has no IAudioProcessor";
        return nullptr;
    }

    // A component that itself offers the controller interface is both halves in one. It has been
    // initialized already, so controllerInitialized_ stays false and it is neither initialized nor
    // terminated a second time.
    instance->controller_ = queryInterface<IEditController> (instance->component_);
    if (instance->controller_)
    {
        instance->single_ = true;
    }
    else
    {
        TUID controllerId{};
        bool named =
            instance->component_->getControllerClassId (controllerId) == kResultOk && !isZero (controllerId);
        if (!named)
        {
            // Without a named controller, the factory's only controller class is the one.
            std::vector<ClassEntry> classes = module.classes ();
            const ClassEntry* only = nullptr;
            int count = 0;
            for (const ClassEntry& entry : classes)
            {
                if (entry.category == kVstComponentControllerClass)
                {
                    only = &entry;
                    ++count;
                }
            }
            // With two or more controller classes there is no telling which belongs to this
            // effect, so none is created and controller_ stays null.
            if (count == 1)
            {
                std::memcpy (controllerId, only->tuid (), sizeof (TUID));
                named = true;
            }
        }
        if (named)
        {
            obj = nullptr;
            result = factory->createInstance (controllerId, IEditController::iid, &obj);
            if (result != kResultOk || obj == nullptr)
            {
                error = "createInstance of the controller " + uidToHex (controllerId) + " failed (" +
                        resultText (result) + ")";
                return nullptr;
            }
            instance->controller_ = owned (static_cast<IEditController*> (obj));
            result = instance->controller_->initialize (&host);
            if (result != kResultOk)
            {
                error = "controller initialize failed (" + resultText (result) + ")";
                return nullptr;
            }
            // This flag means a separate controller that needs its own terminate.
            instance->controllerInitialized_ = true;
        }
    }

    instance->handler_ = owned (new ComponentHandler);
    if (instance->controller_)
    {
        instance->unitInfo_ = queryInterface<IUnitInfo> (instance->controller_);
        // The halves are connected before the handler is set and the state handed over, so
        // messages they exchange during those steps can already get through.
        if (!instance->single_ && !instance->connect (options.connection, error))
            return nullptr;
        instance->controller_->setComponentHandler (instance->handler_);
        // The hand-over is advisory: a DAW carries on without it, and says so.
        std::string warning;
        if (options.syncController && !instance->syncController (warning))
            instance->warnings_.push_back (warning);
    }
    return instance;
}

// Links the two halves directly or through proxies. It also returns true, with connected_ left
// false, when no connection is wanted or either half lacks a connection point.
bool PluginInstance::connect (ConnectionMode mode, std::string& error)
{
    componentPoint_ = queryInterface<IConnectionPoint> (component_);
    controllerPoint_ = queryInterface<IConnectionPoint> (controller_);
    if (mode == ConnectionMode::none || !componentPoint_ || !controllerPoint_)
        return true;
    if (mode == ConnectionMode::direct)
    {
        // Both directions are tried even when the first fails, so the error can report both
        // results.
        tresult a = componentPoint_->connect (controllerPoint_);
        tresult b = controllerPoint_->connect (componentPoint_);
        // Set before the results are checked: if only one side connected, the destructor still has
        // to disconnect it.
        connected_ = true;
        if (a != kResultOk || b != kResultOk)
        {
            error = "connect failed (component " + resultText (a) + ", controller " + resultText (b) + ")";
            return false;
        }
        return true;
    }
    // Each proxy is named after its source. The component sends to componentProxy_, which forwards
    // to the controller, and controllerProxy_ carries the other direction. Both are constructed
    // here, so the thread running this call is the one whose messages they accept.
    componentProxy_ = owned (new ConnectionProxy (componentPoint_));
    controllerProxy_ = owned (new ConnectionProxy (controllerPoint_));
    tresult a = componentProxy_->connect (controllerPoint_);
    tresult b = controllerProxy_->connect (componentPoint_);
    connected_ = true;
    if (a != kResultOk || b != kResultOk)
    {
        error = "connect through proxies failed (component " + resultText (a) + ", controller " +
                resultText (b) + ")";
        return false;
    }
    return true;
}

bool PluginInstance::disconnect (std::string& error)
{
    if (!connected_)
        return true;
    // Cleared before the work, so a second call returns true at once, even after a failed first
    // one.
    connected_ = false;
    tresult a = kResultOk;
    tresult b = kResultOk;
    if (componentProxy_ || controllerProxy_)
    {
        // A proxy whose connect failed has no destination and is skipped, leaving its result at
        // kResultOk.
        if (componentProxy_ && componentProxy_->connected ())
            a = componentProxy_->disconnect (controllerPoint_);
        if (controllerProxy_ && controllerProxy_->connected ())
            b = controllerProxy_->disconnect (componentPoint_);
    }
    else
    {
        // Without proxies the link was direct, and each half is told to let go of the other.
        a = componentPoint_->disconnect (controllerPoint_);
        b = controllerPoint_->disconnect (componentPoint_);
    }
    if (a != kResultOk || b != kResultOk)
    {
        error = "disconnect failed (component " + resultText (a) + ", controller " + resultText (b) + ")";
        return false;
    }
    return true;
}

int32 PluginInstance::messagesPassed () const
{
    // Only proxies count messages, so a direct connection, or none, gives zero.
    int32 total = 0;
    if (componentProxy_)
        total += componentProxy_->messagesPassed ();
    if (controllerProxy_)
        total += controllerProxy_->messagesPassed ();
    return total;
}

// Takes the plug-in down in roughly the reverse of its creation. The link goes first, so neither
// half can message one that has been terminated. The controller then loses its handler and is
// terminated, and the component comes last. Pointers may be null here, because a failed create
// ends up in this destructor too.
PluginInstance::~PluginInstance ()
{
    std::string ignored;
    // There is no caller to report to, so the message is dropped.
    disconnect (ignored);
    if (controller_ && handler_)
        controller_->setComponentHandler (nullptr);
    // False for a combined plug-in, whose single object is terminated below as the component.
    if (controllerInitialized_)
        controller_->terminate ();
    // Every interface taken from a half goes before the half itself: some
    // plug-ins check that nothing else still holds their parts.
    componentProxy_ = nullptr;
    controllerProxy_ = nullptr;
    componentPoint_ = nullptr;
    controllerPoint_ = nullptr;
    unitInfo_ = nullptr;
    controller_ = nullptr;
    processor_ = nullptr;
    // By now the controller and processor interfaces are released, which matters when they belong
    // to the component object itself.
    if (componentInitialized_)
        component_->terminate ();
    component_ = nullptr;
}

std::vector<BusSummary> PluginInstance::buses (MediaType type, BusDirection direction) const
{
    std::vector<BusSummary> out;
    int32 count = component_->getBusCount (type, direction);
    for (int32 i = 0; i < count; ++i)
    {
        BusSummary bus;
        bus.type = type;
        bus.direction = direction;
        // The index is the plug-in's own, not the position in the result. If the middle one of
        // three buses gives no info, the result holds indices 0 and 2.
        bus.index = i;
        if (component_->getBusInfo (type, direction, i, bus.info) != kResultOk)
            continue;
        bus.name = toUtf8 (bus.info.name);
        out.push_back (std::move (bus));
    }
    return out;
}

std::vector<ParameterSummary> PluginInstance::parameters () const
{
    std::vector<ParameterSummary> out;
    if (!controller_)
        return out;
    // A parameter whose info cannot be read is left out, so the result may be shorter than this
    // count.
    int32 count = controller_->getParameterCount ();
    for (int32 i = 0; i < count; ++i)
    {
        ParameterSummary p;
        if (controller_->getParameterInfo (i, p.info) != kResultOk)
            continue;
        p.title = toUtf8 (p.info.title);
        p.shortTitle = toUtf8 (p.info.shortTitle);
        p.units = toUtf8 (p.info.units);
        out.push_back (std::move (p));
    }
    return out;
}

// Looks a parameter up from the strictest reading to the loosest: id, exact title, exact short
// title, then either title in any case. Each pass covers the whole list before the next starts, so
// an exact match late in the list beats a loose one early on. Among equal titles the first wins.
std::optional<ParameterSummary> PluginInstance::findParameter (std::string_view idOrTitle) const
{
    std::vector<ParameterSummary> all = parameters ();
    // A number that is no parameter's id falls through to the titles, so a parameter titled "2"
    // can still be found by name.
    if (auto id = parseInteger (idOrTitle))
    {
        // Ids are unsigned 32-bit values; widening them keeps those above 2147483647 positive in
        // the comparison.
        for (const ParameterSummary& p : all)
            if (static_cast<long long> (p.info.id) == *id)
                return p;
    }
    for (const ParameterSummary& p : all)
        if (p.title == idOrTitle)
            return p;
    for (const ParameterSummary& p : all)
        if (p.shortTitle == idOrTitle)
            return p;
    for (const ParameterSummary& p : all)
        if (equalIgnoringCase (p.title, idOrTitle) || equalIgnoringCase (p.shortTitle, idOrTitle))
            return p;
    return std::nullopt;
}

std::vector<UnitSummary> PluginInstance::units () const
{
    std::vector<UnitSummary> out;
    // Plug-ins without a controller, or whose controller has no unit interface, report no units.
    if (!unitInfo_)
        return out;
    int32 count = unitInfo_->getUnitCount ();
    for (int32 i = 0; i < count; ++i)
    {
        UnitSummary unit;
        if (unitInfo_->getUnitInfo (i, unit.info) != kResultOk)
            continue;
        unit.name = toUtf8 (unit.info.name);
        out.push_back (std::move (unit));
    }
    return out;
}

std::vector<ProgramListSummary> PluginInstance::programLists () const
{
    std::vector<ProgramListSummary> out;
    if (!unitInfo_)
        return out;
    int32 count = unitInfo_->getProgramListCount ();
    for (int32 i = 0; i < count; ++i)
    {
        ProgramListSummary list;
        if (unitInfo_->getProgramListInfo (i, list.info) != kResultOk)
            continue;
        list.name = toUtf8 (list.info.name);
        for (int32 k = 0; k < list.info.programCount; ++k)
        {
            String128 name{};
            // A program whose name cannot be read gets an empty entry, which keeps each position
            // in programs equal to the program's index.
            if (unitInfo_->getProgramName (list.info.id, k, name) == kResultOk)
                list.programs.push_back (toUtf8 (name));
            else
                list.programs.emplace_back ();
        }
        out.push_back (std::move (list));
    }
    return out;
}

// On failure out is left as it was; on success it is replaced as a whole.
bool PluginInstance::componentState (std::vector<std::uint8_t>& out, std::string& error) const
{
    IPtr<ByteStream> stream = owned (new ByteStream);
    tresult result = component_->getState (stream);
    if (result != kResultOk)
    {
        error = "component getState failed (" + resultText (result) + ")";
        return false;
    }
    out = stream->bytes ();
    return true;
}

bool PluginInstance::controllerState (std::vector<std::uint8_t>& out, std::string& error) const
{
    out.clear ();
    // A combined plug-in has no second state, as its one object has already answered through
    // componentState. The result is then empty and still a success, as it is without a controller.
    if (!controller_ || single_)
        return true;
    IPtr<ByteStream> stream = owned (new ByteStream);
    tresult result = controller_->getState (stream);
    // Controllers with nothing of their own to keep commonly answer kNotImplemented.
    if (result != kResultOk && result != kNotImplemented)
    {
        error = "controller getState failed (" + resultText (result) + ")";
        return false;
    }
    out = stream->bytes ();
    return true;
}

// Gives the saved bytes to the component and then to a separate controller, so both show the same
// values. If the controller refuses them the result is false, but the component keeps the state it
// has just taken.
bool PluginInstance::restoreComponentState (const std::vector<std::uint8_t>& bytes, std::string& error)
{
    // An empty state was saved by a component with nothing to keep; some refuse
    // to read one back, and hosts leave them at their defaults.
    if (bytes.empty ())
        return true;
    IPtr<ByteStream> stream = owned (new ByteStream (bytes));
    tresult result = component_->setState (stream);
    if (result != kResultOk)
    {
        error = "component setState failed (" + resultText (result) + ")";
        return false;
    }
    if (!controller_ || single_)
        return true;
    // The component's reading moved the stream position, and the controller needs the same bytes
    // from the start.
    stream->rewind ();
    result = controller_->setComponentState (stream);
    // A controller that does not follow the component's state may answer kNotImplemented, which is
    // no failure.
    if (result != kResultOk && result != kNotImplemented)
    {
        error = "controller setComponentState failed (" + resultText (result) + ")";
        return false;
    }
    return true;
}

bool PluginInstance::restoreControllerState (const std::vector<std::uint8_t>& bytes, std::string& error)
{
    // Empty bytes are what controllerState gives when there was nothing to save, so they are
    // skipped rather than handed to the controller.
    if (!controller_ || single_ || bytes.empty ())
        return true;
    IPtr<ByteStream> stream = owned (new ByteStream (bytes));
    tresult result = controller_->setState (stream);
    if (result != kResultOk && result != kNotImplemented)
    {
        error = "controller setState failed (" + resultText (result) + ")";
        return false;
    }
    return true;
}

// Brings a separate controller in line with the component's current state, so its parameters start
// from the processor's values. The state goes through a stream in memory and is not kept.
bool PluginInstance::syncController (std::string& error)
{
    if (!controller_ || single_)
        return true;
    IPtr<ByteStream> stream = owned (new ByteStream);
    // A component without state to give leaves the controller at its defaults.
    if (component_->getState (stream) != kResultOk || stream->bytes ().empty ())
        return true;
    // Writing left the position at the end, where the controller would find nothing to read.
    stream->rewind ();
    tresult result = controller_->setComponentState (stream);
    if (result != kResultOk && result != kNotImplemented)
    {
        error = "controller setComponentState failed (" + resultText (result) + ")";
        return false;
    }
    return true;
}

} // namespace tevlo::hosting
