/*
 * Starts the editor helper process inside an embedding window, connects it to the host through a
 * sink, and takes both down again. Creation reports failure to the host and returns null; on
 * success the caller holds a raw handle that must go back through the detach function. The helper
 * is shared between that handle and the host's sink, so detaching has to release both.
 */
#include "bridged_web_view.h"

#include <cstdio>
#include <new>

#include "controller/bridge_host.h"
#include "formats/utf8_text.h"
#include "page_bridge.h"
#include "ui_root.h"

namespace tevlo
{

BridgedWebView* createBridgedWebView (BridgeHost* host, const char* folder, const WebViewFrame& frame,
                                      Steinberg::Linux::IRunLoop* runLoop, const std::string& helperPath)
{
    if (!host || !folder)
    {
        if (host)
            host->onEditorError ("no ui root");
        return nullptr;
    }
    HelperLaunch launch;
    launch.helperPath = helperPath;
    launch.uiRoot = folder;
    launch.pageUrl = pageUrlForRoot (folder);
    // Made before the launch because the helper is told its parent window's id at start.
    std::unique_ptr<EmbedWindow> window = EmbedWindow::create (frame.parentWindow, frame.width, frame.height);
    launch.parentWindow = window ? window->id () : frame.parentWindow;
    launch.width = frame.width;
    launch.height = frame.height;
    std::string reason;
    auto process = EditorHelperProcess::start (launch, runLoop, host, reason);
    // If this allocation fails, window is still owned here and is released on return along with
    // process.
    auto* view = process ? new (std::nothrow) BridgedWebView{process, std::move (window)} : nullptr;
    if (!view)
    {
        std::fprintf (stderr, "tevlo-plugin-shell: editor helper: %s\n",
                      reason.empty () ? "out of memory" : reason.c_str ());
        host->onEditorError ("webview allocation failed");
        return nullptr;
    }
    // The sink keeps the helper alive as long as the host keeps the sink.
    host->setBridgeSink (
        [process] (const std::string& json)
        {
            // Text that is not valid UTF-8 is dropped without notice to the host.
            if (!isUtf8 (json, Utf8Nul::allowed))
                return;
            process->deliver (json);
        });
    // Called after the sink is installed, so the host can already send to the page from inside
    // this call.
    host->onEditorOpened ();
    return view;
}

void resizeBridgedWebView (BridgedWebView* view, int width, int height)
{
    if (!view)
        return;
    if (view->window)
        view->window->resize (width, height);
    if (view->process)
        view->process->resize (width, height);
}

} // namespace tevlo

tevlo::BridgedWebView* tevloCreateBridgedWebView (tevlo::BridgeHost* host, const char* folder,
                                                  const tevlo::WebViewFrame& frame,
                                                  Steinberg::Linux::IRunLoop* runLoop)
{
    return tevlo::createBridgedWebView (host, folder, frame, runLoop, tevlo::pluginEditorHelperPath ());
}

void tevloDetachBridgedWebView (tevlo::BridgedWebView* view, tevlo::BridgeHost* host)
{
    if (host)
    {
        // The sink is still in place during this call; clearing it afterwards drops the host's
        // share of the helper.
        host->onEditorClosed ();
        host->setBridgeSink ({});
    }
    if (view)
    {
        // The helper first: its window goes before the one it lives in.
        if (view->process)
            view->process->stop ();
        // Members are destroyed in reverse order, window before process, so without the explicit
        // stop above the outer window would go first.
        delete view;
    }
}
