/*
 * Unpacks a zip held in memory into a folder, and tells whether a folder still equals what such a
 * zip unpacks to. extractZipInto scans the raw zip records with checkZipNames, then lets
 * libarchive decode the entries and creates each one through folder descriptors, one path segment
 * at a time. compareZipWithFolder takes the names from listZipEntries, walks the folder against
 * them, then reads the zip a second time to compare file bytes. Both directions split names with
 * splitContained, so a path is spelled the same when it is written and when it is compared.
 */
#include "banks/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "runtime/host/tree_walk.h"

namespace tevlo
{
namespace
{

// Lets a unique_ptr own a libarchive reader, so each early return below frees it.
struct ArchiveDeleter
{
    void operator() (archive* a) const { archive_read_free (a); }
};

// Owns one descriptor and closes it at scope end; a negative value stands for a failed open and is
// left alone. Copying is deleted because two owners would close the same number twice, the second
// time perhaps hitting a descriptor opened in between.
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
    // On false the list may hold the segments read so far, so callers use it only after true.
    // "a/./b//c/" gives a, b, c, and "./" gives an empty list with true.
    segments.clear ();
    if (name == nullptr || name[0] == '/')
        return false;
    std::string seg;
    for (const char* p = name;; ++p)
    {
        // The terminating NUL is handled like a slash, so the last segment goes through the same
        // tests before the function returns.
        if (*p == '/' || *p == '\0')
        {
            // The whole segment is compared, so names such as "a..b" or "..a" stay ordinary.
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
    // Working on a duplicate lets the loop close each folder it leaves while the caller keeps
    // root. With count 0 the duplicate itself is returned; in each case the caller owns the
    // result.
    int current = ::dup (root);
    for (std::size_t i = 0; i < count && current >= 0; ++i)
    {
        const char* seg = segments[i].c_str ();
        int next = ::openat (current, seg, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A folder is made only when the name is missing. A link or a plain file in that place
        // fails with another errno, so next stays negative, the loop ends and the caller gets -1.
        if (next < 0 && errno == ENOENT && ::mkdirat (current, seg, 0755) == 0)
            next = ::openat (current, seg, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close (current);
        current = next;
    }
    return current;
}

// Resolves the created path through any links and tests that it lies strictly below rootReal. The
// folder itself does not count as inside, so callers skip entries with no segments.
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
    // The slash after the prefix matters: with root "/c/a", the path "/c/ab/x" shares the first
    // four characters but has 'b' next and is refused.
    return r.size () > rootReal.size () && r.compare (0, rootReal.size (), rootReal) == 0 &&
           r[rootReal.size ()] == '/';
}

// Writes the whole range, going on after short writes and retrying when a signal interrupts. A
// write that takes nothing counts as failure, as looping on it might never end.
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

// Reads a little-endian number of up to 8 bytes, starting from the last byte: 34 12 gives 0x12,
// then 0x1234. Working by byte needs no alignment of p; the caller has to check that the bytes
// exist.
std::uint64_t le (const std::uint8_t* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The caller must have checked that length bytes are readable. An empty name holds no NUL.
bool nameHasNul (const std::uint8_t* name, std::uint64_t length)
{
    return std::memchr (name, 0, static_cast<std::size_t> (length)) != nullptr;
}

// A name of `length` bytes below a folder of folderLength bytes: it, and so
// its depth, must leave the joined path short of PATH_MAX.
bool nameFits (std::size_t folderLength, std::uint64_t length)
{
    // The 1 is the joining slash, and the strict comparison leaves room for the closing NUL. If
    // PATH_MAX is 1024, a folder of 100 bytes takes names up to 922 bytes, as 100 + 1 + 922 =
    // 1023.
    return folderLength + 1 + length < PATH_MAX;
}

// The Unicode path fields (Info-ZIP 0x7075: version, CRC, UTF-8 name) of an
// extra block, which libarchive prefers to the header's name: each must hold
// no NUL and fit like the name itself.
ArchiveExtractStatus checkUnicodePaths (const std::uint8_t* x, std::uint64_t length, std::size_t folderLength)
{
    const std::uint8_t* end = x + length;
    while (end - x >= 4)
    {
        const std::uint64_t id = le (x, 2), fieldLength = le (x + 2, 2);
        // A field that claims more bytes than remain ends the scan without an error; the fields
        // before it have been checked.
        if (fieldLength > static_cast<std::uint64_t> (end - x - 4))
            break;
        if (id == 0x7075 && fieldLength >= 5)
        {
            // The name starts after the 4-byte field header, 1 version byte and 4 CRC bytes, hence
            // x + 9 and a length of fieldLength - 5.
            if (nameHasNul (x + 9, fieldLength - 5))
                return ArchiveExtractStatus::escapes;
            if (!nameFits (folderLength, fieldLength - 5))
                return ArchiveExtractStatus::pathTooLong;
        }
        x += 4 + fieldLength;
    }
    return ArchiveExtractStatus::ok;
}

// libarchive hands names on as C strings, cut at a NUL byte, so a name that
// holds one is caught here: every name of the central directory and of the
// local header it points at (the ones the seekable reader uses), and their
// Unicode path fields. Names too long to join to the folder are refused here
// too, before a single folder is made.
ArchiveExtractStatus checkZipNames (const std::uint8_t* data, std::size_t size, std::size_t folderLength)
{
    // Tests a range without adding at and length, because offsets read from the zip can be near
    // 2^64 and a sum could wrap around to a small number.
    auto fits = [size] (std::uint64_t at, std::uint64_t length) { return at <= size && length <= size - at; };
    if (size < 22)
        return ArchiveExtractStatus::unreadable;
    // The end record is 22 bytes plus a comment of up to 65535 bytes, so the search starts at the
    // last place it can be and moves backwards until the signature matches or the longest comment
    // is passed.
    std::size_t eocd = size - 22;
    while (le (data + eocd, 4) != 0x06054b50u)
    {
        if (eocd == 0 || size - eocd > 22 + 65535)
            return ArchiveExtractStatus::unreadable;
        --eocd;
    }
    std::uint64_t count = le (data + eocd + 10, 2);
    std::uint64_t at = le (data + eocd + 16, 4);
    // Saturated values mean that the real ones are in the zip64 end record. Its locator is the 20
    // bytes just before the end record, and the record's offset is 8 bytes into the locator, which
    // is eocd - 12.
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
    // The count comes from the zip and may be huge, but each round moves at least 46 bytes on, so
    // a false count soon fails the range test instead of looping for long.
    for (std::uint64_t i = 0; i < count; ++i)
    {
        if (!fits (at, 46) || le (data + at, 4) != 0x02014b50u)
            return ArchiveExtractStatus::unreadable;
        const std::uint8_t* h = data + at;
        const std::uint64_t nameLength = le (h + 28, 2), extraLength = le (h + 30, 2),
                            commentLength = le (h + 32, 2);
        // The three lengths are 16-bit, so their sum cannot overflow, and at + 46 is known to lie
        // within the data from the test above.
        if (!fits (at + 46, nameLength + extraLength + commentLength))
            return ArchiveExtractStatus::unreadable;
        if (nameHasNul (h + 46, nameLength))
            return ArchiveExtractStatus::escapes;
        if (!nameFits (folderLength, nameLength))
            return ArchiveExtractStatus::pathTooLong;
        if (const auto unicode = checkUnicodePaths (h + 46 + nameLength, extraLength, folderLength);
            unicode != ArchiveExtractStatus::ok)
            return unicode;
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
                // Counts the saturated sizes stored ahead of the offset, 8 bytes each. With both
                // saturated skip is 16, so the field needs 24 bytes and the offset is read at x +
                // 20; with neither it is read at x + 4.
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
        // The local header has its own lengths, which need not equal the central ones, so its name
        // and extra block are measured and checked separately.
        const std::uint64_t localName = le (data + local + 26, 2), localExtra = le (data + local + 28, 2);
        if (!fits (local + 30, localName + localExtra))
            return ArchiveExtractStatus::unreadable;
        if (nameHasNul (data + local + 30, localName))
            return ArchiveExtractStatus::escapes;
        if (!nameFits (folderLength, localName))
            return ArchiveExtractStatus::pathTooLong;
        if (const auto unicode = checkUnicodePaths (data + local + 30 + localName, localExtra, folderLength);
            unicode != ArchiveExtractStatus::ok)
            return unicode;
        at += 46 + nameLength + extraLength + commentLength;
    }
    return ArchiveExtractStatus::ok;
}

} // namespace

ArchiveExtractStatus extractZipInto (const std::uint8_t* data, std::size_t size, const std::string& folder,
                                     const ArchiveExtractLimits& limits)
{
    // The resolved path serves the containment test and the descriptor serves all creation.
    // O_NOFOLLOW refuses a folder whose last component is a link.
    std::unique_ptr<char, decltype (&std::free)> rootReal (::realpath (folder.c_str (), nullptr), &std::free);
    Fd root (::open (folder.c_str (), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!rootReal || root.fd < 0)
        return ArchiveExtractStatus::writeFailed;
    const std::string rootText (rootReal.get ());

    // Names are joined to the longer of the two spellings of the folder.
    const std::size_t folderLength = std::max (folder.size (), rootText.size ());
    // This must come before the reader is used, since libarchive's C strings no longer show a NUL
    // or what followed it.
    if (const auto names = checkZipNames (data, size, folderLength); names != ArchiveExtractStatus::ok)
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
        // ARCHIVE_WARN is negative and the failure codes lie below it, so an entry with a mere
        // warning is still unpacked.
        if (rc < ARCHIVE_WARN)
            return ArchiveExtractStatus::unreadable;
        // The count includes folders and "./" entries. An archive with exactly maxEntries entries
        // passes.
        if (++entries > limits.maxEntries)
            return ArchiveExtractStatus::tooLarge;
        const char* name = archive_entry_pathname (entry);
        // Measured again on the name libarchive actually delivers, which may come from a Unicode
        // field or be converted.
        if (name != nullptr && !nameFits (folderLength, std::strlen (name)))
            return ArchiveExtractStatus::pathTooLong;
        if (!splitContained (archive_entry_pathname (entry), segments))
            return ArchiveExtractStatus::escapes;

        const auto type = archive_entry_filetype (entry);
        // The link fields are tested besides the type, because a hard link can carry the type of a
        // regular file.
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
            // Parents are created here as well, since a zip may list "a/b.wav" without an entry
            // for "a".
            Fd parent (openFolderChain (root.fd, segments, segments.size () - 1));
            if (parent.fd < 0)
                return ArchiveExtractStatus::writeFailed;
            // O_TRUNC makes a repeated name keep the bytes of its last entry, the rule
            // compareZipWithFolder follows with lastWrite.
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
                // Counts bytes as they come out of decompression, not the sizes the headers
                // declare, and over all files together. The test precedes the write, so no more
                // than maxTotalBytes reach the disk.
                total += static_cast<std::uint64_t> (n);
                if (total > limits.maxTotalBytes)
                    return ArchiveExtractStatus::tooLarge;
                if (!writeAll (file.fd, buffer.data (), static_cast<std::size_t> (n)))
                    return ArchiveExtractStatus::writeFailed;
            }
        }
        // Needs the entry to exist, because realpath fails on a missing path, so it runs after the
        // creation.
        if (!resolvesInside (rootText, folder, segments))
            return ArchiveExtractStatus::escapes;
    }
    return ArchiveExtractStatus::ok;
}

namespace
{

using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// Returns null when the reader cannot be set up. libarchive reads from the caller's memory without
// copying it, so data must stay alive as long as the reader.
ArchivePtr openZip (const std::uint8_t* data, std::size_t size)
{
    ArchivePtr reader (archive_read_new ());
    if (!reader || archive_read_support_format_zip_seekable (reader.get ()) != ARCHIVE_OK ||
        archive_read_open_memory (reader.get (), data, size) != ARCHIVE_OK)
        return nullptr;
    return reader;
}

// Rebuilds the map key of an entry: segments p, a, b from 1 give "a/b". The spelling must equal
// the one compareZipWithFolder builds, or the lookup in lastWrite throws.
std::string joined (const std::vector<std::string>& segments, std::size_t from)
{
    std::string path;
    for (std::size_t i = from; i < segments.size (); ++i)
        path += (i == from ? "" : "/") + segments[i];
    return path;
}

// What the folder should hold: relative path -> is a folder.
using Expected = std::map<std::string, bool>;

// Walks the folder once: every entry must be expected, with its kind.
class ExpectedTree final : public kvr_tree::Walk
{
  public:
    explicit ExpectedTree (const Expected& expected) : expected_ (expected) {}

