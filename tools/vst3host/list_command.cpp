// `list`: what the module and each of its audio effects say about themselves.
#include "tools/vst3host/commands.h"

#include "tools/vst3_hosting/plugin_instance.h"
#include "tools/vst3_hosting/text.h"

#include "pluginterfaces/vst/vstspeaker.h"

#include <cinttypes>
#include <cstdio>

namespace tevlo::hosting
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// Loads the named module in runList, prints its path, factory data and class entries, then creates
// an instance of each selected audio effect class and prints what that instance reports. The
// helpers take a live PluginInstance and only print, so the order of the listing is the order of
// the calls in runList. Parameters and units are asked of the edit controller, so an effect
// without one is listed with its latency, tail and buses alone. The listing goes to stdout, while
// argument and load errors go to stderr.
const char* busTypeName (BusType type)
{
    // BusType is a plain integer in the SDK, so a plug-in can report a value outside the two named
    // ones.
    return type == kMain ? "main" : type == kAux ? "aux" : "other";
}

// Tests the bit of each table entry and joins the names with commas in table order, so
// kCanAutomate with kIsBypass gives "automate,bypass". A bit that is not in the table adds nothing
// here, but listParameters prints the raw hex value beside the names.
std::string parameterFlags (int32 flags)
{
    static const struct
    {
        int32 bit;
        const char* name;
    } names[] = {
        {ParameterInfo::kCanAutomate, "automate"}, {ParameterInfo::kIsReadOnly, "read-only"},
        {ParameterInfo::kIsWrapAround, "wrap"},    {ParameterInfo::kIsList, "list"},
        {ParameterInfo::kIsHidden, "hidden"},      {ParameterInfo::kIsProgramChange, "program-change"},
        {ParameterInfo::kIsBypass, "bypass"},
    };
    std::string out;
    for (const auto& n : names)
    {
        if (flags & n.bit)
        {
            if (!out.empty ())
                out += ',';
            out += n.name;
        }
    }
    return out.empty () ? "-" : out;
}

void listBuses (const PluginInstance& instance)
{
    for (MediaType type : {kAudio, kEvent})
    {
        for (BusDirection direction : {kInput, kOutput})
        {
            for (const BusSummary& bus : instance.buses (type, direction))
            {
                // The line is left open, because the arrangement may still follow on it.
                std::printf ("  bus %s %s %d \"%s\" channels %d type %s flags 0x%x%s",
                             type == kAudio ? "audio" : "event", direction == kInput ? "in" : "out",
                             bus.index, bus.name.c_str (), bus.info.channelCount,
                             busTypeName (bus.info.busType), bus.info.flags,
                             (bus.info.flags & BusInfo::kDefaultActive) ? " (default-active)" : "");
                SpeakerArrangement arrangement = 0;
                // Event buses have no speaker arrangement, so only audio buses are asked. If the
                // processor refuses, the line ends without that field.
                if (type == kAudio &&
                    instance.processor ()->getBusArrangement (direction, bus.index, arrangement) == kResultOk)
                    std::printf (" arrangement 0x%" PRIx64, static_cast<uint64_t> (arrangement));
                std::printf ("\n");
            }
        }
    }
}

// Needs an instance with a controller, since the pointer is used without a test; runList checks
// that before the call.
void listParameters (const PluginInstance& instance)
{
    IEditController* controller = instance.controller ();
    std::vector<ParameterSummary> parameters = instance.parameters ();
    std::printf ("  parameters: %zu\n", parameters.size ());
    for (const ParameterSummary& p : parameters)
    {
        // The default arrives normalised, and only the controller knows the parameter's own scale,
        // so it does the conversion to the plain value.
        ParamValue defaultPlain =
            controller->normalizedParamToPlain (p.info.id, p.info.defaultNormalizedValue);
        String128 text{};
        std::string display;
        // If the controller gives no text for the default, display stays empty and prints as "".
        if (controller->getParamStringByValue (p.info.id, p.info.defaultNormalizedValue, text) == kResultOk)
            display = toUtf8 (text);
        std::printf (
            "  parameter %u \"%s\" short \"%s\" units \"%s\" default %s (plain %s, \"%s\") steps %d flags "
            "0x%x (%s) unit %d\n",
            p.info.id, p.title.c_str (), p.shortTitle.c_str (), p.units.c_str (),
            formatNumber (p.info.defaultNormalizedValue).c_str (), formatNumber (defaultPlain).c_str (),
            display.c_str (), p.info.stepCount, p.info.flags, parameterFlags (p.info.flags).c_str (),
            p.info.unitId);
    }
}

