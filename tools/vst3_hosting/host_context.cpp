/*
 * Answers the plug-in's name query and collects parameter edits and restart flags until the host
 * asks for them.
 */
#include "tools/vst3_hosting/host_context.h"

#include "tools/vst3_hosting/text.h"

namespace tevlo::hosting
{

using namespace Steinberg;

tresult PLUGIN_API HostContext::getName (Vst::String128 name)
{
    toUtf16 ("tevlo-vst3host", name, 128);
    return kResultOk;
}

std::vector<ComponentHandler::Edit> ComponentHandler::takeEdits ()
{
    std::vector<Edit> out;
    // The swap empties edits_, so each edit is handed out once.
    out.swap (edits_);
    return out;
}

tresult PLUGIN_API ComponentHandler::beginEdit (Vst::ParamID)
{
    ++openEdits_;
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::performEdit (Vst::ParamID id, Vst::ParamValue value)
{
    edits_.push_back ({id, value});
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::endEdit (Vst::ParamID)
{
    // An end without a begin leaves the count at zero.
    if (openEdits_ > 0)
        --openEdits_;
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::restartComponent (int32 flags)
{
    // Flags from several requests add up and are not cleared here.
    restartFlags_ |= flags;
    return kResultOk;
}

} // namespace tevlo::hosting
