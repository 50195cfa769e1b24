#include "bank_locator.h"

#include "banks/hosted_download.h"

namespace tevlo
{

std::string runtimeBankFolder (const std::string& source, const std::string& locator, const std::string& sha256)
{
    // The cache root is asked for only when a digest could name a folder in
    // it, since asking creates the cache.
    if (source != "hosted" || sha256.empty ())
        return locator;
    const std::string root = hostedBankCacheRoot ();
    return root.empty () ? locator : root + "/" + sha256;
}

} // namespace tevlo
