// Where the editor's web view may go: only to the page's own "tevlo-ui"
// scheme. Links, redirects and scripts that try to leave it (http, file,
// data, javascript, another custom scheme) are refused, and so is every
// request for a new window.
#pragma once

#include <string_view>

namespace tevlo
{

inline constexpr std::string_view kUiScheme = "tevlo-ui";

// True when a top-level or frame navigation to `uri` may proceed.
bool navigationAllowed (std::string_view uri);

} // namespace tevlo
