/*
 * Registers classes and answers the host's questions about them by index, or creates them by class
 * id. Registration stores the 8-bit description and its wide form together, so each query is a
 * plain copy from one entry. Classes have to be registered before the host counts or creates them.
 * The entries are not locked, so registering or removing must not overlap with a query.
 */
#include "vst3/plugin_factory.h"

#include <cstring>

#include "vst3/host_call.h"

namespace Steinberg
{

IPluginFactory* gPluginFactory = nullptr;

namespace
{

// Copies at most N - 1 characters and then ends the text, so "abcd" into four elements becomes
// "abc" and a zero. fromSize bounds the read when the source array has no terminator. Going
// through unsigned char keeps byte 0xE9 as 0x00E9; a signed char would widen to 0xFFE9.
template <size_t N> void widen (char16 (&to)[N], const char8* from, size_t fromSize)
{
    size_t i = 0;
    for (; i + 1 < N && i < fromSize && from[i] != 0; ++i)
        to[i] = static_cast<char16> (static_cast<unsigned char> (from[i]));
    to[i] = 0;
}

template <size_t N> void copyText (char8 (&to)[N], const char8* from, size_t fromSize)
{
    size_t i = 0;
    for (; i + 1 < N && i < fromSize && from[i] != 0; ++i)
        to[i] = from[i];
    // Clears the whole tail, not just one terminator, because the class queries later copy these
    // arrays in full. At least one zero is written, since i stops at N - 1.
    std::memset (to + i, 0, N - i);
}

PClassInfoW wideCopy (const PClassInfo2& from)
{
    PClassInfoW w;
    std::memcpy (w.cid, from.cid, sizeof (TUID));
    w.cardinality = from.cardinality;
    copyText (w.category, from.category, sizeof (from.category));
    widen (w.name, from.name, sizeof (from.name));
    w.classFlags = from.classFlags;
    copyText (w.subCategories, from.subCategories, sizeof (from.subCategories));
    widen (w.vendor, from.vendor, sizeof (from.vendor));
    widen (w.version, from.version, sizeof (from.version));
    widen (w.sdkVersion, from.sdkVersion, sizeof (from.sdkVersion));
    return w;
}

} // namespace

// FUNKNOWN_CTOR starts the reference count at one, and that reference belongs to whoever created
// the factory.
CPluginFactory::CPluginFactory (const PFactoryInfo& info)
    : factoryInfo_ (info){FUNKNOWN_CTOR}

