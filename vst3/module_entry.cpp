/*
 * Runs the module's set-up and tear-down hooks once per load, with a mutex guarding the shared
 * count and handle. If a host calls both entry names, the count reaches 2 and InitModule runs
 * once; the first exit only lowers it to 1 and the second runs DeinitModule.
 */
#include "vst3/module_entry.h"

#include <mutex>

#include "pluginterfaces/base/fplatform.h"

namespace Steinberg
{
void* moduleHandle = nullptr;
} // namespace Steinberg

__attribute__ ((weak)) bool InitModule ()
{
    return true;
}
__attribute__ ((weak)) bool DeinitModule ()
{
    return true;
}

namespace
{

// One count for both pairs of names: a host may use either, and the hooks must
// run once per load whichever it uses.
std::mutex entryMutex;
int entryCount = 0;

bool enter (void* handle)
{
    std::lock_guard<std::mutex> lock (entryMutex);
    if (++entryCount != 1)
        return true;
    // Stored before the hook so that InitModule can already read it. The mutex is held meanwhile,
    // so a hook must not call an entry or exit function.
    Steinberg::moduleHandle = handle;
    if (!InitModule ())
    {
        // Back to zero, so a later entry tries InitModule again.
        entryCount = 0;
        Steinberg::moduleHandle = nullptr;
        return false;
    }
    return true;
}

bool leave ()
{
    std::lock_guard<std::mutex> lock (entryMutex);
    if (entryCount <= 0)
    {
        entryCount = 0;
        return false;
    }
    if (--entryCount > 0)
        return true;
    bool result = DeinitModule ();
    Steinberg::moduleHandle = nullptr;
    return result;
}

} // namespace

extern "C"
{
    SMTG_EXPORT_SYMBOL bool ModuleEntry (void* sharedLibraryHandle)
    {
        return enter (sharedLibraryHandle);
    }
    SMTG_EXPORT_SYMBOL bool ModuleExit ()
    {
        return leave ();
    }
    SMTG_EXPORT_SYMBOL bool bundleEntry (void* bundleRef)
    {
        return enter (bundleRef);
    }
    SMTG_EXPORT_SYMBOL bool bundleExit ()
    {
        return leave ();
    }
}
