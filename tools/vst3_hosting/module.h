// A VST3 module loaded the way Linux hosts load it: dlopen the shared object of
// the bundle, call ModuleEntry, take the factory; on unload release the
// factory, call ModuleExit and only then dlclose.
#pragma once

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tevlo::hosting
{

// BUNDLE.vst3 becomes BUNDLE.vst3/Contents/<machine>-linux/BUNDLE.so; a path
// naming a shared object directly is kept. Empty on failure, with the reason.
std::string resolveModulePath (const std::string& path, std::string& error);

// What a factory says about one of its classes, merged from the plainest
// class info and the richer versions the factory offers.
struct ClassEntry
{
    std::array<char, 16> cid{};
    std::string category;
    std::string name;
    std::int32_t cardinality = 0;
    std::uint32_t classFlags = 0;
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
    bool hasInfo2 = false;

    const char* tuid () const { return cid.data (); }
};

class Module
{
  public:
    // Loads and enters the module. The host context, when given, goes to
    // IPluginFactory3::setHostContext.
    static std::unique_ptr<Module> load (const std::string& path, Steinberg::FUnknown* hostContext,
                                         std::string& error);
    ~Module ();

    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    const std::string& path () const { return path_; }
    Steinberg::IPluginFactory* factory () const { return factory_; }
    Steinberg::IPluginFactory2* factory2 () const { return factory2_; }
    Steinberg::IPluginFactory3* factory3 () const { return factory3_; }

    // Extra entries and exits on top of the one pair the module does itself,
    // for checking that the module counts them.
    bool enterAgain ();
    bool exitOnce ();
    // Releases the factory, calls the last ModuleExit and closes the module;
    // false when that ModuleExit returned false. The destructor does the same.
    bool unload ();

    bool factoryInfo (Steinberg::PFactoryInfo& info) const;
    std::vector<ClassEntry> classes () const;

  private:
    Module () = default;

    using EntryFunction = bool (*) (void*);
    using ExitFunction = bool (*) ();

    std::string path_;
    void* handle_ = nullptr;
    EntryFunction entry_ = nullptr;
    ExitFunction exit_ = nullptr;
    int extraEntries_ = 0;
    bool entered_ = false;
    Steinberg::IPluginFactory* factory_ = nullptr;
    Steinberg::IPluginFactory2* factory2_ = nullptr;
    Steinberg::IPluginFactory3* factory3_ = nullptr;
};

} // namespace tevlo::hosting
