/*
 * Stores a block's events in a vector that is never grown past its first reservation, with an
 * index check on reading.
 */
#include "tools/vst3_hosting/event_list.h"

namespace tevlo::hosting
{

using namespace Steinberg;

EventList::EventList (int32 capacity)
{
    events_.reserve (capacity > 0 ? static_cast<std::size_t> (capacity) : 1);
}

int32 PLUGIN_API EventList::getEventCount ()
{
    return static_cast<int32> (events_.size ());
}

tresult PLUGIN_API EventList::getEvent (int32 index, Vst::Event& e)
{
    if (index < 0 || index >= getEventCount ())
        return kInvalidArgument;
    e = events_[static_cast<std::size_t> (index)];
    return kResultOk;
}

tresult PLUGIN_API EventList::addEvent (Vst::Event& e)
{
    // A push below capacity never reallocates. The vector may reserve more than asked, and that
    // larger figure is then the limit.
    if (events_.size () == events_.capacity ())
        return kOutOfMemory;
    events_.push_back (e);
    return kResultOk;
}

} // namespace tevlo::hosting
