/*
 * Drives CPluginFactory directly, without loading a bundle. Classes are registered as an info
 * record with a creation function, then read back, instantiated and queried through the factory's
 * interfaces. createComponent counts its calls in a shared counter, which a test resets before
 * relying on it. Each factory starts with the one reference that new gives it and is destroyed by
 * the closing release(), so references taken in between must be returned first.
 */
#include "vst3/plugin_factory.h"

#include <cstring>

#include <gtest/gtest.h>

#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/vstcomponent.h"
#include "support/fake_run_loop.h"

using namespace Steinberg;

namespace
{

const FUID kFirst (0x11111111, 0x22222222, 0x33333333, 0x44444444);
const FUID kSecond (0x55555555, 0x66666666, 0x77777777, 0x88888888);

int created = 0;

// The new object carries one reference, which passes to the factory. The cast picks one definite
// FUnknown base, as Component inherits several.
FUnknown* createComponent (void*)
{
    ++created;
    return static_cast<Vst::IComponent*> (new Vst::Component);
}

PFactoryInfo factoryInfo ()
{
    return PFactoryInfo ("Vendor", "https://example.invalid", "a@b.c", PFactoryInfo::kUnicode);
}

TEST (CPluginFactory, CopiesFactoryAndClassInfo)
{
    auto* factory = new CPluginFactory (factoryInfo ());
    PClassInfo2 info (kFirst.toTUID (), PClassInfo::kManyInstances, kVstAudioEffectClass, "Caf\xc3\xa9 EQ", 0,
                      "Fx|EQ", "Vendor", "1.2.3", "VST 3.8.1");
    ASSERT_TRUE (factory->registerClass (&info, createComponent));
    // Registers through the smaller PClassInfo, so the factory has to hold records of both kinds
    // side by side.
    PClassInfo plain (kSecond.toTUID (), PClassInfo::kManyInstances, kVstComponentControllerClass, "Ctl");
    ASSERT_TRUE (factory->registerClass (&plain, createComponent));
    EXPECT_TRUE (factory->isClassRegistered (kFirst));
    EXPECT_TRUE (factory->isClassRegistered (kSecond));
    EXPECT_EQ (factory->countClasses (), 2);

    PFactoryInfo got;
    ASSERT_EQ (factory->getFactoryInfo (&got), kResultOk);
    EXPECT_STREQ (got.vendor, "Vendor");
    EXPECT_STREQ (got.email, "a@b.c");

    PClassInfo2 got2;
    ASSERT_EQ (factory->getClassInfo2 (0, &got2), kResultOk);
    EXPECT_STREQ (got2.subCategories, "Fx|EQ");
    EXPECT_STREQ (got2.sdkVersion, "VST 3.8.1");
    EXPECT_EQ (std::memcmp (got2.cid, kFirst.toTUID (), sizeof (TUID)), 0);

    // The UTF-16 copy widens byte by byte: a two-byte UTF-8 character stays two units.
    PClassInfoW wide;
    ASSERT_EQ (factory->getClassInfoUnicode (0, &wide), kResultOk);
    const char* name = "Caf\xc3\xa9 EQ";
    // The name has 8 bytes, and <= includes the terminator as a ninth unit. The cast through
    // unsigned char matters where char is signed: 0xC3 would otherwise widen to 0xFFC3 instead of
    // 0x00C3.
    for (size_t i = 0; i <= std::strlen (name); ++i)
        EXPECT_EQ (wide.name[i], static_cast<char16> (static_cast<unsigned char> (name[i]))) << i;
    EXPECT_EQ (wide.version[0], u'1');
    EXPECT_STREQ (wide.subCategories, "Fx|EQ");

    PClassInfo got1;
    ASSERT_EQ (factory->getClassInfo (1, &got1), kResultOk);
    EXPECT_STREQ (got1.category, kVstComponentControllerClass);
    EXPECT_STREQ (got1.name, "Ctl");
    factory->release ();
}

TEST (CPluginFactory, RejectsBadIndexAndNullPointers)
{
    auto* factory = new CPluginFactory (factoryInfo ());
    PClassInfo plain (kFirst.toTUID (), PClassInfo::kManyInstances, kVstAudioEffectClass, "A");
    factory->registerClass (&plain, createComponent);
    PClassInfo info;
    PClassInfo2 info2;
    PClassInfoW infoW;
    // One class is registered, so 0 is the single valid index; -1 and 1 are its direct neighbours.
    for (int32 index : {-1, 1, 100})
    {
        EXPECT_EQ (factory->getClassInfo (index, &info), kInvalidArgument);
        EXPECT_EQ (factory->getClassInfo2 (index, &info2), kInvalidArgument);
        EXPECT_EQ (factory->getClassInfoUnicode (index, &infoW), kInvalidArgument);
    }
    EXPECT_EQ (factory->getClassInfo (0, nullptr), kInvalidArgument);
    EXPECT_EQ (factory->getClassInfo2 (0, nullptr), kInvalidArgument);
    EXPECT_EQ (factory->getClassInfoUnicode (0, nullptr), kInvalidArgument);
    EXPECT_EQ (factory->getFactoryInfo (nullptr), kInvalidArgument);
    factory->release ();
}

TEST (CPluginFactory, CreatesByClassIdAndInterface)
{
    auto* factory = new CPluginFactory (factoryInfo ());
    PClassInfo plain (kFirst.toTUID (), PClassInfo::kManyInstances, kVstAudioEffectClass, "A");
    factory->registerClass (&plain, createComponent);
    created = 0;

    void* obj = nullptr;
    ASSERT_EQ (factory->createInstance (kFirst.toTUID (), Vst::IComponent::iid, &obj), kResultOk);
    ASSERT_NE (obj, nullptr);
    // The creation reference was dropped: the caller's release destroys the object.
    auto* component = static_cast<Vst::IComponent*> (obj);
    // Adding a reference and releasing it must report 1. A 2 would mean that the factory had kept
    // its creation reference, and the last release would then leak the object.
    component->addRef ();
    EXPECT_EQ (component->release (), 1u);
    component->release ();

    // A non-null start value proves that the factory writes null on failure instead of leaving the
    // pointer as it was.
    obj = reinterpret_cast<void*> (1);
    EXPECT_EQ (factory->createInstance (kSecond.toTUID (), Vst::IComponent::iid, &obj), kNoInterface);
    EXPECT_EQ (obj, nullptr);
    obj = reinterpret_cast<void*> (1);
    EXPECT_EQ (factory->createInstance (kFirst.toTUID (), Vst::IEditController::iid, &obj), kNoInterface);
    EXPECT_EQ (obj, nullptr);
    // The unknown class creates nothing. The known class with the wrong interface is created first
    // and then refused, so the count is 2: that one and the successful one.
    EXPECT_EQ (created, 2);
    factory->release ();
}

TEST (CPluginFactory, KeepsTheHostRunLoop)
{
    auto* factory = new CPluginFactory (factoryInfo ());
    tevlo::test::FakeRunLoop loop;
    EXPECT_EQ (factory->setHostContext (&loop), kResultTrue);
    EXPECT_EQ (factory->getRunLoop (), &loop);
    auto* noLoop = new Vst::Component;
    // A context without a run loop is still accepted, but it must clear the loop kept from the
    // previous call.
    EXPECT_EQ (factory->setHostContext (noLoop->unknownCast ()), kResultTrue);
    EXPECT_EQ (factory->getRunLoop (), nullptr);
    // Detaches the context before its last reference is released.
    EXPECT_EQ (factory->setHostContext (nullptr), kResultTrue);
    noLoop->release ();
    factory->release ();
}

TEST (CPluginFactory, AnswersAllThreeFactoryInterfaces)
{
    auto* factory = new CPluginFactory (factoryInfo ());
    // A successful query adds a reference, returned at once so that the final release still
    // destroys the factory.
    for (const FUID* iid :
         {&IPluginFactory::iid, &IPluginFactory2::iid, &IPluginFactory3::iid, &FUnknown::iid})
    {
        void* obj = nullptr;
        ASSERT_EQ (factory->queryInterface (iid->toTUID (), &obj), kResultOk);
        static_cast<FUnknown*> (obj)->release ();
    }
    void* obj = reinterpret_cast<void*> (1);
    EXPECT_EQ (factory->queryInterface (Vst::IComponent::iid, &obj), kNoInterface);
    EXPECT_EQ (obj, nullptr);
    factory->release ();
}

} // namespace
