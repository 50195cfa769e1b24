// What the editor page and the bridge exchange: the bridge script injected
// before any page script, the script that hands one controller message to the
// page, and the page's address for a page folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tevlo
{

// Defines window.tevloHost once per page (postMessage, onMessage, _deliver).
extern const char* const kPageBridgeScript;

// The script that delivers one controller JSON text to the page's handlers;
// nothing for a text that is not valid UTF-8.
std::optional<std::string> pageDeliveryScript (std::string_view json);

// "tevlo-ui://bundle-<16 hex digits>/index.html", the digits an FNV-1a hash
// of the folder's text as given.
std::string pageUrlForRoot (std::string_view root);

} // namespace tevlo
