// A depth-first walk of a directory tree that neither recurses nor keeps a
// descriptor per level: it holds the current directory open, steps down with
// openat(O_NOFOLLOW) and back up through "..", checked against the device and
// inode it left. Its stack and open descriptors stay the same at any depth;
// only the pending names (on the heap) grow with the tree. Shared by the host
// library's tree removal and the bank cache, so it uses nothing but POSIX and
// the standard library.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kvr_tree
{

enum class Kind
{
    directory,
    regular,
    other, // links, devices, fifos, sockets
};

// The first failure of a walk: errno, the call that failed and the entry's
// path (the top path as given, then the names below it).
struct Failure
{
    int error = 0;
    const char* syscall = nullptr;
    std::string path;
};

class Walk
{
  public:
    // What to do with an entry after it was seen.
    enum class Step
    {
        skip,    // nothing more (a visitor may have removed it)
        descend, // a directory: walk its entries next
        stop,    // end the walk, successfully so far
    };

    virtual ~Walk () = default;

    // An entry of the directory `dir`; `path` is its path below the top.
    virtual Step entry (int dir, const char* name, Kind kind, const std::string& path) = 0;

    // After every entry of a directory below the top: `parent` holds it.
    virtual bool leave (int /*parent*/, const char* /*name*/, const std::string& /*path*/) { return true; }

    // Walks the directory `top` (opened relative to `at`, never through a
    // final link). False with `failure` set when a call fails or a visitor
    // gave up after setting it.
    bool run (int at, const char* top, Failure& failure)
    {
        failure_ = &failure;
        top_ = top;
        levels_.clear ();
        const int fd = ::openat (at, top, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return fail (errno, "scandir", {});
        cur_ = fd;
        const bool ok = walkFrom ();
        ::close (cur_);
        cur_ = -1;
        return ok;
    }

  protected:
    // Records the first failure for `path` (below the top) and returns false.
    bool fail (int error, const char* syscall, const std::string& path)
    {
        if (failure_ != nullptr && failure_->error == 0)
        {
            failure_->error = error;
            failure_->syscall = syscall;
            failure_->path = path.empty () ? top_ : top_ + "/" + path;
        }
        return false;
    }

    // True once a step of the walk has already failed.
    bool failed () const { return failure_ != nullptr && failure_->error != 0; }

  private:
    struct Level
    {
        std::string name; // in its parent; empty for the top
        dev_t dev = 0;
        ino_t ino = 0;
        std::size_t pathLength = 0; // of the parent's path, restored on the way up
        std::vector<std::string> pending;
    };

    static Kind kindOf (int dir, const dirent& e)
    {
        unsigned char type = e.d_type;
        if (type == DT_UNKNOWN)
        {
            struct stat st;
            if (::fstatat (dir, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return Kind::other;
            return S_ISDIR (st.st_mode)   ? Kind::directory
                   : S_ISREG (st.st_mode) ? Kind::regular
                                          : Kind::other;
        }
        return type == DT_DIR ? Kind::directory : type == DT_REG ? Kind::regular : Kind::other;
    }

    std::string childPath (const char* name) const
    {
        return path_.empty () ? std::string (name) : path_ + "/" + name;
    }

    // Reads the current directory whole, then offers each entry; the
    // directories asked for are kept to be walked one after another.
    bool scan (Level& level)
    {
        const int copy = ::dup (cur_);
        DIR* dir = copy < 0 ? nullptr : ::fdopendir (copy);
        if (dir == nullptr)
        {
            const int error = errno;
            if (copy >= 0)
                ::close (copy);
            return fail (error, "scandir", path_);
        }
        std::vector<std::pair<std::string, Kind>> names;
        errno = 0;
        while (const dirent* e = ::readdir (dir))
        {
            if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
                names.emplace_back (e->d_name, kindOf (cur_, *e));
            errno = 0;
        }
        const int readError = errno;
        ::closedir (dir);
        if (readError != 0)
            return fail (readError, "scandir", path_);
        for (auto& [name, kind] : names)
        {
            switch (entry (cur_, name.c_str (), kind, childPath (name.c_str ())))
            {
            case Step::skip:
                break;
            case Step::descend:
                level.pending.push_back (std::move (name));
                break;
            case Step::stop:
                stopped_ = true;
                return !failed ();
            }
            if (failed ())
                return false;
        }
        // Walked in the order read.
        std::vector<std::string> reversed (level.pending.rbegin (), level.pending.rend ());
        level.pending.swap (reversed);
        return true;
    }

    bool enter (std::string name, std::size_t parentPathLength)
    {
        struct stat st;
        if (::fstat (cur_, &st) != 0)
            return fail (errno, "scandir", path_);
        Level level;
        level.name = std::move (name);
        level.dev = st.st_dev;
        level.ino = st.st_ino;
        level.pathLength = parentPathLength;
        levels_.push_back (std::move (level));
        return scan (levels_.back ());
    }

    bool walkFrom ()
    {
        stopped_ = false;
        path_.clear ();
        if (!enter ({}, 0))
            return false;
        while (!stopped_)
        {
            Level& level = levels_.back ();
            if (!level.pending.empty ())
            {
                std::string name = std::move (level.pending.back ());
                level.pending.pop_back ();
                const std::string below = childPath (name.c_str ());
                const int child =
                    ::openat (cur_, name.c_str (), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0)
                {
                    const int error = errno;
                    // Gone since it was read: nothing left to walk.
                    if (error == ENOENT)
                        continue;
                    return fail (error, "scandir", below);
                }
                ::close (cur_);
                cur_ = child;
                const std::size_t parentLength = path_.size ();
                path_ = below;
                if (!enter (std::move (name), parentLength))
                    return false;
                continue;
            }
            if (levels_.size () == 1)
                return true;
            // Up through "..", which must be the directory this one was
            // entered from: a tree moved during the walk ends it.
            const int up = ::openat (cur_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (up < 0)
                return fail (errno, "scandir", path_);
            ::close (cur_);
            cur_ = up;
            const Level& parent = levels_[levels_.size () - 2];
            struct stat st;
            if (::fstat (cur_, &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino)
                return fail (ENOENT, "scandir", path_);
            const std::string name = std::move (level.name);
            const std::string left = path_;
            path_.resize (level.pathLength);
            levels_.pop_back ();
            if (!leave (cur_, name.c_str (), left) || failed ())
                return fail (EIO, "scandir", left);
        }
        return !failed ();
    }

    Failure* failure_ = nullptr;
    std::string top_;
    std::string path_; // of the current directory below the top
    std::vector<Level> levels_;
    int cur_ = -1;
    bool stopped_ = false;
};

// Removes `path` (relative to `at`): a file or link itself, a directory with
// everything below it. Links are removed, never followed. Stops at the first
// failure and records it.
inline bool removeTree (int at, const char* path, Failure& failure)
{
    struct stat st;
    if (::fstatat (at, path, &st, AT_SYMLINK_NOFOLLOW) != 0)
    {
        failure = {errno, "lstat", path};
        return false;
    }
    if (!S_ISDIR (st.st_mode))
    {
        if (::unlinkat (at, path, 0) == 0)
            return true;
        failure = {errno, "unlink", path};
        return false;
    }

    class Removal final : public Walk
    {
      public:
        Step entry (int dir, const char* name, Kind kind, const std::string& below) override
        {
            if (kind == Kind::directory)
                return Step::descend;
            if (::unlinkat (dir, name, 0) == 0 || errno == ENOENT)
                return Step::skip;
            // Taken for a file, it turned out to be a directory.
            if (errno == EISDIR)
                return Step::descend;
            fail (errno, "unlink", below);
            return Step::skip;
        }

        bool leave (int parent, const char* name, const std::string& below) override
        {
            if (::unlinkat (parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
                return true;
            return fail (errno, "rmdir", below);
        }
    };

    Removal removal;
    if (!removal.run (at, path, failure) || failure.error != 0)
        return false;
    if (::unlinkat (at, path, AT_REMOVEDIR) == 0)
        return true;
    failure = {errno, "rmdir", path};
    return false;
}

} // namespace kvr_tree
