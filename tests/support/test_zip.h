// A tiny zip writer (stored entries only) for tests: names are written byte
// for byte, so hostile archives (absolute names, "..", links, NUL bytes) can
// be made that ordinary tools would refuse to write.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tevlo::test
{

// Builds a zip archive in memory. For each entry makeZip writes a local header and the data, and
// gathers the matching central directory record in a second string; the directory and the end
// record follow after the last entry. The file type travels in the Unix mode, which is how the
// folder and link helpers differ from a plain file.
struct ZipEntry
{
    std::string name;
    std::string data; // a link's target for links
    std::uint32_t mode = S_IFREG | 0644;
    std::string extra = {}; // the extra field block of both headers
};

// The name goes in as given: no trailing slash is added.
inline ZipEntry zipFolder (std::string name)
{
    return {std::move (name), {}, S_IFDIR | 0755};
}
inline ZipEntry zipLink (std::string name, std::string target)
{
    return {std::move (name), std::move (target), S_IFLNK | 0777};
}

// An Info-ZIP Unicode path field (0x7075) naming the entry `name`.
inline std::string zipUnicodePath (const std::string& name, std::uint32_t crcOfHeaderName)
{
    std::string field;
    // Counts the version byte, four CRC bytes and the name, but not the four bytes of id and size:
    // "a/b" gives 8 in a field of 12.
    const auto size = static_cast<std::uint32_t> (5 + name.size ());
    for (std::uint32_t v : {0x75u, 0x70u, size & 0xFFu, size >> 8, 1u})
        field.push_back (static_cast<char> (v));
    for (int i = 0; i < 4; ++i)
        field.push_back (static_cast<char> ((crcOfHeaderName >> (8 * i)) & 0xFF));
    return field + name;
}

// The usual reflected CRC-32. Subtracting the low bit from 0 gives a mask of all ones or zero, so
// the polynomial is applied without a branch. Empty data gives 0.
inline std::uint32_t zipCrc32 (const std::string& data)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char c : data)
    {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string makeZip (const std::vector<ZipEntry>& entries)
{
    std::string out, central;
    auto put = [] (std::string& s, std::uint32_t v, int bytes)
    {
        // Lowest byte first, as zip requires: 0x0102 in two bytes becomes 02 01. Higher bits that
        // do not fit are dropped.
        for (int i = 0; i < bytes; ++i)
            s.push_back (static_cast<char> ((v >> (8 * i)) & 0xFF));
    };
    for (const auto& e : entries)
    {
        // Taken before the local header is appended, because the central record must point at that
        // header's start.
        const auto offset = static_cast<std::uint32_t> (out.size ());
        const std::uint32_t crc = zipCrc32 (e.data);
        const auto size = static_cast<std::uint32_t> (e.data.size ());
        const auto nameLength = static_cast<std::uint32_t> (e.name.size ());
        put (out, 0x04034b50u, 4);
        // Version 2.0, no flags, method 0 (stored), time 0. The date 0x21 is 1 January 1980: day 1
        // plus month 1 shifted left by 5.
        put (out, 20, 2), put (out, 0, 2), put (out, 0, 2), put (out, 0, 2), put (out, 0x21, 2);
        put (out, crc, 4), put (out, size, 4), put (out, size, 4);
        const auto extraLength = static_cast<std::uint32_t> (e.extra.size ());
        put (out, nameLength, 2), put (out, extraLength, 2);
        out += e.name;
        out += e.extra;
        out += e.data;

        put (central, 0x02014b50u, 4);
        // The high byte 3 marks a Unix host, which tells readers to look for a mode in the
        // attributes below.
        put (central, (3u << 8) | 20u, 2), put (central, 20, 2), put (central, 0, 2), put (central, 0, 2);
        put (central, 0, 2), put (central, 0x21, 2);
        put (central, crc, 4), put (central, size, 4), put (central, size, 4);
        put (central, nameLength, 2), put (central, extraLength, 2), put (central, 0, 2), put (central, 0, 2),
            put (central, 0, 2);
        // The mode fills the upper half of the external attributes: a 0644 regular file is 0x81A4,
        // stored as 0x81A40000.
        put (central, e.mode << 16, 4);
        put (central, offset, 4);
        central += e.name;
        central += e.extra;
    }
    const auto centralOffset = static_cast<std::uint32_t> (out.size ());
    out += central;
    put (out, 0x06054b50u, 4);
    put (out, 0, 2), put (out, 0, 2);
    // Entries on this disk and in total, equal because there is one disk. The fields hold at most
    // 65535.
    put (out, static_cast<std::uint32_t> (entries.size ()), 2),
        put (out, static_cast<std::uint32_t> (entries.size ()), 2);
    put (out, static_cast<std::uint32_t> (central.size ()), 4), put (out, centralOffset, 4), put (out, 0, 2);
    return out;
}

} // namespace tevlo::test
