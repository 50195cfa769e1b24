/*
 * Turns a bundle path into a shared object, loads it and reads what its factory offers. Loading
 * runs in fixed steps: resolve the file, open it, find the entry and exit functions, enter, take
 * the factory, then ask for its newer interfaces. Each step records its result in the Module, and
 * unload undoes just the steps that were recorded. The same cleanup therefore serves a load that
 * stopped halfway, an explicit unload and the destructor.
 */
#include "tools/vst3_hosting/module.h"

#include "tools/vst3_hosting/text.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <filesystem>

namespace tevlo::hosting
{

namespace fs = std::filesystem;
using namespace Steinberg;

namespace
{

// Gives the machine part of the bundle's folder name, such as x86_64, or an empty string when
// uname fails.
std::string machineName ()
{
    utsname names{};
    if (uname (&names) != 0)
        return {};
    return names.machine;
}

bool hasSuffix (const std::string& text, const std::string& suffix)
{
    // The length check comes first, since a suffix longer than the text would make the start
    // position wrap around.
    return text.size () >= suffix.size () &&
           text.compare (text.size () - suffix.size (), suffix.size (), suffix) == 0;
}

template <std::size_t N> std::string classText (const char8 (&field)[N])
{
    return fieldText (field);
}

template <std::size_t N> std::string classText (const char16 (&field)[N])
{
    return toUtf8 (field);
}

// The second and the Unicode class infos carry the same fields, in 8-bit
// and in UTF-16 text.
template <typename Info> void copyExtendedInfo (const Info& info, ClassEntry& entry)
{
    // The name is overwritten too, so the richer info wins over the plain one already stored in
    // the entry.
    entry.name = classText (info.name);
    entry.classFlags = info.classFlags;
    entry.subCategories = classText (info.subCategories);
    entry.vendor = classText (info.vendor);
    entry.version = classText (info.version);
    entry.sdkVersion = classText (info.sdkVersion);
    entry.hasInfo2 = true;
}

} // namespace

std::string resolveModulePath (const std::string& path, std::string& error)
{
    std::error_code ec;
    fs::path given (path);
    // The error_code overloads report a missing or unreadable path as false instead of throwing.
    if (fs::is_regular_file (given, ec))
        return given.string ();
    if (!fs::is_directory (given, ec))
    {
        error = "no such bundle or module: " + path;
        return {};
    }
    // A trailing slash leaves an empty file name; look at the folder itself.
    fs::path bundle = given.has_filename () ? given : given.parent_path ();
    // For /x/Foo.vst3/ on x86_64 the bundle is /x/Foo.vst3, the stem Foo, and the module
    // /x/Foo.vst3/Contents/x86_64-linux/Foo.so. A folder without the suffix keeps its whole name
    // as the stem.
    std::string stem = bundle.filename ().string ();
    if (hasSuffix (stem, ".vst3"))
        stem.resize (stem.size () - 5);
    fs::path module = bundle / "Contents" / (machineName () + "-linux") / (stem + ".so");
    if (!fs::is_regular_file (module, ec))
    {
        error = "bundle has no module at " + module.string ();
        return {};
    }
    return module.string ();
}

std::unique_ptr<Module> Module::load (const std::string& path, FUnknown* hostContext, std::string& error)
{
    std::string file = resolveModulePath (path, error);
    if (file.empty ())
        return nullptr;

    // Owned from the start, so every early return below runs the destructor, which closes whatever
    // was opened.
    std::unique_ptr<Module> module (new Module);
    module->path_ = file;
    // RTLD_LOCAL keeps this module's symbols from satisfying lookups of libraries loaded later.
    module->handle_ = dlopen (file.c_str (), RTLD_LAZY | RTLD_LOCAL);
    if (module->handle_ == nullptr)
    {
        const char* reason = dlerror ();
        error = std::string ("dlopen failed: ") + (reason ? reason : "unknown error");
        return nullptr;
    }
    // Both functions are required before either is called, so a module that has been entered can
    // also be exited.
    module->entry_ = reinterpret_cast<EntryFunction> (dlsym (module->handle_, "ModuleEntry"));
    module->exit_ = reinterpret_cast<ExitFunction> (dlsym (module->handle_, "ModuleExit"));
    if (module->entry_ == nullptr || module->exit_ == nullptr)
    {
        error = "module does not export ModuleEntry and ModuleExit";
        return nullptr;
    }
    if (!module->entry_ (module->handle_))
    {
        error = "ModuleEntry returned false";
        return nullptr;
    }
    // Set only after a successful entry; unload calls ModuleExit only when this is true.
    module->entered_ = true;

    using GetFactory = IPluginFactory*(PLUGIN_API*)();
    auto getFactory = reinterpret_cast<GetFactory> (dlsym (module->handle_, "GetPluginFactory"));
    if (getFactory == nullptr)
    {
        error = "module does not export GetPluginFactory";
        return nullptr;
    }
    module->factory_ = getFactory ();
    if (module->factory_ == nullptr)
    {
        error = "GetPluginFactory returned null";
        return nullptr;
    }
    void* obj = nullptr;
    // A successful query adds a reference, which factory2_ holds until unload releases it; the
    // same goes for factory3_.
    if (module->factory_->queryInterface (IPluginFactory2::iid, &obj) == kResultOk && obj)
        module->factory2_ = static_cast<IPluginFactory2*> (obj);
    obj = nullptr;
    if (module->factory_->queryInterface (IPluginFactory3::iid, &obj) == kResultOk && obj)
        module->factory3_ = static_cast<IPluginFactory3*> (obj);
    if (module->factory3_ && hostContext)
        module->factory3_->setHostContext (hostContext);
    return module;
}

Module::~Module ()
{
    unload ();
}

bool Module::unload ()
{
    // The factory's code lives in the module, so its references must go before ModuleExit and
    // dlclose.
    if (factory3_)
        factory3_->release ();
    if (factory2_)
        factory2_->release ();
    if (factory_)
        factory_->release ();
    // Cleared pointers and flags make a second unload do nothing and return true, as when the
    // destructor follows an explicit call.
    factory3_ = nullptr;
    factory2_ = nullptr;
    factory_ = nullptr;
    bool exited = true;
    if (entered_)
    {
        // Extra entries are paid back first and their results dropped; only the last exit decides
        // the return value.
        for (; extraEntries_ > 0; --extraEntries_)
            exit_ ();
        exited = exit_ ();
        entered_ = false;
    }
    if (handle_)
        dlclose (handle_);
    handle_ = nullptr;
    return exited;
}

bool Module::enterAgain ()
{
    if (!entry_ || !entry_ (handle_))
        return false;
    ++extraEntries_;
    return true;
}

bool Module::exitOnce ()
{
    // Refuses once the extra entries are used up, leaving the module's own exit to unload.
    if (extraEntries_ == 0 || !exit_)
        return false;
    --extraEntries_;
    return exit_ ();
}

bool Module::factoryInfo (PFactoryInfo& info) const
{
    return factory_ && factory_->getFactoryInfo (&info) == kResultOk;
}

std::vector<ClassEntry> Module::classes () const
{
    std::vector<ClassEntry> out;
    if (!factory_)
        return out;
    int32 count = factory_->countClasses ();
    for (int32 i = 0; i < count; ++i)
    {
        ClassEntry entry;
        PClassInfo info{};
        // A class whose plain info fails is left out, so positions in the result can differ from
        // factory indices.
        if (factory_->getClassInfo (i, &info) != kResultOk)
            continue;
        std::copy (std::begin (info.cid), std::end (info.cid), entry.cid.begin ());
        entry.category = fieldText (info.category);
        entry.name = fieldText (info.name);
        entry.cardinality = info.cardinality;
        PClassInfoW infoW{};
        PClassInfo2 info2{};
        // The Unicode info is preferred, then the 8-bit one; with neither, hasInfo2 stays false
        // and the plain fields stand.
        if (factory3_ && factory3_->getClassInfoUnicode (i, &infoW) == kResultOk)
            copyExtendedInfo (infoW, entry);
        else if (factory2_ && factory2_->getClassInfo2 (i, &info2) == kResultOk)
            copyExtendedInfo (info2, entry);
        out.push_back (std::move (entry));
    }
    return out;
}

} // namespace tevlo::hosting
