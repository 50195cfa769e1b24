/*
 * Builds the texts that tie a page to the bridge: a fixed script that wraps messages in both
 * directions, a call that carries one JSON text, and an address derived from the folder's text.
 */
#include "page_bridge.h"

#include <cstdint>
#include <cstdio>

#include "formats/utf8_text.h"

namespace tevlo
{

const char* const kPageBridgeScript =
    "(function () {  if (window.tevloHost) { return; }  var handlers = [];  window.tevloHost = {    "
    "postMessage: function (message) {      "
    "window.webkit.messageHandlers.tevlo.postMessage(JSON.stringify(message));    },    "
    "onMessage: function (handler) { handlers.push(handler); },    _deliver: function (message) {      "
    "for (var i = 0; i < handlers.length; i += 1) {        "
    "try { handlers[i](message); } catch (error) { console.error(error); }      }    }  };})();";

std::optional<std::string> pageDeliveryScript (std::string_view json)
{
    if (!isUtf8 (json, Utf8Nul::allowed))
        return std::nullopt;
    // The JSON goes in unquoted as a JavaScript expression, so handlers get a value and not a
    // string: {"a":1} ends up as _deliver({"a":1});.
    std::string script ("window.tevloHost && window.tevloHost._deliver(");
    script.append (json);
    script.append (");");
    return script;
}

std::string pageUrlForRoot (std::string_view root)
{
    std::uint64_t h = 0x14650fb0739d0383ull;
    for (const char c : root)
    {
        // Through unsigned char, so that a byte above 0x7F is not sign-extended into the upper
        // bits.
        h ^= static_cast<unsigned char> (c);
        h *= 0x100000001b3ull;
    }
    char url[64];
    std::snprintf (url, sizeof url, "tevlo-ui://bundle-%016llx/index.html",
                   static_cast<unsigned long long> (h));
    return url;
}

} // namespace tevlo
