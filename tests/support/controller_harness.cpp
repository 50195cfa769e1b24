#include "support/controller_harness.h"

#include <algorithm>

#include <cstring>

#include "pluginterfaces/base/ustring.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

namespace tevlo::test
{

using namespace Steinberg;
using namespace Steinberg::Vst;

tresult PLUGIN_API TestHost::getName (String128 out)
{
    if (wideName.empty ())
    {
        UString (out, 128).fromAscii (name.c_str ());
        return kResultOk;
    }
    // String128 holds 128 units including the terminator: a name of 200 units is copied up to unit
    // 126 and the zero goes to 127.
    const std::size_t n = std::min<std::size_t> (wideName.size (), 127);
    std::copy_n (wideName.data (), n, out);
    out[n] = 0;
    return kResultOk;
}

tresult PLUGIN_API TestHost::createInstance (TUID cid, TUID iid, void** obj)
{
    // Lets a test see how the controller copes with a host that cannot make messages.
    if (refuseMessages)
    {
        *obj = nullptr;
        return kResultFalse;
    }
    // Only a factory for the SDK's own message objects; what it makes carries its own reference,
    // which the caller must release.
    HostApplication sdkHost;
    return sdkHost.createInstance (cid, iid, obj);
}

tresult PLUGIN_API TestHost::queryInterface (const TUID iid, void** obj)
{
    QUERY_INTERFACE (iid, obj, FUnknown::iid, IHostApplication)
    QUERY_INTERFACE (iid, obj, IHostApplication::iid, IHostApplication)
    if (offerRunLoop && FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        return runLoop.queryInterface (iid, obj);
    *obj = nullptr;
    return kNoInterface;
}

// Copies the id and payload, because those pointers belong to the message and may not outlive the
// call. The has flags tell a missing attribute from a zero or empty one. The message is recorded
// before its result is looked up, so one that is answered with a failure is still in the list.
tresult PLUGIN_API FakeProcessor::notify (IMessage* message)
{
    SentMessage sent;
    sent.id = message->getMessageID () ? message->getMessageID () : "";
    if (IAttributeList* attributes = message->getAttributes ())
    {
        int64 reset = 0;
        if (attributes->getInt ("reset", reset) == kResultOk)
        {
            sent.hasReset = true;
            sent.reset = reset;
        }
        const void* data = nullptr;
        uint32 size = 0;
        if (attributes->getBinary ("json", data, size) == kResultOk)
        {
            sent.hasJson = true;
            sent.json.assign (static_cast<const char*> (data), size);
        }
    }
    messages.push_back (sent);
    auto it = results.find (sent.id);
    return it == results.end () ? kResultOk : it->second;
}

std::vector<SentMessage> FakeProcessor::withId (const std::string& id) const
{
    std::vector<SentMessage> out;
    for (const SentMessage& m : messages)
        if (m.id == id)
            out.push_back (m);
    return out;
}

tresult PLUGIN_API FakeProcessor::queryInterface (const TUID iid, void** obj)
{
    QUERY_INTERFACE (iid, obj, FUnknown::iid, IConnectionPoint)
    QUERY_INTERFACE (iid, obj, IConnectionPoint::iid, IConnectionPoint)
    *obj = nullptr;
    return kNoInterface;
}

std::vector<Edit> RecordingHandler::performed () const
{
    std::vector<Edit> out;
    for (const Edit& e : edits)
        if (e.kind == 'p')
            out.push_back (e);
    return out;
}

// Counts calls, not bits: one restart with flags 3 counts once for flag 1 and once for flag 2. A
// mask of several bits matches a call that has at least one of them.
int RecordingHandler::restarts (int32 flag) const
{
    int n = 0;
    for (const Edit& e : edits)
        if (e.kind == 'r' && (static_cast<int32> (e.id) & flag) != 0)
            ++n;
    return n;
}

tresult PLUGIN_API RecordingHandler::beginEdit (ParamID id)
{
    edits.push_back ({'b', id, 0.0});
    return kResultOk;
}

tresult PLUGIN_API RecordingHandler::performEdit (ParamID id, ParamValue value)
{
    edits.push_back ({'p', id, value});
    return kResultOk;
}

tresult PLUGIN_API RecordingHandler::endEdit (ParamID id)
{
    edits.push_back ({'e', id, 0.0});
    return kResultOk;
}

tresult PLUGIN_API RecordingHandler::restartComponent (int32 flags)
{
    // The flags travel in the id field, which restarts casts back.
    edits.push_back ({'r', static_cast<std::uint32_t> (flags), 0.0});
    return kResultOk;
}

tresult PLUGIN_API RecordingHandler::queryInterface (const TUID iid, void** obj)
{
    QUERY_INTERFACE (iid, obj, FUnknown::iid, IComponentHandler)
    QUERY_INTERFACE (iid, obj, IComponentHandler::iid, IComponentHandler)
    *obj = nullptr;
    return kNoInterface;
}

IPtr<IMessage> processorMessage (const char* id)
{
    // owned takes over the reference that new created, so the IPtr's release frees the message.
    auto message = owned (static_cast<IMessage*> (new HostMessage));
    message->setMessageID (id);
    return message;
}

IPtr<IMessage> processorMessage (const char* id, const void* data, std::size_t size)
{
    IPtr<IMessage> message = processorMessage (id);
    // The SDK's attribute list leaks a zero-byte binary; an empty payload
    // travels as none, which the controller treats alike.
    if (size > 0)
        message->getAttributes ()->setBinary ("json", data, static_cast<uint32> (size));
    return message;
}

IPtr<IMessage> processorMessage (const char* id, const std::string& payload)
{
    return processorMessage (id, payload.data (), payload.size ());
}

IPtr<MemoryStream> streamOf (const std::string& text)
{
    auto stream = owned (new MemoryStream);
    int32 written = 0;
    stream->write (const_cast<char*> (text.data ()), static_cast<int32> (text.size ()), &written);
    // Writing leaves the position at the end, where a reader would find nothing.
    stream->seek (0, IBStream::kIBSeekSet, nullptr);
    return stream;
}

// Takes the stream's whole memory, whatever its current position.
std::string textOf (MemoryStream& stream)
{
    return std::string (stream.getData (), static_cast<std::size_t> (stream.getSize ()));
}

// The controller starts with one reference, given back in TearDown. The sink goes in last, so text
// sent during the earlier steps is not collected.
void ControllerTest::SetUp ()
{
    controller = new TevloController ();
    ASSERT_EQ (controller->initialize (&host), kResultOk);
    controller->connect (&processor);
    controller->setComponentHandler (&handler);
    controller->setBridgeSink ([this] (const std::string& text) { texts.push_back (text); });
}

// A test that ends the controller itself must set the pointer to null, which skips all of this.
void ControllerTest::TearDown ()
{
    if (!controller)
        return;
    controller->terminate ();
    controller->release ();
    controller = nullptr;
    // Whatever arrived last must be JSON too.
    takeTexts ();
}

// A text that fails the check is reported but still returned, so callers cannot assume that each
// entry is an object.
std::vector<json> ControllerTest::takeTexts ()
{
    std::vector<json> out;
    for (const std::string& text : texts)
    {
        json parsed = parsedJson (text);
        EXPECT_TRUE (parsed.is_object () && parsed.contains ("type")) << text;
        out.push_back (std::move (parsed));
    }
    texts.clear ();
    return out;
}

// Drains the whole list and drops texts of other types, so a second call for another type sees
// only what arrived since. To look at several types, call takeTexts once and filter. The is_object
// test comes first because value throws on anything else.
std::vector<json> ControllerTest::takeOfType (const std::string& type)
{
    std::vector<json> out;
    for (json& j : takeTexts ())
        if (j.is_object () && j.value ("type", "") == type)
            out.push_back (std::move (j));
    return out;
}

void ControllerTest::send (const std::string& message)
{
    controller->handleBridgeMessage (message.data (), message.size ());
}

} // namespace tevlo::test
