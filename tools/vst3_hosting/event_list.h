// The host's event list for one block, with storage reserved up front so the
// render loop never allocates; events beyond the capacity are refused.
#pragma once

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstevents.h"

#include <vector>

namespace tevlo::hosting
{

class EventList : public Steinberg::FObject, public Steinberg::Vst::IEventList
{
  public:
    explicit EventList (Steinberg::int32 capacity = 512);

    void clear () { events_.clear (); }

    Steinberg::int32 PLUGIN_API getEventCount () override;
    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event& e) override;

    OBJ_METHODS (EventList, Steinberg::FObject)
    REFCOUNT_METHODS (Steinberg::FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE (Steinberg::Vst::IEventList)
    END_DEFINE_INTERFACES (Steinberg::FObject)

  private:
    std::vector<Steinberg::Vst::Event> events_;
};

} // namespace tevlo::hosting
