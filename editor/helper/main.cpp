// The editor helper: runs GTK and WebKit outside the host. It shows the page
// of a folder in a window moved into the host's X11 window, and relays the
// bridge's messages over the channel on fd 3 (editor/helper_channel.h). It
// leaves when the channel ends, and never outlives the plug-in's editor.
//
//   tevlo-editor-helper FD PARENT_XID WIDTH HEIGHT UI_ROOT PAGE_URL
//
// An empty PAGE_URL shows only that the editor has stopped, without WebKit:
// the plug-in starts that once a view's helpers have crashed too often.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "bridge_handler.h"
#include "editor/helper_channel.h"
#include "editor/navigation_policy.h"
#include "scheme_handler.h"

namespace
{

// A page whose web process ends is loaded again this many times; then the
// window shows that the editor has stopped.
constexpr int kMaxPageReloads = 3;
constexpr const char* kStoppedText = "The editor has stopped.\nClose it and open it again to retry.";

struct Helper
{
    int channel = -1;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    TevloBridgeHandler_TevloParametricEq* bridge = nullptr;
    tevlo::HelperLineReader reader;
    std::string pageUrl;
    int reloads = 0;
};

int parseInt (const char* text, long low, long high, bool& ok)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol (text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        ok = false;
    return static_cast<int> (v);
}

gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action (
        WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request (action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri (request) : nullptr;
    if (!uri || !tevlo::navigationAllowed (uri))
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    return FALSE;
}

void handleRecord (Helper& helper, const tevlo::HelperRecord& record)
{
    if (record.kind == 'm')
    {
        if (helper.view && helper.bridge)
            helper.bridge->deliver (helper.view, record.payload);
    }
    else if (record.kind == 's')
    {
        int w = 0, h = 0;
        if (std::sscanf (record.payload.c_str (), "%d %d", &w, &h) == 2 && w > 0 && h > 0 && w <= 16384 &&
            h <= 16384)
        {
            if (GtkWidget* child = gtk_bin_get_child (GTK_BIN (helper.window)))
                gtk_widget_set_size_request (child, w, h);
            gtk_window_resize (GTK_WINDOW (helper.window), w, h);
        }
    }
}

gboolean channelReadable (gint fd, GIOCondition, gpointer data)
{
    auto& helper = *static_cast<Helper*> (data);
    char buffer[65536];
    const ssize_t n = ::recv (fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
        return G_SOURCE_CONTINUE;
    if (n <= 0)
    {
        gtk_main_quit ();
        return G_SOURCE_REMOVE;
    }
    std::vector<tevlo::HelperRecord> records;
    helper.reader.feed (buffer, static_cast<std::size_t> (n), records);
    for (const tevlo::HelperRecord& record : records)
        handleRecord (helper, record);
    return G_SOURCE_CONTINUE;
}

void reportFailure (int channel, const char* reason)
{
    std::fprintf (stderr, "tevlo-editor-helper: %s\n", reason);
    TevloBridgeHandler_TevloParametricEq (channel).send (tevlo::helperLine ('e', reason));
}

// WebKit's renderer, chosen by measurement (WebKitGTK 2.50, Xvfb without a
// compositing window manager, one 960 x 600 editor):
//   default (DMA-BUF renderer): a covered editor stays blank until the pointer
//     moves over it; settled page 1.73 s (median of ten warm openings), helper
//     and its processes 287 MB PSS (web process 188 MB), web process 101 % of
//     a core while the host repeats one value 25 times a second;
//   WEBKIT_DISABLE_DMABUF_RENDERER=1: redrawn at once; 1.33 s, 195 MB PSS
//     (web process 99 MB), 21 % (before the page skipped unchanged values);
//   that and WEBKIT_DISABLE_COMPOSITING_MODE=1: 1.45 s, 195 MB, 21 %: nothing
//     more won, and the page loses accelerated compositing where a GPU is;
//   hardware acceleration policy "never": no gain in time or memory either.
// Chosen: the DMA-BUF renderer off, everything else WebKit's default. With
// the page loaded before the window is shown and unchanged values skipped:
// 0.90 s, 197 MB PSS, 1.5 % (a machine with a load of 30 on 15 cores).
void chooseRenderer ()
{
    // The helper's own environment only: the host's is untouched.
    ::setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
}

// The window's content becomes a plain message in place of the page.
void showStopped (Helper& helper)
{
    if (GtkWidget* child = gtk_bin_get_child (GTK_BIN (helper.window)))
        gtk_container_remove (GTK_CONTAINER (helper.window), child);
    helper.view = nullptr;
    GtkWidget* label = gtk_label_new (kStoppedText);
    gtk_label_set_justify (GTK_LABEL (label), GTK_JUSTIFY_CENTER);
    gtk_container_add (GTK_CONTAINER (helper.window), label);
    gtk_widget_show_all (helper.window);
}

// A page whose web process ended shows its last frame, or nothing at all
// after the window is covered: a new page is loaded, and it greets the
// controller again ("tevlo.ready"), which answers with a fresh hello.
void webProcessEnded (WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto& helper = *static_cast<Helper*> (data);
    reportFailure (helper.channel, "web process ended");
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || helper.reloads >= kMaxPageReloads)
    {
        // Not from inside the view's own signal: the view goes with it.
        g_idle_add (
            [] (gpointer h) -> gboolean
            {
                showStopped (*static_cast<Helper*> (h));
                return G_SOURCE_REMOVE;
            },
            &helper);
        return;
    }
    ++helper.reloads;
    webkit_web_view_load_uri (view, helper.pageUrl.c_str ());
}

} // namespace

// GTK, fontconfig and WebKit keep caches for the life of the process; a
// sanitizer build of the helper would report them as leaks at every exit.
extern "C" const char* __lsan_default_options ()
{
    return "detect_leaks=0";
}

int main (int argc, char** argv)
{
    bool ok = argc == 7;
    const int channel = ok ? parseInt (argv[1], 0, 1 << 20, ok) : -1;
    const unsigned long parent = ok ? std::strtoul (argv[2], nullptr, 10) : 0;
    const int width = ok ? parseInt (argv[3], 1, 16384, ok) : 0;
    const int height = ok ? parseInt (argv[4], 1, 16384, ok) : 0;
    if (!ok || parent == 0)
    {
        std::fprintf (stderr, "usage: tevlo-editor-helper FD PARENT_XID WIDTH HEIGHT UI_ROOT PAGE_URL\n");
        return 2;
    }

    // Numbers stay locale-free in this process too; the window must be an
    // X11 one, whatever the session prefers.
    gtk_disable_setlocale ();
    gdk_set_allowed_backends ("x11");
    chooseRenderer ();
    if (!gtk_init_check (&argc, &argv))
    {
        reportFailure (channel, "gtk init failed");
        return 1;
    }

    Helper helper;
    helper.channel = channel;
    helper.pageUrl = argv[6];
    TevloSchemeHandler_TevloParametricEq scheme (argv[5]);
    TevloBridgeHandler_TevloParametricEq bridge (channel);
    helper.bridge = &bridge;

    helper.window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated (GTK_WINDOW (helper.window), FALSE);
    gtk_window_set_default_size (GTK_WINDOW (helper.window), width, height);
    g_signal_connect (helper.window, "destroy", G_CALLBACK (&gtk_main_quit), nullptr);

    if (!helper.pageUrl.empty ())
    {
        // Ephemeral: the page keeps no cache, cookies or storage on disk.
        WebKitWebContext* context = webkit_web_context_new_ephemeral ();
        // The page's web process runs confined (bubblewrap), before any exists.
        webkit_web_context_set_sandbox_enabled (context, TRUE);
        webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        scheme.registerOn (context);
        WebKitUserContentManager* content = webkit_user_content_manager_new ();
        bridge.registerOn (content);

        helper.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", content, nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings (helper.view);
        webkit_settings_set_enable_developer_extras (settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
        g_signal_connect (helper.view, "decide-policy", G_CALLBACK (&decidePolicy), nullptr);
        g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (&webProcessEnded), &helper);
        gtk_container_add (GTK_CONTAINER (helper.window), GTK_WIDGET (helper.view));
        // Loading starts WebKit's processes, the longest part of opening: it
        // runs while the window is made, moved and shown.
        webkit_web_view_load_uri (helper.view, helper.pageUrl.c_str ());
    }
    else
        showStopped (helper);
    gtk_widget_realize (helper.window);

    // Moved into the host's window before it is mapped, so no window manager
    // takes it for a top-level window of its own.
    GdkWindow* gdkWindow = gtk_widget_get_window (helper.window);
    Display* display = GDK_DISPLAY_XDISPLAY (gdk_window_get_display (gdkWindow));
    gdk_x11_display_error_trap_push (gdk_window_get_display (gdkWindow));
    XReparentWindow (display, GDK_WINDOW_XID (gdkWindow), parent, 0, 0);
    XSync (display, False);
    if (gdk_x11_display_error_trap_pop (gdk_window_get_display (gdkWindow)) != 0)
    {
        reportFailure (channel, "no parent window");
        return 1;
    }
    gtk_widget_show_all (helper.window);

    g_unix_fd_add (channel, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), &channelReadable,
                   &helper);
    gtk_main ();
    return 0;
}
