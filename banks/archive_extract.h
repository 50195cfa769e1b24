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
};

// `folder` must exist. On failure it may hold part of the archive; the
// caller removes it.
ArchiveExtractStatus extractZipInto (const std::uint8_t* data, std::size_t size, const std::string& folder,
                                     const ArchiveExtractLimits& limits = {});

} // namespace tevlo