      CPluginFactory::~CPluginFactory ()
{
    // Clears the global only if it still points here, so destroying another factory leaves the
    // current one in place.
    if (gPluginFactory == this)
        gPluginFactory = nullptr;
    FUNKNOWN_DTOR
}

IMPLEMENT_REFCOUNT (CPluginFactory)

tresult PLUGIN_API CPluginFactory::queryInterface (FIDString _iid, void** obj)
{
    if (!tevlo::validInterfaceQuery (_iid, obj))
        return kInvalidArgument;
    // The macro returns on a match with a reference added. FUnknown is answered through
    // IPluginFactory, so a query for either gives the same pointer.
    QUERY_INTERFACE (_iid, obj, IPluginFactory::iid, IPluginFactory)
    QUERY_INTERFACE (_iid, obj, IPluginFactory2::iid, IPluginFactory2)
    QUERY_INTERFACE (_iid, obj, IPluginFactory3::iid, IPluginFactory3)
    QUERY_INTERFACE (_iid, obj, FUnknown::iid, IPluginFactory)
    *obj = nullptr;
    return kNoInterface;
}

// Converts the shorter description and hands it to the other overload, so both kinds end up in the
// same list. Fields that PClassInfo lacks keep what the PClassInfo2 constructor gave them.
bool CPluginFactory::registerClass (const PClassInfo* info, CreateFunction createFunc, void* context)
{
    if (!info || !createFunc)
        return false;
    PClassInfo2 info2;
    std::memcpy (info2.cid, info->cid, sizeof (TUID));
    info2.cardinality = info->cardinality;
    copyText (info2.category, info->category, sizeof (info->category));
    copyText (info2.name, info->name, sizeof (info->name));
    return registerClass (&info2, createFunc, context);
}

bool CPluginFactory::registerClass (const PClassInfo2* info, CreateFunction createFunc, void* context)
{
    if (!info || !createFunc)
        return false;
    // Duplicate ids are not refused; createInstance uses the first entry that matches. The context
    // pointer is kept as given and has to stay valid for as long as the class can be created.
    classes_.push_back (ClassEntry{*info, wideCopy (*info), createFunc, context});
    return true;
}

bool CPluginFactory::isClassRegistered (const FUID& cid) const
{
    for (const auto& entry : classes_)
        if (FUnknownPrivate::iidEqual (entry.info8.cid, cid.toTUID ()))
            return true;
    return false;
}

void CPluginFactory::removeAllClasses ()
{
    classes_.clear ();
}

// The pointer leads into the vector, so it holds only until the next registration or removal.
const CPluginFactory::ClassEntry* CPluginFactory::entryAt (int32 index) const
{
    if (index < 0 || index >= static_cast<int32> (classes_.size ()))
        return nullptr;
    return &classes_[static_cast<size_t> (index)];
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo (PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    std::memcpy (info, &factoryInfo_, sizeof (PFactoryInfo));
    return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses ()
{
    return static_cast<int32> (classes_.size ());
}

tresult PLUGIN_API CPluginFactory::getClassInfo (int32 index, PClassInfo* info)
{
    const ClassEntry* entry = entryAt (index);
    if (!entry || !info)
        return kInvalidArgument;
    std::memcpy (info->cid, entry->info8.cid, sizeof (TUID));
    info->cardinality = entry->info8.cardinality;
    std::memcpy (info->category, entry->info8.category, sizeof (info->category));
    std::memcpy (info->name, entry->info8.name, sizeof (info->name));
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2 (int32 index, PClassInfo2* info)
{
    const ClassEntry* entry = entryAt (index);
    if (!entry || !info)
        return kInvalidArgument;
    std::memcpy (info, &entry->info8, sizeof (PClassInfo2));
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode (int32 index, PClassInfoW* info)
{
    const ClassEntry* entry = entryAt (index);
    if (!entry || !info)
        return kInvalidArgument;
    std::memcpy (info, &entry->info16, sizeof (PClassInfoW));
    return kResultOk;
}

// The out pointer is cleared first, so it is null on every failure once obj itself is valid. The
// first entry with the id decides the result: if its create function fails or the object lacks the
// interface, no later entry is tried.
tresult PLUGIN_API CPluginFactory::createInstance (FIDString cid, FIDString iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid)
        return kInvalidArgument;
    for (const auto& entry : classes_)
    {
        if (!FUnknownPrivate::iidEqual (entry.info8.cid, cid))
            continue;
        // A create function that throws must not take the host down.
        FUnknown* instance = tevlo::guardedHostCall (static_cast<FUnknown*> (nullptr),
                                                     [&] { return entry.create (entry.context); });
        if (!instance)
            break;
        tresult result = instance->queryInterface (iid, obj);
        // Drops the reference that came from the create function. After a successful query the
        // caller's own reference keeps the object alive; after a failed one this normally destroys
        // it.
        instance->release ();
        if (result == kResultOk && *obj)
            return kResultOk;
        *obj = nullptr;
        break;
    }
    return kNoInterface;
}

tresult PLUGIN_API CPluginFactory::setHostContext (FUnknown* context)
{
    // The old run loop is let go first, so a null context, or one without IRunLoop, leaves none
    // stored.
    runLoop_ = nullptr;
    if (context)
    {
        Linux::IRunLoop* loop = nullptr;
        if (context->queryInterface (Linux::IRunLoop::iid, reinterpret_cast<void**> (&loop)) == kResultOk)
            runLoop_ = owned (loop);
    }
    return kResultTrue;
}

} // namespace Steinberg
