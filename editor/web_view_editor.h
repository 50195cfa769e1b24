// The editor view that the controller's createView("editor") returns: the
// page of the bundle in a web view embedded in the host's X11 window, with a
// cadence timer of its own while it is attached.
#pragma once

#include <string>

#include "bridged_web_view.h"
#include "pluginterfaces/gui/iplugview.h"
#include "public.sdk/source/common/pluginview.h"

namespace tevlo
{

class TevloController;

inline constexpr int kEditorMinWidth = 640;
inline constexpr int kEditorMaxWidth = 1600;
inline constexpr int kEditorMinHeight = 420;
inline constexpr int kEditorMaxHeight = 1000;

class WebViewPlugView : public Steinberg::CPluginView
{
  public:
    WebViewPlugView (TevloController* controller, std::string uiRoot, std::string helperPath);
    ~WebViewPlugView () override;

    Steinberg::tresult PLUGIN_API isPlatformTypeSupported (Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached (void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed () override;
    Steinberg::tresult PLUGIN_API onSize (Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API canResize () override { return Steinberg::kResultTrue; }
    Steinberg::tresult PLUGIN_API checkSizeConstraint (Steinberg::ViewRect* rect) override;

    const std::string& root () const { return uiRoot_; }
    BridgedWebView* bridgedView () const { return webView_; }

  private:
    void stopTimer ();
    void detachView ();

    TevloController* controller_;
    std::string uiRoot_;
    BridgedWebView* webView_ = nullptr;
    void* cadenceTimer_ = nullptr;
    std::string helperPath_;
};

// Keeps width within 640..1600 and height within 420..1000, moving the right
// and bottom edges.
void limitEditorSize (Steinberg::ViewRect& rect);

// The view for a page folder (null: the plug-in's own), or null with
// "editorError" when there is no folder.
Steinberg::IPlugView* createWebViewEditor (TevloController* controller, const char* folder);
// The same with the helper executable named.
Steinberg::IPlugView* createWebViewEditor (TevloController* controller, const char* folder,
                                           const std::string& helperPath);

} // namespace tevlo