    // Finds surplus entries and wrong kinds; each accepted entry raises seen, which the caller
    // compares with the map's size to find missing ones. Files are skipped here, as their bytes
    // are compared later.
    Step entry (int, const char*, kvr_tree::Kind kind, const std::string& path) override
    {
        const auto it = expected_.find (path);
        const bool folder = kind == kvr_tree::Kind::directory;
        if (it == expected_.end () || kind == kvr_tree::Kind::other || it->second != folder)
        {
            differs = true;
            return Step::stop;
        }
        ++seen;
        return folder ? Step::descend : Step::skip;
    }

    // Tells a stop caused by a difference from a walk that failed.
    bool differs = false;
    std::size_t seen = 0;

  private:
    // Held by reference, so the map must outlive the walk.
    const Expected& expected_;
};

// Opens the regular file at `segments` below `root`, one component at a
// time without following links.
int openBelow (int root, const std::vector<std::string>& segments, std::size_t from)
{
    // root is borrowed and never closed here. At least one segment must remain from `from`,
    // otherwise root itself would be returned and then closed by the caller's Fd.
    int current = root;
    for (std::size_t i = from; i < segments.size (); ++i)
    {
        const bool last = i + 1 == segments.size ();
        const int next =
            ::openat (current, segments[i].c_str (),
                      (last ? O_RDONLY | O_NONBLOCK : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
        if (current != root)
        {
            // close may overwrite errno, which compareEntry reads to tell a missing file from a
            // failed open.
            const int error = errno;
            ::close (current);
            errno = error;
        }
        if (next < 0)
            return -1;
        current = next;
    }
    return current;
}

// Fills the buffer across short reads. True with got below size means the file ended; false means
// a read error.
bool readFully (int fd, char* out, std::size_t size, std::size_t& got)
{
    got = 0;
    while (got < size)
    {
        const ssize_t n = ::read (fd, out + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<std::size_t> (n);
    }
    return true;
}

// The entry's bytes against the file's, streamed. A file that is gone, or is
// no longer a regular file, differs; a failing read gives no verdict.
FolderCompare compareEntry (archive* reader, int root, const std::vector<std::string>& segments,
                            std::size_t from)
{
    Fd file (openBelow (root, segments, from));
    if (file.fd < 0)
        return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? FolderCompare::differs
                                                                     : FolderCompare::unchecked;
    struct stat st;
    if (::fstat (file.fd, &st) != 0)
        return FolderCompare::unchecked;
    if (!S_ISREG (st.st_mode))
        return FolderCompare::differs;
    std::vector<char> want (64 * 1024), have (64 * 1024);
    for (;;)
    {
        const la_ssize_t n = archive_read_data (reader, want.data (), want.size ());
        if (n < 0)
            return FolderCompare::unchecked;
        std::size_t got = 0;
        // At the end of the entry one more byte is asked for, to notice a longer file. For a
        // 10-byte entry and a 12-byte file the first round matches 10 bytes, then got is 1 and
        // they differ.
        if (!readFully (file.fd, have.data (), n == 0 ? 1 : static_cast<std::size_t> (n), got))
            return FolderCompare::unchecked;
        if (n == 0)
            return got == 0 ? FolderCompare::same : FolderCompare::differs;
        if (got != static_cast<std::size_t> (n) || std::memcmp (want.data (), have.data (), got) != 0)
            return FolderCompare::differs;
    }
}

// Strictly below: the prefix folder's own entry is not. An empty prefix takes in each entry that
// has a segment. The size test comes first, so std::equal stays within e.segments.
bool under (const ZipEntryName& e, const std::vector<std::string>& prefix)
{
    return e.segments.size () > prefix.size () &&
           std::equal (prefix.begin (), prefix.end (), e.segments.begin ());
}

} // namespace

bool listZipEntries (const std::uint8_t* data, std::size_t size, std::vector<ZipEntryName>& out)
{
    out.clear ();
    ArchivePtr reader = openZip (data, size);
    if (!reader)
        return false;
    for (;;)
    {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header (reader.get (), &entry);
        if (rc == ARCHIVE_EOF)
            return true;
        ZipEntryName name;
        // On false, out may already hold the earlier entries. Entries with no segments are kept,
        // so that an index in the list equals the position in the archive.
        if (rc < ARCHIVE_WARN || !splitContained (archive_entry_pathname (entry), name.segments))
            return false;
        name.folder = archive_entry_filetype (entry) == AE_IFDIR;
        out.push_back (std::move (name));
    }
}

FolderCompare compareZipWithFolder (const std::uint8_t* data, std::size_t size,
                                    const std::vector<std::string>& prefix, const std::string& folder)
{
    std::vector<ZipEntryName> entries;
    if (!listZipEntries (data, size, entries))
        return FolderCompare::unchecked;
    const std::size_t from = prefix.size ();
    Expected expected;
    std::map<std::string, std::size_t> lastWrite; // a name written twice keeps its last bytes
    for (std::size_t i = 0; i < entries.size (); ++i)
    {
        const ZipEntryName& e = entries[i];
        if (!under (e, prefix))
            continue;
        std::string path;
        for (std::size_t k = from; k < e.segments.size (); ++k)
        {
            // Parent folders are expected even if the zip has no entry for them. With prefix p,
            // "p/a/b.wav" yields "a" as a folder and "a/b.wav" as a file.
            path += (k == from ? "" : "/") + e.segments[k];
            if (k + 1 < e.segments.size ())
                expected[path] = true;
        }
        expected[path] = e.folder;
        if (!e.folder)
            lastWrite[path] = i;
    }

    ExpectedTree tree (expected);
    kvr_tree::Failure failure;
    const bool walked = tree.run (AT_FDCWD, folder.c_str (), failure);
    // Looked at before the walk's result, so a difference already found decides the verdict.
    if (tree.differs)
        return FolderCompare::differs;
    if (!walked)
        return failure.error == ENOENT || failure.error == ENOTDIR || failure.error == ELOOP
                   ? FolderCompare::differs
                   : FolderCompare::unchecked;
    // Each visited entry was expected, so a different count means that something expected is
    // missing.
    if (tree.seen != expected.size ())
        return FolderCompare::differs;

    Fd root (::open (folder.c_str (), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    ArchivePtr reader = openZip (data, size);
    if (root.fd < 0 || !reader)
        return FolderCompare::unchecked;
    for (std::size_t i = 0;; ++i)
    {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header (reader.get (), &entry);
        if (rc == ARCHIVE_EOF)
            return FolderCompare::same;
        // The index ties this second pass to the list from the first, so running past its end
        // gives no verdict.
        if (rc < ARCHIVE_WARN || i >= entries.size ())
            return FolderCompare::unchecked;
        const ZipEntryName& e = entries[i];
        // The order matters: lastWrite has keys only for files below the prefix, and at() would
        // throw for others. Earlier copies of a repeated name are passed over, since later ones
        // replaced them.
        if (e.folder || !under (e, prefix) || lastWrite.at (joined (e.segments, from)) != i)
            continue;
        const FolderCompare verdict = compareEntry (reader.get (), root.fd, e.segments, from);
        if (verdict != FolderCompare::same)
            return verdict;
    }
}

} // namespace tevlo
