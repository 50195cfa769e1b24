/*
 * Turns a stored bank reference into the folder to load or a refusal text. Anything but a hosted
 * bank with a digest passes through unchecked; the rest is decided by the state
 * checkHostedBankFolder reports for the cache.
 */
#include "bank_locator.h"

#include "banks/hosted_download.h"
#include "banks/pack_paths.h"

namespace tevlo
{

RuntimeBankSite runtimeBankSite (const std::string& source, const std::string& locator,
                                 const std::string& sha256)
{
    if (source != "hosted" || sha256.empty ())
        return {locator, {}};
    std::string folder, reason;
    const HostedCacheState state = checkHostedBankFolder (sha256, folder, reason);
    // Built before the switch because two refusals share it; it is used only where folder is set.
    const std::string manifest = "cannot read " + joinPath (folder, "bank.json");
    switch (state)
    {
    case HostedCacheState::verified:
        return {folder, {}};
    case HostedCacheState::absent:
        // A malformed pin names no folder of the cache at all.
        if (folder.empty ())
            return {{}, "cannot read the cached pack: its sha256 pin is not 64 hexadecimal digits"};
        // A well-formed pin without a folder is no refusal: the loader gets the path and reports
        // the pack missing itself.
        return {folder, {}};
    case HostedCacheState::mismatch:
        return {folder, manifest + ": the cached pack does not match its pinned archive"};
    case HostedCacheState::unchecked:
        return {folder, manifest + ": the cached pack could not be checked (" + reason + ")"};
    case HostedCacheState::noCache:
        break;
    }
    // The locator cannot be checked against the pin without a cache.
    return {locator,
            "cannot read " + joinPath (locator, "bank.json") + ": there is no bank cache to verify it in"};
}

} // namespace tevlo
