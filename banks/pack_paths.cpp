#include "pack_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tevlo
{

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

bool pathIsContained (const std::string& path)
{
    if (path.empty () || path[0] == '/')
        return false;
    if (path.find ('\\') != std::string::npos || path.find ('\0') != std::string::npos)
        return false;
    std::size_t begin = 0;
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
    else
    {
        out.resize (static_cast<std::size_t> (st.st_size));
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
        if (got != out.size ())
        {
            out.clear ();
            result = FileRead::unreadable;
        }
    }
    ::close (fd);
    return result;
}

bool readWholeFile (const std::string& path, std::vector<std::uint8_t>& out)
{
    return readFileUpTo (path, SIZE_MAX, out) == FileRead::ok;
}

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

FileRead readPackFile (const std::string& root, const std::string& bankDir, const std::string& relative,
                       std::size_t maxBytes, std::vector<std::uint8_t>& out)
{
    out.clear ();
    if (root.empty ())
        return FileRead::unreadable;
    const std::string resolved = resolvedPath (joinPath (bankDir, relative));
    if (resolved.empty ())
        return FileRead::unreadable;
    const bool inside = root == "/" ? resolved.size () > 1
                                    : resolved.size () > root.size () + 1 &&
                                          resolved.compare (0, root.size (), root) == 0 &&
                                          resolved[root.size ()] == '/';
    if (!inside)
        return FileRead::outside;
    // The resolved path is opened, so what is read is what was checked.
    return readFileUpTo (resolved, maxBytes, out);
}

} // namespace tevlo
