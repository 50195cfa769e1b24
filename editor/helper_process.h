// The plug-in's side of the editor helper process. GTK and WebKit never load
// into the host: a helper executable of the bundle runs the web view inside
// the host's X11 window (in a window of the plug-in's own there,
// embed_window.h), and the two sides exchange the bridge's JSON texts
// as lines over a socketpair (helper_channel.h) that the host's run loop
// watches. A helper that dies ends the editor, never the host: it is reaped
// at once, and one that was killed or crashed is started again, a few times
// per view, before a last one only shows that the editor has stopped.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

#include "helper_channel.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

namespace tevlo
{

class BridgeHost;

struct HelperLaunch
{
    std::string helperPath;
    std::string uiRoot;
    std::string pageUrl;
    unsigned long parentWindow = 0;
    int width = 0;
    int height = 0;
};

class EditorHelperProcess : public std::enable_shared_from_this<EditorHelperProcess>
{
  public:
    // Spawns the helper and watches its socket on `runLoop`; null with a
    // reason when the helper cannot be started. `host` receives the page's
    // messages and must outlive stop().
    static std::shared_ptr<EditorHelperProcess> start (const HelperLaunch& launch,
                                                       Steinberg::Linux::IRunLoop* runLoop, BridgeHost* host,
                                                       std::string& reason);
    ~EditorHelperProcess ();

    // One controller message for the page; dropped while no helper runs.
    void deliver (const std::string& json);
    void resize (int width, int height);
    // Closes the channel and reaps the helper; later calls do nothing.
    void stop ();

    bool running () const { return fd_ >= 0; }
    pid_t processId () const { return pid_; }
    // Helpers started again after one ended; the last one shows the stop.
    int restarts () const { return restartCount_; }

    // Run-loop entry points.
    void onReadable ();
    void flushPending ();
    void restartNow ();

    EditorHelperProcess (const EditorHelperProcess&) = delete;
    EditorHelperProcess& operator= (const EditorHelperProcess&) = delete;

  private:
    EditorHelperProcess () = default;
    // A helper for `launch` on a new channel; false with a reason.
    bool spawn (std::string& reason);
    void queue (std::string line);
    void closeChannel ();
    void channelEnded ();
    void stopRestartTimer ();
    // The helper's wait status; -1 when there was none to wait for.
    int reap ();

    Steinberg::IPtr<Steinberg::Linux::IRunLoop> runLoop_;
    Steinberg::IPtr<Steinberg::Linux::IEventHandler> watcher_;
    void* flushTimer_ = nullptr;
    void* restartTimer_ = nullptr;
    BridgeHost* host_ = nullptr;
    HelperLaunch launch_;
    int restartCount_ = 0;
    int fd_ = -1;
    pid_t pid_ = -1;
    std::string outbox_;
    HelperLineReader reader_;
};

} // namespace tevlo
