// The product bundle loaded into this process as a host loads it: every
// interface answers out-of-contract calls without throwing or crashing, and
// instances past the kernel's slots keep their tracks playing.
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "support/case_name.h"

namespace
{

using tevlo::test::CaseName;
using namespace Steinberg;
using namespace Steinberg::Vst;

// NaN makes ordered comparisons false, so a test such as x < 0 || x > 1 lets it pass. The cases
// use it as a sample rate and as a normalised parameter value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
// Passed both as a parameter ID, in the program text cases, and as a program list ID, in the
// program name and attribute cases.
constexpr ParamID kProgramChange = 1057030145;

// The bundle, its factory and one class id per category.
class Bundle
{
  public:
    // The local static loads the bundle on the first call and is shared by the tests after that.
    // Nothing here unloads the library, so code behind pointers taken from it stays mapped while a
    // test holds them.
    static Bundle& get ()
    {
        static Bundle bundle;
        return bundle;
    }
    // Stays null when the library did not load or lacks GetPluginFactory. Tests assert it before
    // calling make(), which dereferences it unchecked.
    IPluginFactory* factory = nullptr;
    // Both ids are copied from the factory's own class list, so the tests need no hard-coded class
    // ids.
    TUID processorCid = {};
    TUID controllerCid = {};

    // Returns null when the factory refuses the class or the interface. createInstance hands over
    // a reference that belongs to the caller; owned() adopts it without adding another, so the
    // IPtr's release balances it.
    template <typename I> IPtr<I> make (const TUID cid)
    {
        I* obj = nullptr;
        if (factory->createInstance (cid, I::iid, reinterpret_cast<void**> (&obj)) != kResultOk)
            return nullptr;
        return owned (obj);
    }

