/*
 * Opens a real X11 window with a same-sized container inside it, and reads its pixels back for the
 * tests. A handle of zero means absent or already gone, so the public methods test the handle they
 * depend on and return early, which also covers a failed connection. Methods that change windows
 * finish with XSync, so the server has handled the change before the test goes on. Screenshots are
 * built on grab (), which turns the server's pixel layout into 0xRRGGBB.
 */
#include "x11_test_window.h"

#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

namespace tevlo::test::editor
{

namespace
{

Display* xdisplay (void* d)
{
    return static_cast<Display*> (d);
}

// Shifts the mask down to bit 0, where it equals the channel's largest value, and scales to
// 0..255. With mask 0xF800 the shift is 11 and the mask becomes 31, so a channel value of 16 gives
// 16 * 255 / 31 = 131. A zero mask gives 0 and avoids a division by zero.
unsigned char channel (unsigned long pixel, unsigned long mask)
{
    int shift = 0;
    while (mask && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return static_cast<unsigned char> (mask ? ((pixel >> shift) & mask) * 255 / mask : 0);
}

} // namespace

X11TestWindow::X11TestWindow (int w, int h) : width (w), height (h)
{
    Display* d = XOpenDisplay (nullptr);
    if (!d)
        return;
    display = d;
    window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, static_cast<unsigned> (w),
                                  static_cast<unsigned> (h), 0, 0, 0);
    container =
        XCreateSimpleWindow (d, window, 0, 0, static_cast<unsigned> (w), static_cast<unsigned> (h), 0, 0, 0);
    // Asks for news of the container's children; closeContainerWhenEmptied () depends on the
    // DestroyNotify events this brings.
    XSelectInput (d, container, SubstructureNotifyMask);
    XMapWindow (d, container);
    XMapWindow (d, window);
    // The embedding client may use another connection, where the container's id is valid only once
    // the server has created it.
    XSync (d, False);
}

X11TestWindow::~X11TestWindow ()
{
    if (!display)
        return;
    // The overlay is a child of the root window, so destroying the top-level window does not take
    // it along.
    if (overlay)
        XDestroyWindow (xdisplay (display), overlay);
    destroy ();
    XCloseDisplay (xdisplay (display));
}

void X11TestWindow::destroy ()
{
    if (!window)
        return;
    // The server destroys the container and anything embedded in it together with its parent, so
    // both ids are zeroed. That makes a second call, such as the destructor's, do nothing.
    XDestroyWindow (xdisplay (display), window);
    XSync (xdisplay (display), False);
    window = 0;
    container = 0;
}

void X11TestWindow::closeContainerWhenEmptied ()
{
    Display* d = xdisplay (display);
    if (!d)
        return;
    // XNextEvent blocks on an empty queue, so XPending is asked first.
    while (XPending (d) > 0)
    {
        XEvent event;
        XNextEvent (d, &event);
        // The event field names the window that was being watched, the window field the one
        // destroyed. Testing container keeps a second event in the same batch from destroying it
        // twice.
        if (event.type == DestroyNotify && container && event.xdestroywindow.event == container &&
            event.xdestroywindow.window != container)
        {
            XDestroyWindow (d, container);
            XSync (d, False);
            container = 0;
        }
    }
}

unsigned X11TestWindow::childWidth () const
{
    if (!container)
        return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // Children are listed from the bottom of the stacking order up. The list belongs to the caller
    // and must go back through XFree.
    XQueryTree (xdisplay (display), container, &root, &parent, &children, &count);
    const Window child = children && count > 0 ? children[0] : 0;
    if (children)
        XFree (children);
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!child || !XGetGeometry (xdisplay (display), child, &root, &x, &y, &w, &h, &border, &depth))
        return 0;
    return w;
}

std::vector<std::uint32_t> X11TestWindow::grab (int x, int y, int w, int h) const
{
    std::vector<std::uint32_t> pixels;
    if (!window || w <= 0 || h <= 0)
        return pixels;
    // The window must be mapped and the rectangle must lie within it and the screen, or the server
    // answers with a BadMatch error.
    XImage* image = XGetImage (xdisplay (display), window, x, y, static_cast<unsigned> (w),
                               static_cast<unsigned> (h), AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    pixels.resize (static_cast<std::size_t> (w) * h);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
        {
            const unsigned long p = XGetPixel (image, col, row);
            // Pixels are stored row by row: in a grab 4 wide, column 1 of row 2 lands at index 9.
            pixels[static_cast<std::size_t> (row) * w + col] =
                (std::uint32_t{channel (p, image->red_mask)} << 16) |
                (std::uint32_t{channel (p, image->green_mask)} << 8) | channel (p, image->blue_mask);
        }
    XDestroyImage (image);
    return pixels;
}

void X11TestWindow::cover (int x, int y, int w, int h)
{
    if (!window)
        return;
    Display* d = xdisplay (display);
    if (!overlay)
    {
        XSetWindowAttributes attributes{};
        // Tells a window manager, if there is one, to leave the position alone. The coordinates
        // are the root's, which match this window's because it was created at 0, 0.
        attributes.override_redirect = True;
        attributes.background_pixel = WhitePixel (d, DefaultScreen (d));
        overlay = XCreateWindow (d, DefaultRootWindow (d), x, y, static_cast<unsigned> (w),
                                 static_cast<unsigned> (h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &attributes);
    }
    else
        XMoveResizeWindow (d, overlay, x, y, static_cast<unsigned> (w), static_cast<unsigned> (h));
    XMapRaised (d, overlay);
    XSync (d, False);
}

void X11TestWindow::uncover ()
{
    if (!overlay)
        return;
    XUnmapWindow (xdisplay (display), overlay);
    XSync (xdisplay (display), False);
}

bool X11TestWindow::writeScreenshot (const std::string& path) const
{
    const std::vector<std::uint32_t> pixels = grab (0, 0, width, height);
    if (pixels.empty ())
        return false;
    std::vector<unsigned char> rgb (pixels.size () * 3);
    for (std::size_t i = 0; i < pixels.size (); ++i)
    {
        rgb[i * 3] = static_cast<unsigned char> (pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<unsigned char> (pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<unsigned char> (pixels[i]);
    }
    // libpng wants the structure zeroed and its version set before the call. The row stride of 0
    // means tightly packed rows, as rgb is filled.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32> (width);
    png.height = static_cast<png_uint_32> (height);
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file (&png, path.c_str (), 0, rgb.data (), 0, nullptr) != 0;
}

} // namespace tevlo::test::editor
