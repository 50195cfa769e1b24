// Where the plug-in's page folder and editor helper are: beside the loaded
// shared object, <bundle>/Contents/Resources/ui and
// <bundle>/Contents/<machine>-linux/tevlo-editor-helper.
#pragma once

#include <string>

inline constexpr const char* kEditorHelperName = "tevlo-editor-helper";

// The page folder of the loaded image holding `address`: the image's path
// with its last two components replaced by Resources/ui, when that is a
// folder; empty otherwise (also for a null address).
std::string tevloUiRootForImageAddress (const void* address);

extern "C"
{
    // The plug-in's page folder, computed anew on each call and kept in a
    // per-thread string until the thread's next call; "" when there is none.
    const char* tevloPluginUiRootForDiagnostics ();
}

namespace tevlo
{

std::string pluginUiRoot ();
// The helper executable beside the plug-in's shared object; empty when the
// image cannot be found.
std::string pluginEditorHelperPath ();

} // namespace tevlo
