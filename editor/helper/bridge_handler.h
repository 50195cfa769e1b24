// TevloBridgeHandler_TevloParametricEq: carries the page's script messages
// ("tevlo") to the plug-in as channel lines, and the plug-in's messages into
// the page. Only string bodies are passed on.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

class TevloBridgeHandler_TevloParametricEq
{
  public:
    explicit TevloBridgeHandler_TevloParametricEq (int channelFd) : channel_ (channelFd) {}

    // Installs the bridge script and the "tevlo" message handler.
    void registerOn (WebKitUserContentManager* manager);

    void didReceiveScriptMessage (WebKitJavascriptResult* message);
    // One controller JSON text for the page.
    void deliver (WebKitWebView* view, const std::string& json) const;
    // Writes one whole line to the plug-in; false once the plug-in is gone.
    bool send (const std::string& line);

  private:
    int channel_;
};
