// The controller's side of the editor bridge as the web view and the
// diagnostic bridge see it: editor messages in, one sink for every text out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tevlo
{

// Carries one controller-to-editor JSON text.
using BridgeSink = std::function<void (const std::string&)>;

class BridgeHost
{
  public:
    virtual ~BridgeHost () = default;

    // One editor message: `length` bytes of JSON, not NUL-terminated.
    virtual void handleBridgeMessage (const char* json, std::size_t length) = 0;
    // Replaces the sink; an empty function detaches the editor.
    virtual void setBridgeSink (BridgeSink sink) = 0;
    virtual void onEditorOpened () = 0;
    virtual void onEditorClosed () = 0;
    // A null reason counts as "unknown".
    virtual void onEditorError (const char* reason) = 0;
};

} // namespace tevlo
