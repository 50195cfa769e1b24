// CPluginFactory: the class registry a module hands to its host. It keeps each
// class's 8-bit description and a UTF-16 copy, creates instances by class id and
// remembers the host's run loop when the host gives it a context.
#pragma once

#include <vector>

#include "base/source/fobject.h"
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"

namespace Steinberg
{

class CPluginFactory : public IPluginFactory3
{
  public:
    using CreateFunction = FUnknown* (*)(void* context);

    explicit CPluginFactory (const PFactoryInfo& info);
    virtual ~CPluginFactory ();

    bool registerClass (const PClassInfo* info, CreateFunction createFunc, void* context = nullptr);
    bool registerClass (const PClassInfo2* info, CreateFunction createFunc, void* context = nullptr);
    bool isClassRegistered (const FUID& cid) const;
    void removeAllClasses ();

    // The run loop the host handed over through setHostContext, if any.
    Linux::IRunLoop* getRunLoop () const { return runLoop_; }

    DECLARE_FUNKNOWN_METHODS

    // IPluginFactory
    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) SMTG_OVERRIDE;
    int32 PLUGIN_API countClasses () SMTG_OVERRIDE;
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) SMTG_OVERRIDE;
    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) SMTG_OVERRIDE;
    // IPluginFactory2
    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) SMTG_OVERRIDE;
    // IPluginFactory3
    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) SMTG_OVERRIDE;
    tresult PLUGIN_API setHostContext (FUnknown* context) SMTG_OVERRIDE;

  private:
    struct ClassEntry
    {
        PClassInfo2 info8;
        PClassInfoW info16;
        CreateFunction create;
        void* context;
    };

    const ClassEntry* entryAt (int32 index) const;

    PFactoryInfo factoryInfo_;
    std::vector<ClassEntry> classes_;
    IPtr<Linux::IRunLoop> runLoop_;
};

// The module's one factory, set by the plug-in's GetPluginFactory and cleared
// when the factory goes away.
extern IPluginFactory* gPluginFactory;

} // namespace Steinberg
