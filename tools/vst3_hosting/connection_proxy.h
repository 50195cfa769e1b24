// A host-side stand-in for one half of a plug-in when the two halves are
// connected through the host rather than to each other: the component is
// connected to a proxy for the controller and the other way round, and each
// proxy hands messages on to the half it stands for. Messages are passed only on
// the thread that made the connection, since a host must not let the audio
// thread reach the controller. The source and its proxy hold each other
// until the host disconnects them, which it must do before releasing either.
#pragma once

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <thread>

namespace tevlo::hosting
{

class ConnectionProxy : public Steinberg::FObject, public Steinberg::Vst::IConnectionPoint
{
  public:
    // source: the half this proxy is handed to; it connects source to itself.
    explicit ConnectionProxy (Steinberg::Vst::IConnectionPoint* source);
    ~ConnectionProxy () override;

    // Connects source to this proxy, which then forwards to destination.
    Steinberg::tresult PLUGIN_API connect (Steinberg::Vst::IConnectionPoint* destination) override;
    Steinberg::tresult PLUGIN_API disconnect (Steinberg::Vst::IConnectionPoint* destination) override;
    Steinberg::tresult PLUGIN_API notify (Steinberg::Vst::IMessage* message) override;

    bool connected () const { return destination_ != nullptr; }
    Steinberg::int32 messagesPassed () const { return passed_; }
    Steinberg::int32 messagesRefused () const { return refused_; }

    OBJ_METHODS (ConnectionProxy, Steinberg::FObject)
    REFCOUNT_METHODS (Steinberg::FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE (Steinberg::Vst::IConnectionPoint)
    END_DEFINE_INTERFACES (Steinberg::FObject)

  private:
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> source_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> destination_;
    std::thread::id thread_ = std::this_thread::get_id ();
    Steinberg::int32 passed_ = 0;
    Steinberg::int32 refused_ = 0;
};

} // namespace tevlo::hosting
