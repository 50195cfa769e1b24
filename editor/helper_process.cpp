#include "helper_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/source/fobject.h"
#include "cadence_clock.h"
#include "controller/bridge_host.h"

extern char** environ;

namespace tevlo
{

using namespace Steinberg;

namespace
{

// What a helper that stopped reading may leave queued before messages drop.
constexpr std::size_t kOutboxCap = 16u * 1024u * 1024u;
constexpr int kHelperChannelFd = 3;
constexpr double kFlushInterval = 1.0 / 30.0;
// A helper that was killed or crashed is started again this many times per
// view, each after a short pause (a helper that crashes at once does not
// spin); then a last one shows only that the editor has stopped.
constexpr int kMaxRestarts = 3;
constexpr double kRestartDelay = 0.25;

class ChannelWatcher final : public FObject, public Linux::IEventHandler
{
  public:
    explicit ChannelWatcher (std::weak_ptr<EditorHelperProcess> p) : process_ (std::move (p)) {}

    void PLUGIN_API onFDIsSet (Linux::FileDescriptor) override
    {
        // The process may unregister this watcher from inside the call.
        IPtr<Linux::IEventHandler> keepAlive (this);
        if (auto p = process_.lock ())
            p->onReadable ();
    }

    OBJ_METHODS (ChannelWatcher, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE (Linux::IEventHandler)
    END_DEFINE_INTERFACES (FObject)
    REFCOUNT_METHODS (FObject)

  private:
    std::weak_ptr<EditorHelperProcess> process_;
};

void flushTick (void* context)
{
    static_cast<EditorHelperProcess*> (context)->flushPending ();
}

void restartTick (void* context)
{
    static_cast<EditorHelperProcess*> (context)->restartNow ();
}

// Spawns `argv` with the helper's end of the channel as fd 3 and nothing
// else of the host's descriptors, signal mask or signal handlers.
pid_t spawnHelper (const std::vector<std::string>& args, int channel)
{
    if (channel == kHelperChannelFd)
    {
        // dup2 onto itself would keep the close-on-exec flag.
        const int moved = ::fcntl (channel, F_DUPFD_CLOEXEC, kHelperChannelFd + 1);
        if (moved < 0)
            return -1;
        ::close (channel);
        channel = moved;
    }
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back (const_cast<char*> (a.c_str ()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attr);
    posix_spawn_file_actions_adddup2 (&actions, channel, kHelperChannelFd);
    posix_spawn_file_actions_addclosefrom_np (&actions, kHelperChannelFd + 1);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attr, &none);
    posix_spawnattr_setsigdefault (&attr, &all);
    posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn (&pid, argv[0], &actions, &attr, argv.data (), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attr);
    return rc == 0 ? pid : -1;
}

} // namespace

std::shared_ptr<EditorHelperProcess> EditorHelperProcess::start (const HelperLaunch& launch,
                                                                 Linux::IRunLoop* loop,
                                                                 BridgeHost* bridgeHost, std::string& reason)
{
    if (!loop)
    {
        reason = "no run loop";
        return nullptr;
    }
    if (::access (launch.helperPath.c_str (), X_OK) != 0)
    {
        reason = "no editor helper";
        return nullptr;
    }
    std::shared_ptr<EditorHelperProcess> process (new EditorHelperProcess ());
    process->runLoop_ = loop;
    process->host_ = bridgeHost;
    process->launch_ = launch;
    if (!process->spawn (reason))
    {
        process->stop ();
        return nullptr;
    }
    return process;
}

bool EditorHelperProcess::spawn (std::string& reason)
{
    int pair[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    {
        reason = "no editor channel";
        return false;
    }
    const std::vector<std::string> args = {launch_.helperPath,
                                           std::to_string (kHelperChannelFd),
                                           std::to_string (launch_.parentWindow),
                                           std::to_string (launch_.width),
                                           std::to_string (launch_.height),
                                           launch_.uiRoot,
                                           launch_.pageUrl};
    const pid_t child = spawnHelper (args, pair[1]);
    ::close (pair[1]);
    if (child < 0)
    {
        ::close (pair[0]);
        reason = "editor helper failed to start";
        return false;
    }
    ::fcntl (pair[0], F_SETFL, ::fcntl (pair[0], F_GETFL) | O_NONBLOCK);
    fd_ = pair[0];
    pid_ = child;
    reader_ = HelperLineReader ();
    watcher_ = owned (static_cast<Linux::IEventHandler*> (new ChannelWatcher (weak_from_this ())));
    if (runLoop_->registerEventHandler (watcher_, fd_) != kResultOk)
    {
        watcher_ = nullptr;
        closeChannel ();
        reap ();
        reason = "no run loop";
        return false;
    }
    return true;
}

EditorHelperProcess::~EditorHelperProcess ()
{
    stop ();
}

void EditorHelperProcess::deliver (const std::string& json)
{
    if (fd_ >= 0)
        queue (helperLine ('m', json));
}

void EditorHelperProcess::resize (int width, int height)
{
    // A helper started again later opens at the size the view has then.
    launch_.width = width;
    launch_.height = height;
    if (fd_ >= 0)
        queue (helperLine ('s', std::to_string (width) + " " + std::to_string (height)));
}

void EditorHelperProcess::queue (std::string line)
{
    if (outbox_.size () + line.size () > kOutboxCap)
    {
        std::fprintf (stderr, "tevlo-plugin-shell: editor helper is not reading; message dropped\n");
        return;
    }
    outbox_.append (line);
    flushPending ();
}

void EditorHelperProcess::flushPending ()
{
    std::size_t sent = 0;
    while (fd_ >= 0 && sent < outbox_.size ())
    {
        const ssize_t n =
            ::send (fd_, outbox_.data () + sent, outbox_.size () - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<std::size_t> (n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    outbox_.erase (0, sent);
    // The run loop tells only of readable sockets: a full one is retried on
    // a timer until it has taken everything.
    if (!outbox_.empty () && fd_ >= 0 && !flushTimer_)
        flushTimer_ = startCadenceClockOn (runLoop_, &flushTick, this, kFlushInterval);
    else if ((outbox_.empty () || fd_ < 0) && flushTimer_)
    {
        tevloStopCadenceClock (flushTimer_);
        flushTimer_ = nullptr;
    }
}

void EditorHelperProcess::onReadable ()
{
    if (fd_ < 0)
        return;
    // Handlers below may reach back into this object (a reply to the page).
    const std::shared_ptr<EditorHelperProcess> keep = shared_from_this ();
    std::vector<HelperRecord> records;
    bool ended = false;
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = ::recv (fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
        {
            reader_.feed (buffer, static_cast<std::size_t> (n), records);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    for (const HelperRecord& record : records)
    {
        if (!host_)
            break;
        if (record.kind == 'm')
        {
            // The page's text as far as its first NUL, as a script message
            // string would give it.
            const std::size_t nul = record.payload.find ('\0');
            host_->handleBridgeMessage (record.payload.data (),
                                        nul == std::string::npos ? record.payload.size () : nul);
        }
        else if (record.kind == 'e')
            host_->onEditorError (record.payload.c_str ());
    }
    if (ended && fd_ >= 0)
        channelEnded ();
}

void EditorHelperProcess::channelEnded ()
{
    closeChannel ();
    // Reaped now, not when the view goes: a helper that died stays no zombie.
    const int status = reap ();
    if (!host_)
        return;
    host_->onEditorError ("editor process ended");
    // A helper that left by itself (its window was destroyed, or it could not
    // start) would only do the same again; one that was killed or crashed
    // comes back with a new page, which greets the controller anew.
    if (status == -1 || !WIFSIGNALED (status) || restartCount_ > kMaxRestarts)
        return;
    if (!restartTimer_)
        restartTimer_ = startCadenceClockOn (runLoop_, &restartTick, this, kRestartDelay);
}

void EditorHelperProcess::restartNow ()
{
    stopRestartTimer ();
    if (!host_ || fd_ >= 0)
        return;
    ++restartCount_;
    if (restartCount_ > kMaxRestarts)
    {
        // The last start shows the view's error state without a web view.
        launch_.uiRoot.clear ();
        launch_.pageUrl.clear ();
        std::fprintf (stderr, "tevlo-plugin-shell: editor helper ended %d times; editor stopped\n",
                      restartCount_);
    }
    std::string reason;
    if (!spawn (reason))
    {
        std::fprintf (stderr, "tevlo-plugin-shell: editor helper: %s\n", reason.c_str ());
        host_->onEditorError ("editor helper failed to restart");
    }
}

void EditorHelperProcess::stopRestartTimer ()
{
    if (!restartTimer_)
        return;
    tevloStopCadenceClock (restartTimer_);
    restartTimer_ = nullptr;
}

void EditorHelperProcess::closeChannel ()
{
    if (flushTimer_)
    {
        tevloStopCadenceClock (flushTimer_);
        flushTimer_ = nullptr;
    }
    if (watcher_ && runLoop_)
        runLoop_->unregisterEventHandler (watcher_);
    watcher_ = nullptr;
    if (fd_ >= 0)
        ::close (fd_);
    fd_ = -1;
    outbox_.clear ();
}

void EditorHelperProcess::stop ()
{
    stopRestartTimer ();
    closeChannel ();
    reap ();
    host_ = nullptr;
}

int EditorHelperProcess::reap ()
{
    if (pid_ <= 0)
        return -1;
    // The helper leaves on the end of its channel; one that does not within
    // half a second is killed.
    int status = -1;
    for (int i = 0; i < 50; ++i)
    {
        const pid_t r = ::waitpid (pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD))
        {
            const bool waited = r == pid_;
            pid_ = -1;
            return waited ? status : -1;
        }
        const timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep (&pause, nullptr);
    }
    ::kill (pid_, SIGKILL);
    pid_t r;
    while ((r = ::waitpid (pid_, &status, 0)) < 0 && errno == EINTR)
    {
    }
    pid_ = -1;
    // Killed here for not leaving: not a crash to come back from.
    return r > 0 ? 0 : -1;
}

} // namespace tevlo
