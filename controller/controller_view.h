// The controller's editor view: the web-view editor holding a reference to
// its controller for as long as it lives. Hosts at project close, in crash
// teardown or through a smart pointer release the controller before the
// view; the view's teardown and its ticks still talk to the controller.
#pragma once

#include <string>

#include "pluginterfaces/gui/iplugview.h"

namespace tevlo
{

class TevloController;

// The view for a page folder and helper executable (null when out of memory).
Steinberg::IPlugView* createControllerEditorView (TevloController* controller, const std::string& root,
                                                  const std::string& helperPath);

} // namespace tevlo
