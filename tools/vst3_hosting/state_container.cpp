/*
 * Packs a SavedState into the host's file format and unpacks it again, in memory and on disk.
 * Writing goes from writeStateFile through encodeState and putU32; reading goes from readStateFile
 * through decodeState, which walks one position over the bytes with getU32 and getBlob. Those
 * readers check the remaining length before they touch a byte and move the position on as they
 * succeed. A failure returns false with a text in error, and the caller's state is assigned only
 * once the whole input has been accepted.
 */
#include "tools/vst3_hosting/state_container.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace tevlo::hosting
{

namespace
{

// Four characters without a terminating NUL, so it is compared by length with memcmp and not as a
// C string.
constexpr char kMagic[4] = {'T', 'V', 'S', 'T'};

// Shifting instead of copying memory gives the same file on any host byte order: 0x01020304 is
// stored as 04 03 02 01.
void putU32 (std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<std::uint8_t> (value >> (8 * i)));
}

// Reads a uint32 at pos when four bytes remain.
bool getU32 (std::span<const std::uint8_t> bytes, std::size_t& pos, std::uint32_t& value)
{
    // The subtraction is unsigned, so pos must not be past the end on entry. The readers here keep
    // that rule by advancing only over bytes they have checked.
    if (bytes.size () - pos < 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t> (bytes[pos + static_cast<std::size_t> (i)]) << (8 * i);
    pos += 4;
    return true;
}

// Reads a length and then that many bytes. The length is compared with what is left rather than
// added to pos first, so a huge length in a damaged file can't wrap the sum or cause a large
// allocation. A length of 0 gives an empty vector.
bool getBlob (std::span<const std::uint8_t> bytes, std::size_t& pos, std::vector<std::uint8_t>& out)
{
    std::uint32_t length = 0;
    if (!getU32 (bytes, pos, length) || bytes.size () - pos < length)
        return false;
    out.assign (bytes.begin () + static_cast<std::ptrdiff_t> (pos),
                bytes.begin () + static_cast<std::ptrdiff_t> (pos + length));
    pos += length;
    return true;
}

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser
{
    void operator() (std::FILE* file) const { std::fclose (file); }
};

} // namespace

// The lengths are narrowed to 32 bits here without a check, so a caller must first make sure that
// each part fits, as writeStateFile does.
std::vector<std::uint8_t> encodeState (const SavedState& state)
{
    std::vector<std::uint8_t> out (std::begin (kMagic), std::end (kMagic));
    putU32 (out, kStateFormatVersion);
    putU32 (out, static_cast<std::uint32_t> (state.component.size ()));
    out.insert (out.end (), state.component.begin (), state.component.end ());
    putU32 (out, static_cast<std::uint32_t> (state.controller.size ()));
    out.insert (out.end (), state.controller.begin (), state.controller.end ());
    return out;
}

bool decodeState (std::span<const std::uint8_t> bytes, SavedState& state, std::string& error)
{
    if (bytes.size () < 4 || std::memcmp (bytes.data (), kMagic, 4) != 0)
    {
        error = "not a state file (no TVST magic)";
        return false;
    }
    std::size_t pos = 4;
    std::uint32_t version = 0;
    if (!getU32 (bytes, pos, version))
    {
        error = "state file truncated";
        return false;
    }
    if (version != kStateFormatVersion)
    {
        error = "unsupported state file version " + std::to_string (version);
        return false;
    }
    // Filled apart from the caller's state, so a file that breaks off in the second part leaves
    // that state as it was.
    SavedState read;
    if (!getBlob (bytes, pos, read.component) || !getBlob (bytes, pos, read.controller))
    {
        error = "state file truncated";
        return false;
    }
    if (pos != bytes.size ())
    {
        error = "state file has " + std::to_string (bytes.size () - pos) + " bytes after its end";
        return false;
    }
    state = std::move (read);
    return true;
}

bool writeStateFile (const std::string& path, const SavedState& state, std::string& error)
{
    if (state.component.size () > UINT32_MAX || state.controller.size () > UINT32_MAX)
    {
        error = "state too large for the file format";
        return false;
    }
    // The smallest result, with both parts empty, is 16 bytes: magic, version and two zero
    // lengths.
    std::vector<std::uint8_t> bytes = encodeState (state);
    std::unique_ptr<std::FILE, FileCloser> file (std::fopen (path.c_str (), "wb"));
    // fwrite may only have filled the stdio buffer. Flushing inside the condition brings out
    // errors such as a full disk while they can still be reported.
    if (!file || std::fwrite (bytes.data (), 1, bytes.size (), file.get ()) != bytes.size () ||
        std::fflush (file.get ()) != 0)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool readStateFile (const std::string& path, SavedState& state, std::string& error)
{
    std::unique_ptr<std::FILE, FileCloser> file (std::fopen (path.c_str (), "rb"));
    if (!file)
    {
        error = "cannot open " + path;
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread (chunk, 1, sizeof chunk, file.get ())) > 0)
    {
        // Tested before the chunk is appended, so the buffer never grows past the limit, even for
        // a source whose size can't be asked beforehand.
        if (bytes.size () + got > kMaxStateFileBytes)
        {
            error = path + " is larger than a state file may be";
            return false;
        }
        bytes.insert (bytes.end (), chunk, chunk + got);
    }
    // fread gives 0 both at the end of the file and on an error; only ferror tells them apart.
    if (std::ferror (file.get ()))
    {
        error = "cannot read " + path;
        return false;
    }
    return decodeState (bytes, state, error);
}

} // namespace tevlo::hosting
