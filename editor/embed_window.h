// The plug-in's own X11 window between the host's parent window and the
// helper's. It belongs to the host process's connection, so it outlives a
// helper that dies: a host that embeds through a socket-like container
// (Ardour's, for one) tears the container down as soon as its only child goes
// away, and a helper started again would find no parent left. Made with xcb,
// which reports X errors as replies instead of replacing the host's error
// handler (Xlib's default one ends the process).
#pragma once

#include <memory>

struct xcb_connection_t;

namespace tevlo
{

class EmbedWindow
{
  public:
    // A mapped child of `parent` at 0,0, painted in the page's background
    // colour; null when there is no display or the parent is gone.
    static std::unique_ptr<EmbedWindow> create (unsigned long parent, int width, int height);
    ~EmbedWindow ();

    unsigned long id () const { return window_; }
    void resize (int width, int height);

    EmbedWindow (const EmbedWindow&) = delete;
    EmbedWindow& operator= (const EmbedWindow&) = delete;

  private:
    EmbedWindow () = default;
    // Drops queued events and the errors of requests nobody waits on.
    void drain ();

    xcb_connection_t* connection_ = nullptr;
    unsigned long window_ = 0;
};

} // namespace tevlo
