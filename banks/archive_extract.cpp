#include "banks/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tevlo
{
namespace
{

struct ArchiveDeleter
{
    void operator() (archive* a) const { archive_read_free (a); }
};

struct Fd
{
    int fd = -1;
    explicit Fd (int f) : fd (f) {}
    Fd (const Fd&) = delete;
    Fd& operator= (const Fd&) = delete;
    ~Fd ()
    {
        if (fd >= 0)
            ::close (fd);
    }
};

// The name's segments without "" and "."; false for absolute names and "..".
bool splitContained (const char* name, std::vector<std::string>& segments)
{
    segments.clear ();
    if (name == nullptr || name[0] == '/')
        return false;
    std::string seg;
    for (const char* p = name;; ++p)
    {
        if (*p == '/' || *p == '\0')
        {
            if (seg == "..")
                return false;
            if (!seg.empty () && seg != ".")
                segments.push_back (seg);
            seg.clear ();
            if (*p == '\0')
                return true;
        }
        else
        {
            seg.push_back (*p);
        }
    }
}

// Opens (creating when missing) each folder of segments[0, count) below
// root, never following a link.
int openFolderChain (int root, const std::vector<std::string>& segments, std::size_t count)
{
    int current = ::dup (root);
    for (std::size_t i = 0; i < count && current >= 0; ++i)
    {
        const char* seg = segments[i].c_str ();
        int next = ::openat (current, seg, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && ::mkdirat (current, seg, 0755) == 0)
            next = ::openat (current, seg, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close (current);
        current = next;
    }
    return current;
}

bool resolvesInside (const std::string& rootReal, const std::string& folder,
                     const std::vector<std::string>& segments)
{
    std::string path = folder;
    for (const auto& s : segments)
        path += "/" + s;
    std::unique_ptr<char, decltype (&std::free)> real (::realpath (path.c_str (), nullptr), &std::free);
    if (!real)
        return false;
    const std::string r (real.get ());
    return r.size () > rootReal.size () && r.compare (0, rootReal.size (), rootReal) == 0 &&
           r[rootReal.size ()] == '/';
}

bool writeAll (int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*> (data);
    while (size > 0)
    {
        const ssize_t n = ::write (fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t> (n);
    }
    return true;
}

std::uint64_t le (const std::uint8_t* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

bool nameHasNul (const std::uint8_t* name, std::uint64_t length)
{
    return std::memchr (name, 0, static_cast<std::size_t> (length)) != nullptr;
}

// libarchive hands names on as C strings, cut at a NUL byte, so a name that
// holds one is caught here: every name of the central directory and of the
// local header it points at (the ones the seekable reader uses).
ArchiveExtractStatus checkZipNames (const std::uint8_t* data, std::size_t size)
{
    auto fits = [size] (std::uint64_t at, std::uint64_t length) { return at <= size && length <= size - at; };
    if (size < 22)
        return ArchiveExtractStatus::unreadable;
    std::size_t eocd = size - 22;
    while (le (data + eocd, 4) != 0x06054b50u)
    {
        if (eocd == 0 || size - eocd > 22 + 65535)
            return ArchiveExtractStatus::unreadable;
        --eocd;
    }
    std::uint64_t count = le (data + eocd + 10, 2);
    std::uint64_t at = le (data + eocd + 16, 4);
    if (count == 0xFFFF || at == 0xFFFFFFFFu)
    {
        if (eocd < 20 || le (data + eocd - 20, 4) != 0x07064b50u)
            return ArchiveExtractStatus::unreadable;
        const std::uint64_t record = le (data + eocd - 12, 8);
        if (!fits (record, 56) || le (data + record, 4) != 0x06064b50u)
            return ArchiveExtractStatus::unreadable;
        count = le (data + record + 32, 8);
        at = le (data + record + 48, 8);
    }
    for (std::uint64_t i = 0; i < count; ++i)
    {
        if (!fits (at, 46) || le (data + at, 4) != 0x02014b50u)
            return ArchiveExtractStatus::unreadable;
        const std::uint8_t* h = data + at;
        const std::uint64_t nameLength = le (h + 28, 2), extraLength = le (h + 30, 2),
                            commentLength = le (h + 32, 2);
        if (!fits (at + 46, nameLength + extraLength + commentLength))
            return ArchiveExtractStatus::unreadable;
        if (nameHasNul (h + 46, nameLength))
            return ArchiveExtractStatus::escapes;
        std::uint64_t local = le (h + 42, 4);
        if (local == 0xFFFFFFFFu)
        {
            // The zip64 extra field holds, in order, whichever of the sizes
            // and the offset are saturated in the fixed header.
            const std::uint8_t* x = h + 46 + nameLength;
            const std::uint8_t* xEnd = x + extraLength;
            bool found = false;
            while (!found && xEnd - x >= 4)
            {
                const std::uint64_t id = le (x, 2), length = le (x + 2, 2);
                if (length > static_cast<std::uint64_t> (xEnd - x - 4))
                    break;
                const std::uint64_t skip =
                    8 * ((le (h + 24, 4) == 0xFFFFFFFFu) + (le (h + 20, 4) == 0xFFFFFFFFu));
                if (id == 0x0001 && length >= skip + 8)
                {
                    local = le (x + 4 + skip, 8);
                    found = true;
                }
                x += 4 + length;
            }
            if (!found)
                return ArchiveExtractStatus::unreadable;
        }
        if (!fits (local, 30) || le (data + local, 4) != 0x04034b50u)
            return ArchiveExtractStatus::unreadable;
        const std::uint64_t localName = le (data + local + 26, 2);
        if (!fits (local + 30, localName))
            return ArchiveExtractStatus::unreadable;
        if (nameHasNul (data + local + 30, localName))
            return ArchiveExtractStatus::escapes;
        at += 46 + nameLength + extraLength + commentLength;
    }
    return ArchiveExtractStatus::ok;
}

} // namespace

ArchiveExtractStatus extractZipInto (const std::uint8_t* data, std::size_t size, const std::string& folder,
                                     const ArchiveExtractLimits& limits)
{
    std::unique_ptr<char, decltype (&std::free)> rootReal (::realpath (folder.c_str (), nullptr), &std::free);
    Fd root (::open (folder.c_str (), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!rootReal || root.fd < 0)
        return ArchiveExtractStatus::writeFailed;
    const std::string rootText (rootReal.get ());

    if (const auto names = checkZipNames (data, size); names != ArchiveExtractStatus::ok)
        return names;
    // Only the central directory's entries: exactly the ones checked above.
    std::unique_ptr<archive, ArchiveDeleter> reader (archive_read_new ());
    if (!reader || archive_read_support_format_zip_seekable (reader.get ()) != ARCHIVE_OK ||
        archive_read_open_memory (reader.get (), data, size) != ARCHIVE_OK)
        return ArchiveExtractStatus::unreadable;

    std::uint64_t total = 0;
    std::uint32_t entries = 0;
    std::vector<std::string> segments;
    std::vector<char> buffer (64 * 1024);
    for (;;)
    {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header (reader.get (), &entry);
        if (rc == ARCHIVE_EOF)
            break;
        if (rc < ARCHIVE_WARN)
            return ArchiveExtractStatus::unreadable;
        if (++entries > limits.maxEntries)
            return ArchiveExtractStatus::tooLarge;
        if (!splitContained (archive_entry_pathname (entry), segments))
            return ArchiveExtractStatus::escapes;

        const auto type = archive_entry_filetype (entry);
        if (archive_entry_hardlink (entry) != nullptr || archive_entry_symlink (entry) != nullptr ||
            (type != AE_IFREG && type != AE_IFDIR))
            return ArchiveExtractStatus::linkOrSpecial;
        if (segments.empty ())
            continue; // "./" names the folder itself

        if (type == AE_IFDIR)
        {
            Fd dir (openFolderChain (root.fd, segments, segments.size ()));
            if (dir.fd < 0)
                return ArchiveExtractStatus::writeFailed;
        }
        else
        {
            Fd parent (openFolderChain (root.fd, segments, segments.size () - 1));
            if (parent.fd < 0)
                return ArchiveExtractStatus::writeFailed;
            Fd file (::openat (parent.fd, segments.back ().c_str (),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (file.fd < 0)
                return ArchiveExtractStatus::writeFailed;
            for (;;)
            {
                const la_ssize_t n = archive_read_data (reader.get (), buffer.data (), buffer.size ());
                if (n == 0)
                    break;
                if (n < 0)
                    return ArchiveExtractStatus::unreadable;
                total += static_cast<std::uint64_t> (n);
                if (total > limits.maxTotalBytes)
                    return ArchiveExtractStatus::tooLarge;
                if (!writeAll (file.fd, buffer.data (), static_cast<std::size_t> (n)))
                    return ArchiveExtractStatus::writeFailed;
            }
        }
        if (!resolvesInside (rootText, folder, segments))
            return ArchiveExtractStatus::escapes;
    }
    return ArchiveExtractStatus::ok;
}

} // namespace tevlo
