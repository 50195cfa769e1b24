#include "page_bridge.h"

#include <cstdint>
#include <cstdio>

namespace tevlo
{

const char* const kPageBridgeScript =
    "(function () {  if (window.tevloHost) { return; }  var handlers = [];  window.tevloHost = {    "
    "postMessage: function (message) {      "
    "window.webkit.messageHandlers.tevlo.postMessage(JSON.stringify(message));    },    "
    "onMessage: function (handler) { handlers.push(handler); },    _deliver: function (message) {      "
    "for (var i = 0; i < handlers.length; i += 1) {        "
    "try { handlers[i](message); } catch (error) { console.error(error); }      }    }  };})();";

bool isValidUtf8 (std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size ())
    {
        const auto b = static_cast<unsigned char> (text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (b < 0x80)
        {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF)
            extra = 1, cp = b & 0x1Fu;
        else if (b >= 0xE0 && b <= 0xEF)
            extra = 2, cp = b & 0x0Fu;
        else if (b >= 0xF0 && b <= 0xF4)
            extra = 3, cp = b & 0x07u;
        else
            return false;
        if (text.size () - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
        {
            const auto c = static_cast<unsigned char> (text[i + k]);
            if ((c & 0xC0u) != 0x80u)
                return false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> pageDeliveryScript (std::string_view json)
{
    if (!isValidUtf8 (json))
        return std::nullopt;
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
        h ^= static_cast<unsigned char> (c);
        h *= 0x100000001b3ull;
    }
    char url[64];
    std::snprintf (url, sizeof url, "tevlo-ui://bundle-%016llx/index.html",
                   static_cast<unsigned long long> (h));
    return url;
}

} // namespace tevlo
