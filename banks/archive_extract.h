// Unpacking a downloaded zip archive into one folder, and nowhere else.
//
// Every entry is untrusted: absolute names and ".." segments are refused,
// only regular files and folders are created (links and devices refuse the
// whole archive), every component is opened without following links, and
// what was created must still resolve inside the folder after realpath.
// Sizes and entry counts are capped, so a small archive cannot fill a disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tevlo
{

struct ArchiveExtractLimits
{
    std::uint64_t maxTotalBytes = 2ull * 1024ull * 1024ull * 1024ull;
    std::uint32_t maxEntries = 20000;
};

enum class ArchiveExtractStatus : std::uint8_t
{
    ok,
    unreadable,    // not a zip, damaged, encrypted
    escapes,       // a name that would leave the folder
    linkOrSpecial, // a symbolic or hard link, device, fifo or socket
    tooLarge,      // over the byte or entry cap
    writeFailed,
    pathTooLong, // a name that, joined to the folder, would pass PATH_MAX
};

// `folder` must exist. On failure it may hold part of the archive; the
// caller removes it. Names are checked (NUL bytes, also in the Unicode path
// field, and length) for every entry before anything is created.
ArchiveExtractStatus extractZipInto (const std::uint8_t* data, std::size_t size, const std::string& folder,
                                     const ArchiveExtractLimits& limits = {});

// One entry of an archive extractZipInto accepted: its name's segments
// (without "" and ".") and whether it is a folder.
struct ZipEntryName
{
    std::vector<std::string> segments;
    bool folder = false;
};

// The entries in archive order; false when the archive cannot be read.
bool listZipEntries (const std::uint8_t* data, std::size_t size, std::vector<ZipEntryName>& out);

enum class FolderCompare : std::uint8_t
{
    same,
    differs,   // a name, kind or byte differs: the folder is not the archive's
    unchecked, // reading failed (descriptors, permissions, memory): no verdict
};

// Whether `folder` holds exactly what extracting the archive's entries below
// `prefix` (their leading segments, stripped) makes: the same names and
// kinds, only regular files and folders, and each file's bytes equal to its
// last entry's, streamed without unpacking anything.
FolderCompare compareZipWithFolder (const std::uint8_t* data, std::size_t size,
                                    const std::vector<std::string>& prefix, const std::string& folder);

} // namespace tevlo
