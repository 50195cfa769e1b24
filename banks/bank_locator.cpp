#include "bank_locator.h"

#include <filesystem>
#include <system_error>

#include "banks/hosted_download.h"

namespace tevlo
{
namespace
{

// Only a pin can name a folder of the cache; anything else could walk out.
bool namesACacheFolder (const std::string& pin)
{
    return pin.size () == 64 && pin.find_first_not_of ("0123456789abcdefABCDEF") == std::string::npos;
}

// A folder whose bank.json cannot be opened whatever the cache holds: a
// character device has no entries. Keeping the folder's path in it keeps the
// loader's "cannot read" text pointing at the pack.
std::string unreadableFolder (const std::string& folder)
{
    return "/dev/null" + (folder.empty () || folder[0] != '/' ? "/" + folder : folder);
}

} // namespace

std::string runtimeBankFolder (const std::string& source, const std::string& locator,
                               const std::string& sha256)
{
    if (source != "hosted" || sha256.empty ())
        return locator;
    // An unverified folder is never handed on; the locator cannot be checked
    // against the pin either, so without a cache the pack is simply missing.
    const std::string root = hostedBankCacheRoot ();
    if (root.empty ())
        return unreadableFolder (locator);
    if (std::string verified = verifiedHostedBankFolder (sha256); !verified.empty ())
        return verified;
    const std::string folder = root + "/" + sha256;
    std::error_code ec;
    if (namesACacheFolder (sha256) &&
        std::filesystem::symlink_status (folder, ec).type () == std::filesystem::file_type::not_found)
        return folder;
    return unreadableFolder (folder);
}

} // namespace tevlo
