/*
 * Joins and checks pack paths, and reads files either by plain path or confined to a pack folder.
 * The confined way goes through PackRoot, which holds a descriptor on the resolved folder. Its
 * open resolves the requested path, checks that it lies below that folder, then walks down to it
 * one component at a time from the descriptor. Both ways take the size from the opened descriptor,
 * compare it with the caller's cap before allocating, and share one loop to fill the buffer.
 */
#include "pack_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tevlo
{

// An absolute second path replaces the base instead of being appended to it.
std::string joinPath (const std::string& base, const std::string& relative)
{
    if (base.empty () || (!relative.empty () && relative[0] == '/'))
        return relative;
    if (relative.empty ())
        return base;
    if (base.back () == '/')
        return base + relative;
    return base + "/" + relative;
}

// Looks at the text only and does not touch the disk, so links are not seen. A ".." component is
// refused wherever it stands, so "a/../b" fails although it stays inside, while "..a" passes.
bool pathIsContained (const std::string& path)
{
    if (path.empty () || path[0] == '/')
        return false;
    if (path.find ('\\') != std::string::npos || path.find ('\0') != std::string::npos)
        return false;
    std::size_t begin = 0;
    // The bound includes size() so that the component after a trailing slash, an empty one, is
    // still visited; begin then becomes size() + 1 and the loop ends.
    while (begin <= path.size ())
    {
        std::size_t end = path.find ('/', begin);
        if (end == std::string::npos)
            end = path.size ();
        if (path.compare (begin, end - begin, "..") == 0)
            return false;
        begin = end + 1;
    }
    return true;
}

// Reads exactly size bytes from the current offset and leaves fd open for the caller. A file that
// shrank since its size was taken hits end of file early and fails with out empty; one that grew
// is cut at size.
bool readDescriptor (int fd, std::uint64_t size, std::vector<std::uint8_t>& out)
{
    out.resize (static_cast<std::size_t> (size));
    std::size_t got = 0;
    while (got < out.size ())
    {
        const ssize_t n = ::read (fd, out.data () + got, out.size () - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t> (n);
    }
    if (got == out.size ())
        return true;
    out.clear ();
    return false;
}

// Follows links, unlike PackRoot. A file of exactly maxBytes is accepted, and out is empty on
// every failure.
FileRead readFileUpTo (const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& out)
{
    out.clear ();
    if (path.find ('\0') != std::string::npos)
        return FileRead::unreadable;
    // Non-blocking, so a FIFO in a pack cannot stall the opening thread; only
    // regular files are read.
    const int fd = ::open (path.c_str (), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return FileRead::unreadable;
    struct stat st
    {
    };
    FileRead result = FileRead::ok;
    if (::fstat (fd, &st) != 0 || !S_ISREG (st.st_mode) || st.st_size < 0)
        result = FileRead::unreadable;
    else if (static_cast<std::uint64_t> (st.st_size) > maxBytes)
        result = FileRead::tooLarge;
    else if (!readDescriptor (fd, static_cast<std::uint64_t> (st.st_size), out))
        result = FileRead::unreadable;
    ::close (fd);
    return result;
}

bool readWholeFile (const std::string& path, std::vector<std::uint8_t>& out)
{
    return readFileUpTo (path, SIZE_MAX, out) == FileRead::ok;
}

// realpath needs the path to exist, so a missing file gives an empty string, as any other failure
// does. The buffer it allocates is freed here.
std::string resolvedPath (const std::string& path)
{
    if (path.empty () || path.find ('\0') != std::string::npos)
        return {};
    char* resolved = ::realpath (path.c_str (), nullptr);
    if (resolved == nullptr)
        return {};
    std::string text (resolved);
    std::free (resolved);
    return text;
}

PackRoot::PackRoot (const std::string& bankDir) : bankDir_ (bankDir), resolved_ (resolvedPath (bankDir))
{
    if (!resolved_.empty ())
        fd_ = ::open (resolved_.c_str (), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Keeps a non-empty resolved_ tied to an open descriptor.
    if (fd_ < 0)
        resolved_.clear ();
}

PackRoot::~PackRoot ()
{
    if (fd_ >= 0)
        ::close (fd_);
}

// On ok the caller owns fd and must close it; otherwise fd is -1.
FileRead PackRoot::open (const std::string& relative, int& fd, PackFileId& id, std::uint64_t& size) const
{
    fd = -1;
    if (fd_ < 0)
        return FileRead::unreadable;
    const std::string resolved = resolvedPath (joinPath (bankDir_, relative));
    if (resolved.empty ())
        return FileRead::unreadable;
    // Index of the first component below the folder. For "/packs/kit" it is 11, and the slash
    // required at index 10 keeps "/packs/kit2/a.wav" out. The root "/" already ends in its slash,
    // so it needs its own case.
    const std::size_t skip = resolved_ == "/" ? 1 : resolved_.size () + 1;
    const bool inside = resolved_ == "/" ? resolved.size () > 1
                                         : resolved.size () > skip &&
                                               resolved.compare (0, resolved_.size (), resolved_) == 0 &&
                                               resolved[resolved_.size ()] == '/';
    if (!inside)
        return FileRead::outside;
    // The resolved path holds no links: every component is opened below the
    // folder's descriptor, and one that has become a link since is refused.
    int current = fd_;
    std::size_t begin = skip;
    for (;;)
    {
        const std::size_t slash = resolved.find ('/', begin);
        const bool last = slash == std::string::npos;
        const std::string name = resolved.substr (begin, last ? std::string::npos : slash - begin);
        const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                               : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int next = ::openat (current, name.c_str (), flags);
        // Saved before close, which may overwrite errno.
        const int error = errno;
        // Each intermediate descriptor is dropped once the next is open, but fd_ belongs to the
        // object and is kept for later calls.
        if (current != fd_)
            ::close (current);
        if (next < 0)
            return error == ELOOP || error == ENOTDIR ? FileRead::outside : FileRead::unreadable;
        current = next;
        if (last)
            break;
        begin = slash + 1;
    }
    struct stat st
    {
    };
    if (::fstat (current, &st) != 0 || !S_ISREG (st.st_mode) || st.st_size < 0)
    {
        ::close (current);
        return FileRead::unreadable;
    }
    fd = current;
    // Device and inode together identify the file, whatever name it was reached by.
    id = {static_cast<std::uint64_t> (st.st_dev), static_cast<std::uint64_t> (st.st_ino)};
    size = static_cast<std::uint64_t> (st.st_size);
    return FileRead::ok;
}

FileRead PackRoot::read (const std::string& relative, std::size_t maxBytes,
                         std::vector<std::uint8_t>& out) const
{
    out.clear ();
    int fd = -1;
    PackFileId id;
    std::uint64_t size = 0;
    FileRead result = open (relative, fd, id, size);
    if (result != FileRead::ok)
        return result;
    if (size > maxBytes)
        result = FileRead::tooLarge;
    else if (!readDescriptor (fd, size, out))
        result = FileRead::unreadable;
    ::close (fd);
    return result;
}

// root is the folder's resolved path as the caller knows it. The folder is opened anew on each
// call, and if bankDir now resolves elsewhere the read is refused.
FileRead readPackFile (const std::string& root, const std::string& bankDir, const std::string& relative,
                       std::size_t maxBytes, std::vector<std::uint8_t>& out)
{
    out.clear ();
    if (root.empty ())
        return FileRead::unreadable;
    const PackRoot pack (bankDir);
    if (pack.resolved () != root)
        return FileRead::unreadable;
    return pack.read (relative, maxBytes, out);
}

} // namespace tevlo
