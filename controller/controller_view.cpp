#include "controller_view.h"

#include <new>

#include "editor/web_view_editor.h"
#include "tevlo_controller.h"
#include "vst3/host_call.h"

namespace tevlo
{

using namespace Steinberg;

namespace
{

// The reference an editor view holds on its controller. A base listed before
// the view itself, so it is let go only after the view's own teardown, which
// still talks to the controller, has finished.
struct ControllerReference
{
    explicit ControllerReference (TevloController* controller) : held (controller) {}
    IPtr<TevloController> held;
};

// The controller's editor view: it keeps its controller alive for as long as
// it lives, since hosts at project close or in crash teardown release the
// controller first. The host's calls into the view throw nothing.
class ControllerEditorView final : private ControllerReference, public WebViewPlugView
{
  public:
    ControllerEditorView (TevloController* controller, std::string root, std::string helper)
        : ControllerReference (controller), WebViewPlugView (controller, std::move (root), std::move (helper))
    {
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        return validInterfaceQuery (iid, obj) ? WebViewPlugView::queryInterface (iid, obj) : kInvalidArgument;
    }
    tresult PLUGIN_API attached (void* parent, FIDString type) override
    {
        return guardedHostCall (
            tresult (kInternalError), [&] { return WebViewPlugView::attached (parent, type); });
    }
    tresult PLUGIN_API removed () override
    {
        return guardedHostCall (
            tresult (kInternalError), [&] { return WebViewPlugView::removed (); });
    }
    tresult PLUGIN_API onSize (ViewRect* newSize) override
    {
        return guardedHostCall (
            tresult (kInternalError), [&] { return WebViewPlugView::onSize (newSize); });
    }
};

} // namespace

IPlugView* createControllerEditorView (TevloController* controller, const std::string& root,
                                       const std::string& helperPath)
{
    if (!controller)
        return nullptr;
    return guardedHostCall (static_cast<IPlugView*> (nullptr),
                            [&] () -> IPlugView* {
                                return new (std::nothrow) ControllerEditorView (controller, root, helperPath);
                            });
}

} // namespace tevlo
