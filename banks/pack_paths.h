// Paths and files of a sound pack. Every path a pack's documents name is
// untrusted: it must stay inside the pack folder both as written and after
// links are resolved, and files are read whole only up to a size cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tevlo
{

// relative when base is empty or relative is absolute; base when relative is
// empty; otherwise the two joined by exactly the slash they need.
std::string joinPath (const std::string& base, const std::string& relative);

// A relative path that cannot name anything above its folder as written: not
// empty, not absolute, no backslash, no NUL byte and no ".." segment.
bool pathIsContained (const std::string& path);

enum class FileRead
{
    ok,
    unreadable, // missing, not a regular file, or a short read
    tooLarge,
    outside, // resolves (through links) outside the pack folder
};

// A regular file read whole into `out` when it holds at most maxBytes;
// `out` is empty after any failure. A file of 0 bytes reads as empty.
FileRead readFileUpTo (const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& out);

// readFileUpTo without a cap: true only when every byte was read.
bool readWholeFile (const std::string& path, std::vector<std::uint8_t>& out);

// The path with every link and "." or ".." resolved; empty when it does not
// resolve (it must exist).
std::string resolvedPath (const std::string& path);

// Where a pack file was found: device and inode, so one file named twice
// (or through a link) is known as the same file.
struct PackFileId
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=> (const PackFileId&) const = default;
};

// A pack folder held open. A file it names must resolve inside the folder
// and is then opened from the folder's descriptor one component at a time
// without following links, so a component swapped for a link after the check
// is refused rather than followed; what is read is what was opened.
class PackRoot
{
  public:
    explicit PackRoot (const std::string& bankDir);
    ~PackRoot ();
    PackRoot (const PackRoot&) = delete;
    PackRoot& operator= (const PackRoot&) = delete;

    // The folder's resolved path; empty when it does not resolve or open.
    const std::string& resolved () const { return resolved_; }

    // Opens the regular file `relative` names; on ok `fd` (the caller's to
    // close), its identity and size are set.
    FileRead open (const std::string& relative, int& fd, PackFileId& id, std::uint64_t& size) const;

    // open, then the whole file when it holds at most maxBytes.
    FileRead read (const std::string& relative, std::size_t maxBytes, std::vector<std::uint8_t>& out) const;

  private:
    std::string bankDir_;
    std::string resolved_;
    int fd_ = -1;
};

// Reads `size` bytes (as fstat gave them) from fd; false on a short read.
bool readDescriptor (int fd, std::uint64_t size, std::vector<std::uint8_t>& out);

// The file `relative` names in the pack at bankDir (whose resolved form is
// root), read through a PackRoot of bankDir only when root is that form.
FileRead readPackFile (const std::string& root, const std::string& bankDir, const std::string& relative,
                       std::size_t maxBytes, std::vector<std::uint8_t>& out);

} // namespace tevlo
