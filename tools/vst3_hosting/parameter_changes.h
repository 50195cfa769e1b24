// The host's side of a block's parameter changes. Storage is reserved up front
// so filling and clearing them inside the render loop never allocates: a queue
// refuses points beyond its capacity and the list refuses queues beyond its own.
#pragma once

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <vector>

namespace tevlo::hosting
{

class ParamValueQueue : public Steinberg::FObject, public Steinberg::Vst::IParamValueQueue
{
  public:
    explicit ParamValueQueue (Steinberg::int32 capacity = 64);

    void reset (Steinberg::Vst::ParamID id);
    bool full () const { return points_.size () == points_.capacity (); }

    Steinberg::Vst::ParamID PLUGIN_API getParameterId () override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount () override;
    Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                            Steinberg::Vst::ParamValue& value) override;
    // Points stay ordered by offset; a second point at an offset already
    // present replaces that point's value.
    Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                            Steinberg::int32& index) override;

    OBJ_METHODS (ParamValueQueue, Steinberg::FObject)
    REFCOUNT_METHODS (Steinberg::FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE (Steinberg::Vst::IParamValueQueue)
    END_DEFINE_INTERFACES (Steinberg::FObject)

  private:
    struct Point
    {
        Steinberg::int32 offset;
        Steinberg::Vst::ParamValue value;
    };
    Steinberg::Vst::ParamID id_ = 0;
    std::vector<Point> points_;
};

class ParameterChanges : public Steinberg::FObject, public Steinberg::Vst::IParameterChanges
{
  public:
    explicit ParameterChanges (Steinberg::int32 maxParameters = 64, Steinberg::int32 pointsPerParameter = 64);
    ~ParameterChanges () override;

    void clear () { used_ = 0; }

    // Host-side convenience: the queue for id (made when missing), then a point in it.
    bool add (Steinberg::Vst::ParamID id, Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value);
    // The value of the last point for id, if any queue holds one.
    bool lastValue (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue& value);

    Steinberg::int32 PLUGIN_API getParameterCount () override { return used_; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id,
                                                                   Steinberg::int32& index) override;

    OBJ_METHODS (ParameterChanges, Steinberg::FObject)
    REFCOUNT_METHODS (Steinberg::FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE (Steinberg::Vst::IParameterChanges)
    END_DEFINE_INTERFACES (Steinberg::FObject)

  private:
    std::vector<ParamValueQueue*> queues_;
    Steinberg::int32 used_ = 0;
};

} // namespace tevlo::hosting
