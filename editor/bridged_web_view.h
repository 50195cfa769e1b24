// A web view bridged to a BridgeHost: the page's messages go to the host's
// handleBridgeMessage, and the host's sink delivers its texts into the page.
// On Linux the view lives in the editor helper process; the handle stands for
// it where a platform web view object would.
#pragma once

#include <memory>
#include <string>

#include "embed_window.h"
#include "helper_process.h"
#include "pluginterfaces/gui/iplugview.h"

namespace tevlo
{

class BridgeHost;

struct BridgedWebView
{
    std::shared_ptr<EditorHelperProcess> process;
    // The window the helper's window lives in; null when none could be made
    // (the helper then goes straight into the host's window).
    std::unique_ptr<EmbedWindow> window;
};

struct WebViewFrame
{
    unsigned long parentWindow = 0; // X11 window id
    int width = 0;
    int height = 0;
};

// tevloCreateBridgedWebView with the helper executable named.
BridgedWebView* createBridgedWebView (BridgeHost* host, const char* folder, const WebViewFrame& frame,
                                      Steinberg::Linux::IRunLoop* runLoop, const std::string& helperPath);

void resizeBridgedWebView (BridgedWebView* view, int width, int height);

} // namespace tevlo

// Null with onEditorError on the host when no view can be made; otherwise the
// view (owned by the caller until tevloDetachBridgedWebView), the host's sink
// installed and onEditorOpened called.
tevlo::BridgedWebView* tevloCreateBridgedWebView (tevlo::BridgeHost* host, const char* folder,
                                                  const tevlo::WebViewFrame& frame,
                                                  Steinberg::Linux::IRunLoop* runLoop);

// onEditorClosed and an empty sink for the host (when given); the view's
// helper is ended and the handle freed (when given).
void tevloDetachBridgedWebView (tevlo::BridgedWebView* view, tevlo::BridgeHost* host);
