// A small host around one TevloController: a host application that makes
// the SDK's message objects and runs a hand-turned run loop, a processor
// stand-in that records every message, a component handler that records
// every edit, and an editor sink whose every text must be JSON.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "controller/tevlo_controller.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "public.sdk/source/common/memorystream.h"
#include "support/fake_run_loop.h"
#include "support/strict_json.h"

namespace tevlo::test
{

using json = nlohmann::json;

class TestHost : public Steinberg::Vst::IHostApplication
{
  public:
    std::string name = "Test Host";
    // When not empty, the name as UTF-16 units instead (cut to 127).
    std::u16string wideName;
    bool refuseMessages = false;
    bool offerRunLoop = true;
    FakeRunLoop runLoop;

    Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 out) override;
    Steinberg::tresult PLUGIN_API createInstance (Steinberg::TUID cid, Steinberg::TUID iid,
                                                  void** obj) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef () override { return 1; }
    Steinberg::uint32 PLUGIN_API release () override { return 1; }
};

struct SentMessage
{
    std::string id;
    bool hasReset = false;
    std::int64_t reset = 0;
    bool hasJson = false;
    std::string json;
};

class FakeProcessor : public Steinberg::Vst::IConnectionPoint
{
  public:
    std::vector<SentMessage> messages;
    std::map<std::string, Steinberg::tresult> results; // by id; kResultOk otherwise

    std::vector<SentMessage> withId (const std::string& id) const;

    Steinberg::tresult PLUGIN_API connect (Steinberg::Vst::IConnectionPoint*) override
    {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API disconnect (Steinberg::Vst::IConnectionPoint*) override
    {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API notify (Steinberg::Vst::IMessage* message) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef () override { return 1; }
    Steinberg::uint32 PLUGIN_API release () override { return 1; }
};

struct Edit
{
    char kind; // 'b'egin, 'p'erform, 'e'nd, 'r'estart
    std::uint32_t id;
    double value;
};

class RecordingHandler : public Steinberg::Vst::IComponentHandler
{
  public:
    std::vector<Edit> edits;

    std::vector<Edit> performed () const;
    int restarts (Steinberg::int32 flag) const;

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID id,
                                               Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef () override { return 1; }
    Steinberg::uint32 PLUGIN_API release () override { return 1; }
};

// A processor message as the host would deliver it.
Steinberg::IPtr<Steinberg::Vst::IMessage> processorMessage (const char* id);
Steinberg::IPtr<Steinberg::Vst::IMessage> processorMessage (const char* id, const void* data,
                                                            std::size_t size);
Steinberg::IPtr<Steinberg::Vst::IMessage> processorMessage (const char* id, const std::string& payload);

// A stream holding `text`, read from its start.
Steinberg::IPtr<Steinberg::MemoryStream> streamOf (const std::string& text);
std::string textOf (Steinberg::MemoryStream& stream);

// One initialised, connected controller with its editor sink installed.
class ControllerTest : public testing::Test
{
  protected:
    void SetUp () override;
    void TearDown () override;

    // Every text the sink received so far, parsed; the list is then emptied.
    std::vector<json> takeTexts ();
    // The parsed texts of one "type".
    std::vector<json> takeOfType (const std::string& type);
    void send (const std::string& message);
    void sendEditor (const json& message) { send (message.dump ()); }

    TestHost host;
    FakeProcessor processor;
    RecordingHandler handler;
    TevloController* controller = nullptr;
    std::vector<std::string> texts;
};

} // namespace tevlo::test
