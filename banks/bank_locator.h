// Where a bank that a restored state names is loaded from.
#pragma once

#include <string>

namespace tevlo
{

// The folder to load, or a refusal: when `refusal` is set nothing may be
// loaded, and the load fails as a missing pack with that text.
struct RuntimeBankSite
{
    std::string folder;
    std::string refusal;
};

// The locator itself, except for a hosted pack with a pinned digest: its
// folder in the download cache, and only while that folder still verifies
// against the archive kept beside it. An absent cache folder is named as it
// is, so the loader reports it missing; a folder that does not verify, or
// could not be checked, is refused with its real path and the reason.
RuntimeBankSite runtimeBankSite (const std::string& source, const std::string& locator,
                                 const std::string& sha256);

} // namespace tevlo
