/*
 * Finds the plug-in's folders from the path of its own loaded image, which dladdr and realpath
 * give for an address inside it. A step that fails returns an empty string, and the steps after it
 * pass that on.
 */
#include "ui_root.h"

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <sys/stat.h>

namespace
{

// The real path of the loaded image holding `address`.
std::string imagePath (const void* address)
{
    Dl_info info{};
    if (!address || ::dladdr (address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return {};
    std::unique_ptr<char, decltype (&std::free)> real (::realpath (info.dli_fname, nullptr), &std::free);
    return real ? std::string (real.get ()) : std::string ();
}

std::string dropLastComponent (const std::string& path)
{
    const std::size_t slash = path.rfind ('/');
    // A slash at 0 counts as none, so "/x.so" gives an empty string and not the file system's
    // root.
    return slash == std::string::npos || slash == 0 ? std::string () : path.substr (0, slash);
}

// Only its address is used: it lies in this image, so dladdr names the plug-in and not the host.
const int kAnchor = 0;

} // namespace

std::string tevloUiRootForImageAddress (const void* address)
{
    // "/b/Contents/m/x.so" becomes "/b/Contents/m" and then "/b/Contents".
    const std::string contents = dropLastComponent (dropLastComponent (imagePath (address)));
    if (contents.empty ())
        return {};
    std::string root = contents + "/Resources/ui";
    struct stat st
    {
    };
    if (::stat (root.c_str (), &st) != 0 || !S_ISDIR (st.st_mode))
        return {};
    return root;
}

namespace tevlo
{

std::string pluginUiRoot ()
{
    return tevloUiRootForImageAddress (&kAnchor);
}

std::string pluginEditorHelperPath ()
{
    const std::string folder = dropLastComponent (imagePath (&kAnchor));
    return folder.empty () ? std::string () : folder + "/" + kEditorHelperName;
}

} // namespace tevlo

extern "C"
{
    const char* tevloPluginUiRootForDiagnostics ()
    {
        thread_local std::string root;
        root = tevlo::pluginUiRoot ();
        return root.c_str ();
    }
}
