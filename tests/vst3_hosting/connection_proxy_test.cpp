/*
 * Tests the proxy a host places between two connection points, using fakes that record their peer
 * and the message ids they receive. The proxy is built around the source, and connect names the
 * destination; messages the source sends to its peer then reach the destination by way of the
 * proxy. Tests that connect also disconnect, since the links are counted references. The last test
 * checks that a message sent from a second thread is refused and counted.
 */
#include "tools/vst3_hosting/connection_proxy.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <gtest/gtest.h>

#include <thread>

namespace tevlo::hosting
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// Stands for one half of a plug-in: remembers its peer and what it was told.
class FakePoint : public FObject, public IConnectionPoint
{
  public:
    tresult PLUGIN_API connect (IConnectionPoint* other) override
    {
        // The peer is held by a counted reference, so the other side stays alive until disconnect
        // clears it.
        peer = other;
        return kResultOk;
    }
    tresult PLUGIN_API disconnect (IConnectionPoint* other) override
    {
        // For the source the peer is the proxy, so a disconnect that names any other object fails
        // and keeps the link.
        if (other != peer)
            return kInvalidArgument;
        peer = nullptr;
        return kResultOk;
    }
    tresult PLUGIN_API notify (IMessage* message) override
    {
        received.push_back (message->getMessageID ());
        return kResultOk;
    }

    IPtr<IConnectionPoint> peer;
    std::vector<std::string> received;

    OBJ_METHODS (FakePoint, FObject)
    REFCOUNT_METHODS (FObject)
    DEF_INTERFACES_1 (IConnectionPoint, FObject)
};

IPtr<IMessage> message (const char* id)
{
    // A new HostMessage already carries one reference; owned takes that one over without adding
    // another, so the message is freed with its last pointer.
    IPtr<IMessage> m = owned (static_cast<IMessage*> (new HostMessage));
    m->setMessageID (id);
    return m;
}

TEST (ConnectionProxy, ConnectsTheSourceToItselfAndForwardsToTheDestination)
{
    IPtr<FakePoint> component = owned (new FakePoint);
    IPtr<FakePoint> controller = owned (new FakePoint);
    IPtr<ConnectionProxy> proxy = owned (new ConnectionProxy (component));
    ASSERT_EQ (proxy->connect (controller), kResultOk);
    // The source must see the proxy as its peer, not the controller, or its messages would bypass
    // the checks and counters.
    EXPECT_EQ (component->peer.get (), static_cast<IConnectionPoint*> (proxy.get ()));
    ASSERT_EQ (component->peer->notify (message ("hello")), kResultOk);
    EXPECT_EQ (controller->received, (std::vector<std::string>{"hello"}));
    EXPECT_EQ (proxy->messagesPassed (), 1);
    // The source and the proxy hold each other until the host disconnects.
    EXPECT_EQ (proxy->disconnect (controller), kResultOk);
}

TEST (ConnectionProxy, DisconnectReleasesBothSides)
{
    IPtr<FakePoint> component = owned (new FakePoint);
    IPtr<FakePoint> controller = owned (new FakePoint);
    IPtr<ConnectionProxy> proxy = owned (new ConnectionProxy (component));
    ASSERT_EQ (proxy->connect (controller), kResultOk);
    EXPECT_NE (proxy->disconnect (component), kResultOk) << "only the destination may be disconnected";
    ASSERT_EQ (proxy->disconnect (controller), kResultOk);
    EXPECT_EQ (component->peer, nullptr);
    EXPECT_FALSE (proxy->connected ());
    // Once disconnected there is nowhere to deliver, so notify has to report failure rather than
    // drop the message silently.
    EXPECT_NE (proxy->notify (message ("late")), kResultOk);
    EXPECT_TRUE (controller->received.empty ());
}

TEST (ConnectionProxy, RefusesASecondDestinationAndNull)
{
    IPtr<FakePoint> component = owned (new FakePoint);
    IPtr<FakePoint> a = owned (new FakePoint);
    IPtr<FakePoint> b = owned (new FakePoint);
    IPtr<ConnectionProxy> proxy = owned (new ConnectionProxy (component));
    EXPECT_NE (proxy->connect (nullptr), kResultOk);
    ASSERT_EQ (proxy->connect (a), kResultOk);
    // The refused second connect must not disturb the first link: disconnecting a still succeeds
    // afterwards.
    EXPECT_NE (proxy->connect (b), kResultOk);
    EXPECT_EQ (proxy->disconnect (a), kResultOk);
}

TEST (ConnectionProxy, PassesNothingFromAnotherThread)
{
    IPtr<FakePoint> component = owned (new FakePoint);
    IPtr<FakePoint> controller = owned (new FakePoint);
    IPtr<ConnectionProxy> proxy = owned (new ConnectionProxy (component));
    ASSERT_EQ (proxy->connect (controller), kResultOk);
    IPtr<IMessage> m = message ("from audio");
    tresult result = kResultOk;
    // The proxy was created and connected on the test's thread. Joining at once means result and
    // the fake's list are read only after the other thread has finished.
    std::thread ([&] { result = proxy->notify (m); }).join ();
    EXPECT_NE (result, kResultOk);
    EXPECT_TRUE (controller->received.empty ());
    EXPECT_EQ (proxy->messagesRefused (), 1);
    EXPECT_EQ (proxy->disconnect (controller), kResultOk);
}

} // namespace
} // namespace tevlo::hosting