  private:
    Bundle ()
    {
        // RTLD_NOW resolves functions at load, so an undefined symbol shows up here and not
        // halfway through a test. RTLD_LOCAL keeps the bundle's symbols from resolving those of
        // libraries loaded later.
        handle = dlopen (TEVLO_PRODUCT_SO, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (*)();
        // The module has to be entered before its factory is asked for. ModuleEntry takes the
        // handle that dlopen returned.
        if (auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry")))
            entry (handle);
        if (auto get = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory")))
            factory = get ();
        if (!factory)
            return;
        for (int32 i = 0; i < factory->countClasses (); ++i)
        {
            PClassInfo info;
            factory->getClassInfo (i, &info);
            // Any category other than the audio effect one counts as the controller. With one
            // class of each kind the split is exact; if a category had two, the later index would
            // overwrite the earlier.
            if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
                std::memcpy (processorCid, info.cid, sizeof (TUID));
            else
                std::memcpy (controllerCid, info.cid, sizeof (TUID));
        }
    }
    void* handle = nullptr;
};

// One processor and one controller, initialised and set up as a host would.
class HostCalls : public testing::Test
{
  protected:
    // A failed ASSERT leaves at once, so the members after it stay null. The message calls
    // dlerror() only when the assertion fails.
    void SetUp () override
    {
        ASSERT_TRUE (Bundle::get ().factory) << dlerror ();
        component = Bundle::get ().make<IComponent> (Bundle::get ().processorCid);
        ASSERT_TRUE (component);
        ASSERT_EQ (component->initialize (&host), kResultOk);
        controller = Bundle::get ().make<IEditController> (Bundle::get ().controllerCid);
        ASSERT_TRUE (controller);
        ASSERT_EQ (controller->initialize (&host), kResultOk);
    }
    // gtest runs this even after a fatal failure in SetUp, which is why both pointers are tested.
    // The IPtr members drop their references later, when the fixture is destroyed.
    void TearDown () override
    {
        if (controller)
            controller->terminate ();
        if (component)
            component->terminate ();
    }

    template <typename I> IPtr<I> as (FUnknown* object)
    {
        I* obj = nullptr;
        if (!object || object->queryInterface (I::iid, reinterpret_cast<void**> (&obj)) != kResultOk)
            return nullptr;
        return owned (obj);
    }

    // Declared first, hence destroyed last: the component and controller were initialised with its
    // address and are released before it goes.
    HostApplication host;
    IPtr<IComponent> component;
    IPtr<IEditController> controller;
};

struct CallCase
{
    // CaseName{} is the suite's name generator. gtest requires such names to be unique and made of
    // letters, digits and underscores.
    const char* name;
    // Gets all three objects, though most cases use one. A case that checks something other than a
    // plain result code turns its finding into one.
    std::function<tresult (IPluginFactory&, IComponent&, IEditController&)> call;
    // Compared exactly, so refusing with a different error code fails the case as well.
    tresult expected;
};

// HostCalls already derives from testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base. Each case gets a new component and controller,
// while the factory is shared.
class OutOfContract : public HostCalls, public testing::WithParamInterface<CallCase>
{
};

TEST_P (OutOfContract, AnswersWithoutThrowing)
{
    // If the call throws, this value remains. The throw is then reported by the first check, and a
    // case expecting a refusal fails the second one too.
    tresult result = kResultOk;
    EXPECT_NO_THROW (result = GetParam ().call (*Bundle::get ().factory, *component, *controller));
    EXPECT_EQ (result, GetParam ().expected);
}

template <typename I> tresult with (FUnknown& object, const std::function<tresult (I&)>& call)
{
    I* obj = nullptr;
    if (object.queryInterface (I::iid, reinterpret_cast<void**> (&obj)) != kResultOk || !obj)
        return kNoInterface;
    const tresult result = call (*obj);
    obj->release ();
    return result;
}

INSTANTIATE_TEST_SUITE_P (
    Interfaces, OutOfContract,
    testing::Values (
        // Factory
        CallCase{"FactoryClassInfoBelow",
                 [] (IPluginFactory& f, IComponent&, IEditController&)
                 {
                     PClassInfo info;
                     // Indices are signed, so a check against the class count alone would let -1
                     // through to the element before the first.
                     return f.getClassInfo (-1, &info);
                 },
                 kInvalidArgument},
        CallCase{"FactoryClassInfoIntoNull",
                 [] (IPluginFactory& f, IComponent&, IEditController&)
                 { return f.getClassInfo (0, nullptr); },
                 kInvalidArgument},
        CallCase{"FactoryUnicodeInfoAbove",
                 [] (IPluginFactory& f, IComponent&, IEditController&)
                 {
                     return with<IPluginFactory3> (f,
                                                   [] (IPluginFactory3& f3)
                                                   {
                                                       PClassInfoW info;
                                                       // Two classes occupy indices 0 and 1, so 2 is the
                                                       // first one past the end. Registering a third class
                                                       // in the bundle would make this call succeed and the
                                                       // case fail.
                                                       return f3.getClassInfoUnicode (2, &info);
                                                   });
                 },
                 kInvalidArgument},
        CallCase{"FactoryCreateNullClass",
                 [] (IPluginFactory& f, IComponent&, IEditController&)
                 {
                     void* obj = nullptr;
                     // The id is a pointer to 16 bytes, and comparing it with the registered ids
                     // would read through null. The output pointer is valid, which leaves the id
                     // as the reason for refusal.
                     return f.createInstance (nullptr, IComponent::iid, &obj);
                 },
                 kInvalidArgument},
        CallCase{"FactoryCreateIntoNull",
                 [] (IPluginFactory& f, IComponent&, IEditController&)
                 { return f.createInstance (Bundle::get ().processorCid, IComponent::iid, nullptr); },
                 kInvalidArgument},
        CallCase{"FactoryInterfaceNullId",
                 [] (IPluginFactory& f, IComponent&, IEditController&)
                 {
                     void* obj = nullptr;
                     // Here too the null id has to be caught before it is compared with the
                     // interface ids.
                     return f.queryInterface (nullptr, &obj);
                 },
                 kInvalidArgument},
        CallCase{"FactoryInterfaceIntoNull",
                 [] (IPluginFactory& f, IComponent&, IEditController&)
                 { return f.queryInterface (IPluginFactory::iid, nullptr); },
                 kInvalidArgument},
        // Component and processor
        CallCase{"ComponentInterfaceNullId",
                 [] (IPluginFactory&, IComponent& c, IEditController&)
                 {
                     void* obj = nullptr;
                     // The same call as on the factory, answered by the component's own
                     // queryInterface.
                     return c.queryInterface (nullptr, &obj);
                 },
                 kInvalidArgument},
        CallCase{"ComponentInterfaceIntoNull",
                 [] (IPluginFactory&, IComponent& c, IEditController&)
                 { return c.queryInterface (IAudioProcessor::iid, nullptr); },
                 kInvalidArgument},
        CallCase{"ControllerClassIntoNull",
                 [] (IPluginFactory&, IComponent& c, IEditController&)
                 { return c.getControllerClassId (nullptr); },
                 kInvalidArgument},
        CallCase{"BusInfoBelow",
                 [] (IPluginFactory&, IComponent& c, IEditController&)
                 {
                     BusInfo info;
                     // Type and direction are valid, so the index alone can be refused.
                     return c.getBusInfo (kAudio, kInput, -1, info);
                 },
                 kInvalidArgument},
        CallCase{"BusInfoAbove",
                 [] (IPluginFactory&, IComponent& c, IEditController&)
                 {
                     BusInfo info;
                     // Index 1 is one past the single audio output. Adding a second output bus
                     // would turn this into a valid call.
                     return c.getBusInfo (kAudio, kOutput, 1, info);
                 },
                 kInvalidArgument},
        CallCase{"BusInfoUnknownType",
                 [] (IPluginFactory&, IComponent& c, IEditController&)
                 {
                     BusInfo info;
                     // 77 is neither kAudio nor kEvent. Direction and index would be valid for an
                     // audio bus, so the type has to be checked on its own.
                     return c.getBusInfo (77, kOutput, 0, info);
                 },
                 kInvalidArgument},
        CallCase{"ActivateBusAbove",
                 [] (IPluginFactory&, IComponent& c, IEditController&)
                 { return c.activateBus (kAudio, kInput, 5, true); },
                 kInvalidArgument},
        CallCase{"ComponentSetStateNull",
                 [] (IPluginFactory&, IComponent& c, IEditController&) { return c.setState (nullptr); },
                 kResultFalse},
        CallCase{"ComponentGetStateNull",
                 [] (IPluginFactory&, IComponent& c, IEditController&) { return c.getState (nullptr); },
                 kResultFalse},
        CallCase{"ComponentNotifyNull",
                 [] (IPluginFactory&, IComponent& c, IEditController&)
                 {
                     // Any code other than kResultOk is folded into kResultFalse, so the case asks
                     // that a null message be refused but not with which code. A missing
                     // IConnectionPoint still fails, because with() then returns kNoInterface
                     // unfolded.
                     return with<IConnectionPoint> (
                         c, [] (IConnectionPoint& p)
                         { return p.notify (nullptr) == kResultOk ? kResultOk : kResultFalse; });
                 },
                 kResultFalse},
        CallCase{"ArrangementsNull",
                 [] (IPluginFactory&, IComponent& c, IEditController&)
                 {
                     // The counts say one input and one output while both arrays are null, so
                     // trusting the counts would read element 0 through null.
                     return with<IAudioProcessor> (c, [] (IAudioProcessor& p)
                                                   { return p.setBusArrangements (nullptr, 1, nullptr, 1); });
                 },
                 kResultFalse},
        CallCase{"ArrangementBelow",
                 [] (IPluginFactory&, IComponent& c, IEditController&)
                 {
                     return with<IAudioProcessor> (c,
                                                   [] (IAudioProcessor& p)
                                                   {
                                                       SpeakerArrangement arr = 0;
                                                       // The arrangement comes back through a reference,
                                                       // which cannot be null, so the index is what gets
                                                       // tested.
                                                       return p.getBusArrangement (kInput, -1, arr);
                                                   });
                 },
                 kInvalidArgument},
        CallCase{"SetupWildRate",
                 [] (IPluginFactory&, IComponent& c, IEditController&)
                 {
                     return with<IAudioProcessor> (c,
                                                   [] (IAudioProcessor& p)
                                                   {
                                                       // The last two fields are the largest block size and
                                                       // the sample rate: -1 samples at NaN Hz. Both are
                                                       // unusable, so the case does not tell which one led
                                                       // to the refusal.
                                                       ProcessSetup setup{kRealtime, kSample32, -1, kNaN};
                                                       return p.setupProcessing (setup);
                                                   });
                 },
                 kResultFalse},
        // Controller
        CallCase{"ParameterInfoBelow",
                 [] (IPluginFactory&, IComponent&, IEditController& e)
                 {
                     ParameterInfo info;
                     // Uses the controller's own index check, which is separate from that of the
                     // buses.
                     return e.getParameterInfo (-1, info);
                 },
                 kInvalidArgument},
        CallCase{"ParameterInfoAbove",
                 [] (IPluginFactory&, IComponent&, IEditController& e)
                 {
                     ParameterInfo info;
                     // Refusing index 32 means the controller has at most 32 parameters, 0 to 31.
                     // One more would make this call valid and the case fail.
                     return e.getParameterInfo (32, info);
                 },
                 kInvalidArgument},
        CallCase{"ProgramTextNaN",
                 [] (IPluginFactory&, IComponent&, IEditController& e)
                 {
                     String128 text;
                     // The expected answer is success, not refusal. Converting NaN to an integer
                     // is undefined in C++, so it must be handled before a program index is
                     // computed. The text itself is not checked.
                     return e.getParamStringByValue (kProgramChange, kNaN, text);
                 },
                 kResultOk},
        CallCase{"ProgramTextBelow",
                 [] (IPluginFactory&, IComponent&, IEditController& e)
                 {
                     String128 text;
                     // Normalised values run from 0 to 1. Scaled without a clamp, -0.5 would
                     // become a negative program index.
                     return e.getParamStringByValue (kProgramChange, -0.5, text);
                 },
                 kResultOk},
        CallCase{"ProgramTextHuge",
                 [] (IPluginFactory&, IComponent&, IEditController& e)
                 {
                     String128 text;
                     // Multiplying 1e308 by a step count of 2 or more exceeds the range of double
                     // and gives infinity, which does not convert to an index either. Clamping has
                     // to come before scaling.
                     return e.getParamStringByValue (kProgramChange, 1e308, text);
                 },
                 kResultOk},
        CallCase{"ProgramValueOfNullText",
                 [] (IPluginFactory&, IComponent&, IEditController& e)
                 {
                     ParamValue v = 0;
                     // The text is the input here, so null leaves nothing to parse and the answer
                     // is an error, unlike the odd values above, which still get a text.
                     return e.getParamValueByString (kProgramChange, nullptr, v);
                 },
                 kInvalidArgument},
        CallCase{"ControllerInterfaceNullId",
                 [] (IPluginFactory&, IComponent&, IEditController& e)
                 {
                     void* obj = nullptr;
                     return e.queryInterface (nullptr, &obj);
                 },
                 kInvalidArgument},
        CallCase{"ControllerSetComponentStateNull",
                 [] (IPluginFactory&, IComponent&, IEditController& e)
                 { return e.setComponentState (nullptr); },
                 kResultFalse},
        // Unit info
        CallCase{"UnitInfoBelow",
                 [] (IPluginFactory&, IComponent&, IEditController& e)
                 {
                     return with<IUnitInfo> (e,
                                             [] (IUnitInfo& u)
                                             {
                                                 UnitInfo info;
                                                 // Reaches the unit list through IUnitInfo, queried
                                                 // from the controller.
                                                 return u.getUnitInfo (-1, info);
                                             });
                 },
                 kInvalidArgument},
        CallCase{"UnitInfoAbove",
                 [] (IPluginFactory&, IComponent&, IEditController& e)
                 {
                     return with<IUnitInfo> (e,
                                             [] (IUnitInfo& u)
                                             {
                                                 UnitInfo info;
                                                 // Index 1 being refused means that at most one unit
                                                 // exists, at index 0.
                                                 return u.getUnitInfo (1, info);
                                             });
                 },
                 kInvalidArgument},
        CallCase{"ProgramNameIntoNull",
                 [] (IPluginFactory&, IComponent&, IEditController& e) {
                     // Program 0 is asked for, but the null buffer leaves nowhere to write the
                     // name.
                     return with<IUnitInfo> (e, [] (IUnitInfo& u)
                                             { return u.getProgramName (kProgramChange, 0, nullptr); });
                 },
                 kInvalidArgument},
        CallCase{"ProgramInfoNullAttribute",
                 [] (IPluginFactory&, IComponent&, IEditController& e)
                 {
                     return with<IUnitInfo> (e,
                                             [] (IUnitInfo& u)
                                             {
                                                 String128 value;
                                                 // The value buffer is valid; the attribute name is
                                                 // null and must not be compared as a string.
                                                 return u.getProgramInfo (kProgramChange, 0, nullptr, value);
                                             });
                 },
                 kInvalidArgument},
        // MIDI mapping
        CallCase{"MidiMappingOutOfRange",
                 [] (IPluginFactory&, IComponent&, IEditController& e)
                 {
                     return with<IMidiMapping> (e,
                                                [] (IMidiMapping& m)
                                                {
                                                    ParamID id = 0;
                                                    // The arguments are bus 3, channel -7 and controller
                                                    // number 30000, all out of range. Using any of them
                                                    // as a table index would read outside the table. The
                                                    // expected kResultFalse is the normal answer for a
                                                    // controller without an assignment.
                                                    return m.getMidiControllerAssignment (3, -7, 30000, id);
                                                });
                 },
                 kResultFalse},
        // View
        CallCase{"ViewOfNullName",
                 [] (IPluginFactory&, IComponent&, IEditController& e)
                 { return e.createView (nullptr) == nullptr ? kResultOk : kResultFalse; },
                 kResultOk},
        CallCase{"ViewNullArguments",
                 [] (IPluginFactory&, IComponent&, IEditController& e)
                 {
                     // createView returns a reference owned by the caller. Without a view the case
                     // returns kNotImplemented, which differs from the expected kResultOk and so
                     // fails.
                     IPtr<IPlugView> view = owned (e.createView (ViewType::kEditor));
                     if (!view)
                         return kNotImplemented;
                     void* obj = nullptr;
                     // The chain stops at the first answer that differs, so a failure shows that
                     // something was wrong but not which call. setFrame (nullptr) is the one call
                     // that must succeed, as it is how a host takes its frame back. onSize may
                     // refuse with any code. The view is never attached to a window.
                     const bool refused =
                         view->queryInterface (nullptr, &obj) == kInvalidArgument &&
                         view->queryInterface (IPlugView::iid, nullptr) == kInvalidArgument &&
                         view->getSize (nullptr) == kInvalidArgument && view->onSize (nullptr) != kResultOk &&
                         view->checkSizeConstraint (nullptr) == kInvalidArgument &&
                         view->isPlatformTypeSupported (nullptr) == kResultFalse &&
                         view->attached (nullptr, nullptr) == kResultFalse &&
                         view->setFrame (nullptr) == kResultOk;
                     return refused ? kResultOk : kResultFalse;
                 },
                 kResultOk}),
    CaseName{});

// ---- Instances past the kernel's slots ----

// Records the processor's messages to its controller.
class Recorder : public IConnectionPoint
{
  public:
    // Report texts in order of arrival, one entry per diagnostics message.
    std::vector<std::string> reports;
    tresult PLUGIN_API connect (IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect (IConnectionPoint*) override { return kResultOk; }
    // Keeps the JSON of diagnostics messages and ignores other IDs. The answer is kResultOk either
    // way, so the sender sees no difference.
    tresult PLUGIN_API notify (IMessage* message) override
    {
        // getBinary returns a pointer and a byte count. The bytes are copied with that count,
        // since binary data need not end in a zero and should not be relied on after the message
        // is gone.
        const void* data = nullptr;
        uint32 size = 0;
        if (message && std::strcmp (message->getMessageID (), "tevlo.runtimeDiagnostics") == 0 &&
            message->getAttributes () &&
            message->getAttributes ()->getBinary ("json", data, size) == kResultOk)
            reports.emplace_back (static_cast<const char*> (data), size);
        return kResultOk;
    }
    // Clears the output even when refusing, so a caller that skips the result finds null.
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // Constant counts, because the recorder is a member of Instance and lives as long as that
    // does. Deleting itself at zero would free memory inside the vector.
    uint32 PLUGIN_API addRef () override { return 1; }
    uint32 PLUGIN_API release () override { return 1; }
};

// The recorder's address is handed to the component, so an Instance must not move once connected.
struct Instance
{
    IPtr<IComponent> component;
    IPtr<IAudioProcessor> processor;
    Recorder recorder;
    // Both results are stored during set-up and compared later, after the capture of stderr has
    // ended.
    tresult setup = kResultOk;
    tresult active = kResultOk;
};

// The search resumes one character after the last match, so overlapping matches count: "aa" in
// "aaa" is found at 0 and at 1, giving 2.
std::size_t count (const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++n;
    return n;
}

// Holds 34 instances at once, so that slots are not handed back and reused. The expected split
// also assumes that no other instance in the process holds a slot when the test begins.
TEST (KernelSlots, InstancesPastTheLimitPassTheirInputThroughAndSayWhyOnce)
{
    Bundle& bundle = Bundle::get ();
    ASSERT_TRUE (bundle.factory);
    HostApplication host;
    // 32 slots plus two instances that must go without. The vector gets its full size here and
    // never grows, which keeps the recorders' addresses fixed.
    std::vector<Instance> instances (34);
    // Has to start before the first set-up, since the refusals are printed while the loop runs.
    testing::internal::CaptureStderr ();
    for (Instance& in : instances)
    {
        in.component = bundle.make<IComponent> (bundle.processorCid);
        ASSERT_TRUE (in.component);
        ASSERT_EQ (in.component->initialize (&host), kResultOk);
        IAudioProcessor* p = nullptr;
        ASSERT_EQ (in.component->queryInterface (IAudioProcessor::iid, reinterpret_cast<void**> (&p)),
                   kResultOk);
        in.processor = owned (p);
        IConnectionPoint* point = nullptr;
        ASSERT_EQ (in.component->queryInterface (IConnectionPoint::iid, reinterpret_cast<void**> (&point)),
                   kResultOk);
        // Connected before setupProcessing so that a report sent from then on is recorded. The
        // queried reference can go at once, because in.component keeps the object alive.
        point->connect (&in.recorder);
        point->release ();
        // The largest block is 256 samples, exactly the size processed below.
        ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
        in.setup = in.processor->setupProcessing (setup);
        in.active = in.component->setActive (true);
        // Called even if the two calls before were refused, as by a host that ignores their
        // results.
        in.processor->setProcessing (true);
    }
    const std::string err = testing::internal::GetCapturedStderr ();

    // The set-up results stay: the last two have no kernel.
    for (std::size_t i = 0; i < instances.size (); ++i)
    {
        // Slots go out in creation order: indices 0 to 31 succeed, 32 and 33 are refused.
        const tresult expected = i < 32 ? kResultOk : kResultFalse;
        EXPECT_EQ (instances[i].setup, expected) << i;
        EXPECT_EQ (instances[i].active, expected) << i;
    }
    // Two refused instances with two refused calls each make four refusals, yet two lines are
    // expected: one per instance.
    EXPECT_EQ (count (err, "no kernel slot: this process already runs 32 instances"), 2u) << err;

    // The same arrays serve all instances in turn, so an instance that changed its input would
    // disturb those after it.
    float left[256], right[256], outLeft[256], outRight[256];
    for (int i = 0; i < 256; ++i)
    {
        // The channels differ in amplitude, sign and frequency, so swapping them or copying one
        // into both would be noticed.
        left[i] = 0.5f * std::sin (0.05f * static_cast<float> (i));
        right[i] = -0.25f * std::cos (0.03f * static_cast<float> (i));
    }
    for (std::size_t k = 0; k < instances.size (); ++k)
    {
        float* ins[2] = {left, right};
        float* outs[2] = {outLeft, outRight};
        // 9.0 lies outside the input's range of -0.5 to 0.5, so an unwritten sample cannot match,
        // and nothing from the previous instance is left over.
        std::fill (std::begin (outLeft), std::end (outLeft), 9.0f);
        std::fill (std::begin (outRight), std::end (outRight), 9.0f);
        AudioBusBuffers inBus;
        inBus.numChannels = 2;
        inBus.channelBuffers32 = ins;
        AudioBusBuffers outBus;
        outBus.numChannels = 2;
        outBus.channelBuffers32 = outs;
        // The constructor leaves the event, parameter and context pointers null, so the processor
        // also has to cope with a block that brings none of them.
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = 256;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        // Success is expected from the instances without a kernel as well; an error could make a
        // host drop the track.
        EXPECT_EQ (instances[k].processor->process (data), kResultOk) << k;
        // Instances with a kernel may change the signal, so only their result is checked.
        if (k < 32)
            continue;
        // Compares all 1024 bytes (256 floats of 4), so the input must arrive bit for bit, with no
        // gain or rounding.
        EXPECT_EQ (std::memcmp (outLeft, left, sizeof left), 0) << k;
        EXPECT_EQ (std::memcmp (outRight, right, sizeof right), 0) << k;
        // One bit per channel; a set bit would let the host treat the passed-through signal as
        // silence.
        EXPECT_EQ (outBus.silenceFlags, 0u);
        // The runtime-health report the page shows says why.
        bool told = false;
        // Several reports may have arrived; one that names the reason is enough.
        for (const std::string& report : instances[k].recorder.reports)
            told = told || report.find ("no kernel slot: this process already runs 32 instances") !=
                               std::string::npos;
        EXPECT_TRUE (told) << k;
    }
    // Undoes the set-up in reverse order. The references go when the vector is destroyed, before
    // the host, which was declared earlier.
    for (Instance& in : instances)
    {
        in.processor->setProcessing (false);
        in.component->setActive (false);
        in.component->terminate ();
    }
}

} // namespace