void listUnits (const PluginInstance& instance)
{
    // IUnitInfo is an optional interface, so its absence is reported as a normal finding and does
    // not change the exit status.
    if (!instance.unitInfo ())
    {
        std::printf ("  units: none (no IUnitInfo)\n");
        return;
    }
    for (const UnitSummary& unit : instance.units ())
        std::printf ("  unit %d \"%s\" parent %d program list %d\n", unit.info.id, unit.name.c_str (),
                     unit.info.parentUnitId, unit.info.programListId);
    for (const ProgramListSummary& list : instance.programLists ())
    {
        std::printf ("  program list %d \"%s\" programs %d\n", list.info.id, list.name.c_str (),
                     list.info.programCount);
        for (std::size_t i = 0; i < list.programs.size (); ++i)
            std::printf ("    program %zu \"%s\"\n", i, list.programs[i].c_str ());
    }
}

} // namespace

// Returns 2 for wrong arguments, 1 when the module does not load, no effect class matches or an
// effect cannot be created, and 0 otherwise.
int runList (const std::vector<std::string>& args)
{
    std::string bundle;
    std::string selector;
    for (std::size_t i = 0; i < args.size (); ++i)
    {
        if (args[i] == "--class" && i + 1 < args.size ())
            selector = args[++i];
        else if (bundle.empty ())
            bundle = args[i];
        else
        {
            std::fprintf (stderr, "list: unexpected argument \"%s\"\n", args[i].c_str ());
            return 2;
        }
    }
    if (bundle.empty ())
    {
        std::fprintf (stderr, "list: BUNDLE missing\n");
        return 2;
    }

    // The host context is declared before the module and the instances that receive it, so it is
    // destroyed after them.
    HostContext host;
    std::string error;
    std::unique_ptr<Module> module = Module::load (bundle, &host, error);
    if (!module)
    {
        std::fprintf (stderr, "list: %s\n", error.c_str ());
        return 1;
    }
    std::printf ("module %s\n", module->path ().c_str ());
    PFactoryInfo factory{};
    if (module->factoryInfo (factory))
        std::printf ("factory vendor \"%s\" url \"%s\" email \"%s\" flags 0x%x\n",
                     fieldText (factory.vendor).c_str (), fieldText (factory.url).c_str (),
                     fieldText (factory.email).c_str (), factory.flags);
    else
        std::printf ("factory info unavailable\n");

    std::vector<ClassEntry> classes = module->classes ();
    // This loop covers the classes of every category and ignores --class; the selector only
    // narrows the effects instantiated further down.
    for (std::size_t i = 0; i < classes.size (); ++i)
    {
        const ClassEntry& c = classes[i];
        std::printf (
            "class %zu cid %s category \"%s\" name \"%s\" subcategories \"%s\" vendor \"%s\" version \"%s\" "
            "sdk \"%s\" cardinality %d flags 0x%x\n",
            i, uidToHex (c.tuid ()).c_str (), c.category.c_str (), c.name.c_str (), c.subCategories.c_str (),
            c.vendor.c_str (), c.version.c_str (), c.sdkVersion.c_str (), c.cardinality, c.classFlags);
    }

    int status = 0;
    bool any = false;
    for (const ClassEntry& c : classes)
    {
        if (c.category != kVstAudioEffectClass)
            continue;
        // The comparison is by address, so classes must stay unchanged during the loop. If several
        // entries match the selector, only the one findEffectClass picks is listed.
        if (!selector.empty () && findEffectClass (classes, selector) != &c)
            continue;
        any = true;
        std::unique_ptr<PluginInstance> instance = PluginInstance::create (*module, c, host, {}, error);
        if (!instance)
        {
            // A failed effect is noted in the listing itself and the loop goes on, so the others
            // are still shown while status remembers the failure.
            std::printf ("effect \"%s\": %s\n", c.name.c_str (), error.c_str ());
            status = 1;
            continue;
        }
        // The single-component case is tested first, so "(no controller)" is left for an instance
        // that is neither.
        std::printf ("effect \"%s\" cid %s%s\n", c.name.c_str (), uidToHex (c.tuid ()).c_str (),
                     instance->singleComponent () ? " (single component)"
                     : instance->controller ()    ? ""
                                                  : " (no controller)");
        for (const std::string& warning : instance->warnings ())
            std::printf ("  warning: %s\n", warning.c_str ());
        std::printf ("  latency %u tail %u\n", instance->processor ()->getLatencySamples (),
                     instance->processor ()->getTailSamples ());
        listBuses (*instance);
        if (instance->controller ())
        {
            listParameters (*instance);
            listUnits (*instance);
        }
    }
    if (!any)
    {
        std::fprintf (stderr, "list: no audio effect class%s\n", selector.empty () ? "" : " matches --class");
        return 1;
    }
    return status;
}

} // namespace tevlo::hosting
