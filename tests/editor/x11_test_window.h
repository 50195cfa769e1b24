// A top-level X11 window standing in for a host's editor window, with what
// the editor tests ask of it: the embedded child, its width, a screenshot.
// Like a host that embeds through a socket-like container, the editor goes
// into a container window filling the top-level one, and the container can
// be made to close once its embedded child goes away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tevlo::test::editor
{

class X11TestWindow
{
  public:
    // Opens the display named by DISPLAY; valid () is false without one.
    X11TestWindow (int width, int height);
    ~X11TestWindow ();

    bool valid () const { return display != nullptr; }
    // The container's X window id, as a VST3 host hands it to attached().
    void* parentHandle () const { return reinterpret_cast<void*> (container); }
    // Destroys the window under the editor, as a host that forgets removed().
    void destroy ();

    // Width of the container's first child window (the embedded editor); 0
    // without one.
    unsigned childWidth () const;
    // Handles the X events that have arrived: the container is destroyed
    // once a child of its own has been, as such a host does.
    void closeContainerWhenEmptied ();
    bool containerOpen () const { return container != 0; }
    // The window's pixels as an RGB PNG; false when they cannot be read.
    bool writeScreenshot (const std::string& path) const;
    // The pixels of a rectangle of the window as 0xRRGGBB; empty when they
    // cannot be read.
    std::vector<std::uint32_t> grab (int x, int y, int w, int h) const;

    // Maps a plain top-level window of its own over a rectangle of this one,
    // as a host's menu or dialog would cover the editor (no window manager:
    // the window lands where it is asked to); uncover () unmaps it again.
    void cover (int x, int y, int w, int h);
    void uncover ();

    X11TestWindow (const X11TestWindow&) = delete;
    X11TestWindow& operator= (const X11TestWindow&) = delete;

  private:
    void* display = nullptr; // Display*, kept opaque: Xlib's macros stay out of tests
    unsigned long window = 0;
    unsigned long container = 0;
    unsigned long overlay = 0;
    int width;
    int height;
};

} // namespace tevlo::test::editor
