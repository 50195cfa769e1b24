/*
 * Gives the host a view that shows a bridged web view inside the host's X11 window. Attaching
 * creates the web view and then a timer that ticks the controller; removal, a second attach and
 * the destructor undo both, timer first. Sizes from the host pass through one limiter. The factory
 * makes a view only for a controller with a non-empty page folder and otherwise returns null.
 */
#include "web_view_editor.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "cadence_clock.h"
#include "controller/tevlo_controller.h"
#include "ui_root.h"

namespace tevlo
{

using namespace Steinberg;

namespace
{

// The context is the bare controller pointer, so the timer must be stopped before the controller
// goes. It is never null here, as attached() starts the timer only with a controller.
void viewTick (void* context)
{
    static_cast<TevloController*> (context)->tickCadence ();
}

} // namespace

void limitEditorSize (ViewRect& rect)
{
    // In 64 bits: a host's wild rectangle must not overflow.
    auto limit = [] (long long extent, long long low, long long high) {
        return static_cast<int32> (extent < low ? low : extent > high ? high : extent);
    };
    // Edges at -2000000000 and 2000000000 give 4000000000, more than int32 holds, and end at the
    // maximum.
    const int32 w = limit (static_cast<long long> (rect.right) - rect.left, kEditorMinWidth, kEditorMaxWidth);
    const int32 h =
        limit (static_cast<long long> (rect.bottom) - rect.top, kEditorMinHeight, kEditorMaxHeight);
    // A corner so far out that the far edge would not fit moves in instead.
    if (rect.left > std::numeric_limits<int32>::max () - w)
        rect.left = std::numeric_limits<int32>::max () - w;
    if (rect.top > std::numeric_limits<int32>::max () - h)
        rect.top = std::numeric_limits<int32>::max () - h;
    rect.right = rect.left + w;
    rect.bottom = rect.top + h;
}

WebViewPlugView::WebViewPlugView (TevloController* owner, std::string root, std::string helper)
    : controller_ (owner), uiRoot_ (std::move (root)), helperPath_ (std::move (helper))
{
    rect = ViewRect (0, 0, 960, 600);
}

WebViewPlugView::~WebViewPlugView ()
{
    // Both calls do nothing when removed() has already run.
    stopTimer ();
    detachView ();
}

tresult PLUGIN_API WebViewPlugView::isPlatformTypeSupported (FIDString type)
{
    return type && std::strcmp (type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API WebViewPlugView::attached (void* parent, FIDString type)
{
    if (!parent || isPlatformTypeSupported (type) != kResultTrue)
        return kResultFalse;
    // A second attach without removed replaces the first view.
    stopTimer ();
    detachView ();

    // The run loop comes from the host's frame, so the host must have set that before it attaches
    // the view.
    const IPtr<Linux::IRunLoop> runLoop = hostRunLoop (plugFrame);
    if (controller_)
        controller_->adoptRunLoop (runLoop);
    WebViewFrame frame;
    // For this platform type the pointer's value is itself the X11 window id, not an address to
    // read from.
    frame.parentWindow = reinterpret_cast<unsigned long> (parent);
    frame.width = rect.getWidth ();
    frame.height = rect.getHeight ();
    webView_ = createBridgedWebView (controller_, uiRoot_.c_str (), frame, runLoop, helperPath_);
    if (!webView_)
        return kResultFalse;
    // Started last, so a web view that could not be created leaves no timer behind.
    if (controller_)
        cadenceTimer_ = startCadenceClockOn (runLoop, &viewTick, controller_, 1.0 / 30.0);
    return CPluginView::attached (parent, type);
}

tresult PLUGIN_API WebViewPlugView::removed ()
{
    stopTimer ();
    detachView ();
    return CPluginView::removed ();
}

tresult PLUGIN_API WebViewPlugView::onSize (ViewRect* newSize)
{
    if (!newSize)
        return kResultFalse;
    // Limited in place, so the base class and the web view are given the same size.
    limitEditorSize (*newSize);
    const tresult result = CPluginView::onSize (newSize);
    resizeBridgedWebView (webView_, newSize->getWidth (), newSize->getHeight ());
    return result;
}

tresult PLUGIN_API WebViewPlugView::checkSizeConstraint (ViewRect* candidate)
{
    if (!candidate)
        return kInvalidArgument;
    // The candidate is corrected and accepted rather than refused; the host reads the usable size
    // back from it.
    limitEditorSize (*candidate);
    return kResultTrue;
}

void WebViewPlugView::stopTimer ()
{
    if (!cadenceTimer_)
        return;
    tevloStopCadenceClock (cadenceTimer_);
    cadenceTimer_ = nullptr;
}

void WebViewPlugView::detachView ()
{
    if (!webView_)
        return;
    BridgedWebView* view = webView_;
    // Cleared before the detach call, so that a call back into detachView() finds nothing left to
    // detach.
    webView_ = nullptr;
    tevloDetachBridgedWebView (view, controller_);
}

IPlugView* createWebViewEditor (TevloController* controller, const char* folder,
                                const std::string& helperPath)
{
    // Only a null folder selects the plug-in's own one; an empty string is kept and ends in the
    // error below.
    const std::string root = folder ? std::string (folder) : pluginUiRoot ();
    if (controller && !root.empty ())
    {
        // The new view starts with one reference, which passes to the caller. A failed allocation
        // falls through to the same error as a missing folder.
        auto* view = new (std::nothrow) WebViewPlugView (controller, root, helperPath);
        if (view)
            return view;
    }
    std::fprintf (stderr, "tevlo-plugin-shell: no UI bundle found; editor disabled\n");
    if (controller)
        controller->onEditorError ("no ui bundle in plugin");
    return nullptr;
}

IPlugView* createWebViewEditor (TevloController* controller, const char* folder)
{
    return createWebViewEditor (controller, folder, pluginEditorHelperPath ());
}

} // namespace tevlo
