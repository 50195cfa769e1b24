/*
 * Relays messages between the page and the plug-in's socket. A string posted by the page arrives
 * through the signal thunk, is framed as an 'm' line and sent; JSON from the plug-in becomes a
 * script run in the web view. The signal holds the handler's bare address, so the handler must
 * stay alive as long as the content manager can emit it.
 */
#include "bridge_handler.h"

#include <cerrno>
#include <sys/socket.h>

#include "editor/helper_channel.h"
#include "editor/page_bridge.h"

namespace
{

void messageThunk (WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data)
{
    static_cast<TevloBridgeHandler_TevloParametricEq*> (data)->didReceiveScriptMessage (message);
}

} // namespace

void TevloBridgeHandler_TevloParametricEq::registerOn (WebKitUserContentManager* manager)
{
    WebKitUserScript* script =
        webkit_user_script_new (tevlo::kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script (manager, script);
    webkit_user_script_unref (script);
    // Connected before the handler is registered, so no early message is missed.
    g_signal_connect (manager, "script-message-received::tevlo", G_CALLBACK (&messageThunk), this);
    webkit_user_content_manager_register_script_message_handler (manager, "tevlo");
}

void TevloBridgeHandler_TevloParametricEq::didReceiveScriptMessage (WebKitJavascriptResult* message)
{
    JSCValue* value = message ? webkit_javascript_result_get_js_value (message) : nullptr;
    if (!value || !jsc_value_is_string (value))
        return;
    // Bytes carry their length, so a NUL inside the text does not cut it short.
    GBytes* bytes = jsc_value_to_string_as_bytes (value);
    if (!bytes)
        return;
    gsize size = 0;
    const auto* data = static_cast<const char*> (g_bytes_get_data (bytes, &size));
    send (tevlo::helperLine ('m', std::string_view (data ? data : "", data ? size : 0)));
    g_bytes_unref (bytes);
}

void TevloBridgeHandler_TevloParametricEq::deliver (WebKitWebView* view, const std::string& json) const
{
    const auto script = tevlo::pageDeliveryScript (json);
    if (!script)
        return;
    webkit_web_view_evaluate_javascript (view, script->data (), static_cast<gssize> (script->size ()),
                                         nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool TevloBridgeHandler_TevloParametricEq::send (const std::string& line)
{
    std::size_t sent = 0;
    while (channel_ >= 0 && sent < line.size ())
    {
        // The socket may take only part of a line, hence the loop; MSG_NOSIGNAL turns a closed
        // peer into an error instead of a SIGPIPE, which by default ends the process.
        const ssize_t n = ::send (channel_, line.data () + sent, line.size () - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t> (n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return channel_ >= 0;
}
