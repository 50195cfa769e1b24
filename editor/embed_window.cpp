#include "embed_window.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <xcb/xcb.h>

namespace tevlo
{

namespace
{

// The page's --bg (#16181d), so a helper that is starting shows no flash.
constexpr uint32_t kPageBackground = 0x16181d;

uint16_t extent (int value)
{
    return static_cast<uint16_t> (std::clamp (value, 1, 16384));
}

} // namespace

std::unique_ptr<EmbedWindow> EmbedWindow::create (unsigned long parent, int width, int height)
{
    if (parent == 0 || parent > 0xffffffffUL)
        return nullptr;
    xcb_connection_t* connection = xcb_connect (nullptr, nullptr);
    if (!connection || xcb_connection_has_error (connection))
    {
        if (connection)
            xcb_disconnect (connection);
        return nullptr;
    }
    const auto parentId = static_cast<xcb_window_t> (parent);
    // The parent's depth and visual, so the window needs no colormap of its
    // own; the request also proves the parent exists.
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply (connection, xcb_get_geometry (connection, parentId), nullptr);
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply (
        connection, xcb_get_window_attributes (connection, parentId), nullptr);
    std::unique_ptr<EmbedWindow> window;
    if (geometry && attributes)
        window.reset (new (std::nothrow) EmbedWindow ());
    const xcb_window_t id = window ? xcb_generate_id (connection) : 0;
    bool made = false;
    if (window && id != static_cast<xcb_window_t> (-1))
    {
        const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL;
        const uint32_t values[] = {kPageBackground, 0};
        xcb_void_cookie_t cookie = xcb_create_window_checked (
            connection, geometry->depth, id, parentId, 0, 0, extent (width), extent (height), 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, attributes->visual, mask, values);
        xcb_generic_error_t* error = xcb_request_check (connection, cookie);
        made = error == nullptr;
        std::free (error);
    }
    std::free (geometry);
    std::free (attributes);
    if (!made)
    {
        xcb_disconnect (connection);
        return nullptr;
    }
    window->connection_ = connection;
    window->window_ = id;
    xcb_map_window (connection, id);
    xcb_flush (connection);
    return window;
}

EmbedWindow::~EmbedWindow ()
{
    // The host may have destroyed its window (and ours with it) already; the
    // error that earns is dropped with the connection.
    xcb_destroy_window (connection_, static_cast<xcb_window_t> (window_));
    xcb_flush (connection_);
    xcb_disconnect (connection_);
}

void EmbedWindow::resize (int width, int height)
{
    const uint32_t values[] = {extent (width), extent (height)};
    xcb_configure_window (connection_, static_cast<xcb_window_t> (window_),
                          XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush (connection_);
    drain ();
}

void EmbedWindow::drain ()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event (connection_))
        std::free (event);
}

} // namespace tevlo
