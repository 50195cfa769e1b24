/*
 * Holds one block's parameter changes as a pool of queues, one per changed parameter, each keeping
 * its points in time order. All queues are created in the constructor, and used_ marks how many at
 * the front belong to the current block. Adding a change finds or claims a queue by parameter id
 * and then places a point in it, while clearing only sets used_ back to zero.
 */
#include "tools/vst3_hosting/parameter_changes.h"

namespace tevlo::hosting
{

using namespace Steinberg;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParamValue;

ParamValueQueue::ParamValueQueue (int32 capacity)
{
    points_.reserve (capacity > 0 ? static_cast<std::size_t> (capacity) : 1);
}

void ParamValueQueue::reset (ParamID id)
{
    id_ = id;
    // clear keeps the vector's capacity, so the reservation survives reuse.
    points_.clear ();
}

int32 PLUGIN_API ParamValueQueue::getPointCount ()
{
    return static_cast<int32> (points_.size ());
}

tresult PLUGIN_API ParamValueQueue::getPoint (int32 index, int32& sampleOffset, ParamValue& value)
{
    if (index < 0 || index >= getPointCount ())
        return kResultFalse;
    sampleOffset = points_[static_cast<std::size_t> (index)].offset;
    value = points_[static_cast<std::size_t> (index)].value;
    return kResultTrue;
}

tresult PLUGIN_API ParamValueQueue::addPoint (int32 sampleOffset, ParamValue value, int32& index)
{
    if (sampleOffset < 0)
        return kInvalidArgument;
    std::size_t at = points_.size ();
    // With points at 0 and 64, adding 32 stops at the second point and inserts at index 1, giving
    // 0, 32, 64. Adding 64 again only overwrites its value.
    for (std::size_t i = 0; i < points_.size (); ++i)
    {
        if (points_[i].offset == sampleOffset)
        {
            points_[i].value = value;
            index = static_cast<int32> (i);
            return kResultTrue;
        }
        if (points_[i].offset > sampleOffset)
        {
            at = i;
            break;
        }
    }
    // Checked after the search, so replacing a value still works in a full queue.
    if (full ())
        return kResultFalse;
    points_.insert (points_.begin () + static_cast<std::ptrdiff_t> (at), Point{sampleOffset, value});
    index = static_cast<int32> (at);
    return kResultTrue;
}

ParameterChanges::ParameterChanges (int32 maxParameters, int32 pointsPerParameter)
{
    int32 count = maxParameters > 0 ? maxParameters : 1;
    queues_.reserve (static_cast<std::size_t> (count));
    // Each new queue starts with one reference, which the list owns and gives up in its
    // destructor.
    for (int32 i = 0; i < count; ++i)
        queues_.push_back (new ParamValueQueue (pointsPerParameter));
}

ParameterChanges::~ParameterChanges ()
{
    for (ParamValueQueue* queue : queues_)
        queue->release ();
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
    if (index < 0 || index >= used_)
        return nullptr;
    // The pointer is lent without an added reference.
    return queues_[static_cast<std::size_t> (index)];
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const ParamID& id, int32& index)
{
    for (int32 i = 0; i < used_; ++i)
    {
        if (queues_[static_cast<std::size_t> (i)]->getParameterId () == id)
        {
            index = i;
            return queues_[static_cast<std::size_t> (i)];
        }
    }
    if (used_ == static_cast<int32> (queues_.size ()))
        return nullptr;
    ParamValueQueue* queue = queues_[static_cast<std::size_t> (used_)];
    // Clearing the list leaves old points in the queues, so a queue is emptied when it is claimed
    // again.
    queue->reset (id);
    index = used_++;
    return queue;
}

bool ParameterChanges::add (ParamID id, int32 sampleOffset, ParamValue value)
{
    int32 index = 0;
    Vst::IParamValueQueue* queue = addParameterData (id, index);
    return queue && queue->addPoint (sampleOffset, value, index) == kResultTrue;
}

bool ParameterChanges::lastValue (ParamID id, ParamValue& value)
{
    for (int32 i = 0; i < used_; ++i)
    {
        ParamValueQueue* queue = queues_[static_cast<std::size_t> (i)];
        int32 count = queue->getPointCount ();
        int32 offset = 0;
        // Offset order makes the last point the latest in the block. For an id with no points the
        // result is false and value stays untouched.
        if (queue->getParameterId () == id && count > 0)
            return queue->getPoint (count - 1, offset, value) == kResultTrue;
    }
    return false;
}

} // namespace tevlo::hosting
