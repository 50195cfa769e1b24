#include "x11_test_window.h"

#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

namespace tevlo::test
{

namespace
{

Display* xdisplay (void* d)
{
    return static_cast<Display*> (d);
}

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
    XMapWindow (d, window);
    XSync (d, False);
}

X11TestWindow::~X11TestWindow ()
{
    if (!display)
        return;
    destroy ();
    XCloseDisplay (xdisplay (display));
}

void X11TestWindow::destroy ()
{
    if (!window)
        return;
    XDestroyWindow (xdisplay (display), window);
    XSync (xdisplay (display), False);
    window = 0;
}

unsigned X11TestWindow::childWidth () const
{
    if (!window)
        return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree (xdisplay (display), window, &root, &parent, &children, &count);
    const Window child = children && count > 0 ? children[0] : 0;
    if (children)
        XFree (children);
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!child || !XGetGeometry (xdisplay (display), child, &root, &x, &y, &w, &h, &border, &depth))
        return 0;
    return w;
}

bool X11TestWindow::writeScreenshot (const std::string& path) const
{
    if (!window)
        return false;
    XImage* image = XGetImage (xdisplay (display), window, 0, 0, static_cast<unsigned> (width),
                               static_cast<unsigned> (height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    std::vector<unsigned char> rgb (static_cast<std::size_t> (width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const unsigned long p = XGetPixel (image, x, y);
            unsigned char* out = &rgb[(static_cast<std::size_t> (y) * width + x) * 3];
            out[0] = channel (p, image->red_mask);
            out[1] = channel (p, image->green_mask);
            out[2] = channel (p, image->blue_mask);
        }
    XDestroyImage (image);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32> (width);
    png.height = static_cast<png_uint_32> (height);
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file (&png, path.c_str (), 0, rgb.data (), 0, nullptr) != 0;
}

} // namespace tevlo::test
