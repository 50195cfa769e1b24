// Where a bank that a restored state names is loaded from.
#pragma once

#include <string>

namespace tevlo
{

// The locator itself, except for a hosted pack with a pinned digest: its
// folder in the download cache, and only while that folder still verifies
// against the archive kept beside it. A pack that does not verify (or no
// cache) yields a folder the loader cannot read, so it fails as a missing
// pack: the cache folder's own path when nothing is there, else that path
// under /dev/null, which can hold no entries.
std::string runtimeBankFolder (const std::string& source, const std::string& locator,
                               const std::string& sha256);

} // namespace tevlo
