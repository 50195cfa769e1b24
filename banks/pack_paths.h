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

// The file `relative` names in the pack at bankDir (whose resolved form is
// root), read only when its resolved path lies inside root.
FileRead readPackFile (const std::string& root, const std::string& bankDir, const std::string& relative,
                       std::size_t maxBytes, std::vector<std::uint8_t>& out);

} // namespace tevlo
