// Where a bank that a restored state names is loaded from.
#pragma once

#include <string>

namespace tevlo
{

// The locator itself; for a hosted pack, its folder in the download cache
// when both the cache and the pinned digest are known.
std::string runtimeBankFolder (const std::string& source, const std::string& locator, const std::string& sha256);

} // namespace tevlo
