/*
 * Forwards plug-in messages between two connection points while counting what it lets through and
 * what it turns away. Calling connect registers the proxy with its source, which from then on
 * sends to notify, and notify hands on to the destination.
 */
#include "tools/vst3_hosting/connection_proxy.h"

namespace tevlo::hosting
{

using namespace Steinberg;

ConnectionProxy::ConnectionProxy (Vst::IConnectionPoint* source) : source_ (source) {}

ConnectionProxy::~ConnectionProxy ()
{
    // Reached only when the source kept no reference to this proxy.
    if (destination_)
    {
        source_->disconnect (this);
        destination_ = nullptr;
    }
}

tresult PLUGIN_API ConnectionProxy::connect (Vst::IConnectionPoint* destination)
{
    if (destination == nullptr)
        return kInvalidArgument;
    if (destination_)
        return kResultFalse;
    destination_ = destination;
    // The destination is already set here, so a message the source sends from inside its own
    // connect is forwarded.
    tresult result = source_->connect (this);
    if (result != kResultOk)
        destination_ = nullptr;
    return result;
}

tresult PLUGIN_API ConnectionProxy::disconnect (Vst::IConnectionPoint* destination)
{
    if (destination == nullptr || destination != destination_)
        return kInvalidArgument;
    // Keep this proxy alive while the source lets go of it.
    IPtr<ConnectionProxy> self (this);
    source_->disconnect (this);
    destination_ = nullptr;
    return kResultOk;
}

tresult PLUGIN_API ConnectionProxy::notify (Vst::IMessage* message)
{
    // thread_ is the thread that constructed the proxy, whichever thread calls connect later.
    if (!destination_ || std::this_thread::get_id () != thread_)
    {
        ++refused_;
        return kResultFalse;
    }
    ++passed_;
    return destination_->notify (message);
}

} // namespace tevlo::hosting
