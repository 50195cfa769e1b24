/*
 * Keeps downloaded banks in a cache where each pin names an unpacked folder and, beside it, the
 * zip it came from. A fetch first checks that pair and returns at once if it verifies; otherwise
 * it downloads, compares the hash, unpacks into a staging folder and renames the results into
 * place. checkHostedBankFolder runs the same check without downloading or removing anything. The
 * check never trusts the folder alone: it hashes the zip and compares the folder with it.
 */
#include "banks/hosted_download.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "banks/pack_paths.h"
#include "banks/sha256_hex.h"
#include "formats/utf8_text.h"
#include "runtime/host/tree_walk.h"

namespace tevlo
{
namespace
{

namespace fs = std::filesystem;

// HOME counts only as an absolute path; otherwise the user's password entry is asked. Empty when
// neither gives an absolute path.
std::string homeFolder ()
{
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return home;
    // The strings of the entry point into this buffer, so the result is copied into a std::string
    // before the buffer goes.
    std::vector<char> buffer (16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r (::getuid (), &entry, buffer.data (), buffer.size (), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// The answer comes from the final test, not from create_directories, which also returns false when
// the folder was already there. A plain file at the path gives false.
bool ensureFolder (const std::string& path)
{
    std::error_code ec;
    fs::create_directories (path, ec);
    return fs::is_directory (path, ec);
}

// Links are removed themselves, never followed; a tree of any depth is
// removed with a fixed stack and a few descriptors. Best effort: whatever
// cannot be removed stays.
void removeTree (const std::string& path)
{
    kvr_tree::Failure failure;
    (void)kvr_tree::removeTree (AT_FDCWD, path.c_str (), failure);
}

// The pin becomes a path segment below the cache root, so the hex test also keeps slashes and dots
// out of that path.
bool pinIsWellFormed (const std::string& pin)
{
    if (pin.size () != 64)
        return false;
    for (const char c : pin)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// A sibling of the cache folder, so that the later renames stay within one parent folder. The
// suffix is a random number from 0 to 999999.
std::string stagingFolderFor (const std::string& cacheFolder)
{
    return cacheFolder + ".staging-" + std::to_string (::arc4random_uniform (1000000));
}

// Reports on the path itself, so a link to a folder gives false, as does a missing path.
bool isFolderNoFollow (const fs::path& path)
{
    std::error_code ec;
    return fs::symlink_status (path, ec).type () == fs::file_type::directory;
}

// What the cache folder becomes: the staging folder itself when it holds
// bank.json, else its one visible subfolder when there is exactly one.
std::string sourceFolderOf (const std::string& staging)
{
    std::error_code ec;
    if (fs::exists (fs::symlink_status (staging + "/bank.json", ec)))
        return staging;
    std::string only;
    int folders = 0;
    for (fs::directory_iterator it (staging, ec), end; !ec && it != end; it.increment (ec))
    {
        const std::string name = it->path ().filename ().string ();
        // Plain files and names with a leading dot are ignored: "pack", ".meta" and "notes.txt"
        // give "pack". With two visible folders the staging folder itself is used.
        if (!name.empty () && name[0] != '.' && isFolderNoFollow (it->path ()))
        {
            ++folders;
            only = it->path ().string ();
        }
    }
    return folders == 1 ? only : staging;
}

bool writeArchive (const std::string& path, const std::vector<std::uint8_t>& data)
{
    const int fd = ::open (path.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < data.size ())
    {
        const ssize_t n = ::write (fd, data.data () + done, data.size () - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t> (n);
    }
    // The bytes are forced to disk before the caller renames the archive to its final name. The
    // close below runs whatever ok is, and its failure counts too.
    const bool ok = done == data.size () && ::fsync (fd) == 0;
    return ::close (fd) == 0 && ok;
}

// The prefix the cache folder was flattened by, as sourceFolderOf chose it
// on the unpacked tree: none when bank.json is at the top, else the one
// visible top-level folder when there is exactly one.
std::vector<std::string> flattenedPrefix (const std::vector<ZipEntryName>& entries)
{
    // Must choose as sourceFolderOf does, or an intact cache would compare as different.
    // "pack/bank.json" and "notes.txt" give the prefix "pack".
    std::vector<std::string> folders;
    for (const ZipEntryName& e : entries)
    {
        if (e.segments.empty ())
            continue;
        const std::string& top = e.segments.front ();
        if (top == "bank.json")
            return {};
        // A name with more than one segment implies its top folder, even if the zip has no entry
        // for that folder.
        if ((e.segments.size () > 1 || e.folder) && top[0] != '.' &&
            std::find (folders.begin (), folders.end (), top) == folders.end ())
            folders.push_back (top);
    }
    if (folders.size () == 1)
        return folders;
    return {};
}

// A present cache folder is used only while the archive kept beside it
// still hashes to the pin and the folder holds exactly what it unpacks to,
// compared entry by entry without unpacking. Only a real difference is a
// mismatch; a check that could not be made says why and changes nothing.
HostedCacheState checkCacheEntry (const std::string& final, const std::string& archivePath,
                                  const std::string& pin, const HostedFetchOptions& options,
                                  std::string& reason)
{
    reason.clear ();
    if (!isFolderNoFollow (final))
        return HostedCacheState::absent;
    // O_NONBLOCK avoids waiting on a fifo at this path; the S_ISREG test below then makes it a
    // mismatch.
    const int fd = ::open (archivePath.c_str (), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        // A missing archive, or a link in its place, can never verify, so the entry may be
        // replaced. Other errors, such as denied permission, say nothing about the contents and
        // leave the cache as it is.
        if (errno == ENOENT || errno == ELOOP)
            return HostedCacheState::mismatch;
        reason = std::string ("cannot open its archive: ") + std::strerror (errno);
        return HostedCacheState::unchecked;
    }
    std::vector<std::uint8_t> data;
    struct stat st
    {
    };
    HostedCacheState state = HostedCacheState::verified;
    if (::fstat (fd, &st) != 0)
    {
        reason = std::string ("cannot read its archive: ") + std::strerror (errno);
        state = HostedCacheState::unchecked;
    }
    else if (!S_ISREG (st.st_mode))
        state = HostedCacheState::mismatch;
    else if (static_cast<std::uint64_t> (st.st_size) > options.download.maxBytes)
    {
        reason = "its archive is larger than the download limit";
        state = HostedCacheState::unchecked;
    }
    else if (!readDescriptor (fd, static_cast<std::uint64_t> (st.st_size), data))
    {
        reason = "cannot read its archive";
        state = HostedCacheState::unchecked;
    }
    ::close (fd);
    if (state != HostedCacheState::verified)
        return state;
    // Hashed before it is parsed, so the zip reader sees only bytes that match the pin.
    if (sha256Hex (data.data (), data.size ()) != pin)
        return HostedCacheState::mismatch;
    std::vector<ZipEntryName> entries;
    if (!listZipEntries (data.data (), data.size (), entries))
    {
        reason = "cannot read its archive";
        return HostedCacheState::unchecked;
    }
    switch (compareZipWithFolder (data.data (), data.size (), flattenedPrefix (entries), final))
    {
    case FolderCompare::same:
        return HostedCacheState::verified;
    case FolderCompare::differs:
        return HostedCacheState::mismatch;
    case FolderCompare::unchecked:
        break;
    }
    reason = "cannot read the cached files";
    return HostedCacheState::unchecked;
}

// As checkCacheEntry, but memory running out is a check not made.
HostedCacheState checkCacheEntrySafely (const std::string& final, const std::string& archivePath,
                                        const std::string& pin, const HostedFetchOptions& options,
                                        std::string& reason)
{
    try
    {
        return checkCacheEntry (final, archivePath, pin, options, reason);
    }
    catch (const std::bad_alloc&)
    {
        reason = "out of memory";
        return HostedCacheState::unchecked;
    }
}

// A root given in the options is created if needed and replaces the default one. Empty means that
// there is no usable cache.
std::string cacheRootFor (const HostedFetchOptions& options)
{
    if (options.cacheRoot.empty ())
        return hostedBankCacheRoot ();
    return ensureFolder (options.cacheRoot) ? options.cacheRoot : std::string ();
}

bool fail (std::string& outError, const char* text)
{
    outError = text;
    return false;
}

} // namespace

// An absolute XDG_CACHE_HOME wins, else .cache in the home folder: "/home/u" gives
// "/home/u/.cache/Tevlo/banks". Empty when no base is found, the path is not valid UTF-8 or the
// folder cannot be made.
std::string hostedBankCacheRoot ()
{
    std::string base;
    if (const char* xdg = std::getenv ("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
        base = xdg;
    else if (const std::string home = homeFolder (); !home.empty ())
        base = home + "/.cache";
    if (base.empty ())
        return {};
    const std::string root = base + "/Tevlo/banks";
    if (!isUtf8 (root, Utf8Nul::refused) || !ensureFolder (root))
        return {};
    return root;
}

bool fetchHostedBank (const std::string& url, const std::string& sha256, std::string& outPath,
                      std::string& outError)
{
    return fetchHostedBank (url, sha256, outPath, outError, HostedFetchOptions{});
}

namespace
{

// The fetch itself, without a guard against exceptions. outPath is set only on success and
// outError only on failure.
bool fetchUnguarded (const std::string& url, const std::string& sha256, std::string& outPath,
                     std::string& outError, const HostedFetchOptions& options)
{
    outPath.clear ();
    outError.clear ();
    if (!pinIsWellFormed (sha256))
        return fail (outError, "a hosted bank must pin a 64-hex sha256");

    const std::string root = cacheRootFor (options);
    if (root.empty ())
        return fail (outError, "cannot create the bank cache directory");

    const std::string final = root + "/" + sha256;
    const std::string archivePath = final + ".zip";
    std::string reason;
    // Checked before the URL is looked at, so a verified bank is returned without network access
    // and whatever the URL is.
    switch (checkCacheEntrySafely (final, archivePath, sha256, options, reason))
    {
    case HostedCacheState::verified:
        outPath = final;
        return true;
    case HostedCacheState::unchecked:
        // Ends the fetch and keeps the files, because a failed check does not prove that they are
        // wrong.
        outError = "cannot check the cached bank " + final + ": " + reason;
        return false;
    case HostedCacheState::mismatch:
        // Removed before the download starts, so a failed download leaves no entry for this pin.
        removeTree (final);
        removeTree (archivePath);
        break;
    case HostedCacheState::absent:
    case HostedCacheState::noCache:
        break;
    }

    bool parses = false;
    if (!urlIsHttps (url, parses))
        return fail (outError, parses ? "hosted banks must be served over https"
                                      : "hosted bank url is not a valid URL");

    HttpsDownloadResult download = downloadHttps (url, options.download);
    if (download.status != HttpsDownloadStatus::ok)
    {
        outError = download.error.empty () ? std::string ("download failed") : download.error;
        return false;
    }
    const std::vector<std::uint8_t>& data = download.body;

    const std::string digest = sha256Hex (data.data (), data.size ());
    // Compared before anything is written, so bytes that do not match the pin never reach the
    // disk.
    if (digest != sha256)
    {
        outError = "downloaded bytes hash to " + digest.substr (0, 16) +
                   "\xE2\x80\xA6 which does not match the pinned sha256";
        return false;
    }

    const std::string staging = stagingFolderFor (final);
    const std::string stagedArchive = staging + ".zip";
    // Clears leftovers of an earlier run that drew the same number; old files would otherwise mix
    // with the new ones.
    removeTree (staging);
    removeTree (stagedArchive);
    if (!ensureFolder (staging))
        return fail (outError, "cannot create the staging directory");
    auto cleanUp = [&]
    {
        removeTree (staging);
        removeTree (stagedArchive);
    };

    // Lies beside the staging folder, not in it, so it is never taken for a part of the pack.
    if (!writeArchive (stagedArchive, data))
    {
        cleanUp ();
        return fail (outError, "cannot write the downloaded archive");
    }
    if (extractZipInto (data.data (), data.size (), staging, options.unpack) != ArchiveExtractStatus::ok)
    {
        cleanUp ();
        return fail (outError, "the downloaded archive is not a readable zip");
    }

    const std::string source = sourceFolderOf (staging);
    // The old entry has to go first, since a rename cannot replace a folder that is not empty.
    removeTree (final);
    removeTree (archivePath);
    std::error_code ec;
    // The archive moves first because the folder is what marks an entry as present. If the process
    // ends between the two renames, the next check finds no folder and the bank is fetched again.
    fs::rename (stagedArchive, archivePath, ec);
    if (!ec)
        fs::rename (source, final, ec);
    if (ec)
    {
        // If the folder could not be moved, the archive already in place is taken away again.
        removeTree (archivePath);
        cleanUp ();
        return fail (outError, "cannot move the unpacked bank into the cache");
    }
    // If a subfolder was moved, this removes what was left around it. If the staging folder itself
    // was moved, nothing remains under this name.
    removeTree (staging);
    outPath = final;
    return true;
}

} // namespace

// Memory running out (the body of a large download, an archive checked) is
// a failed fetch, never an exception into the caller.
bool fetchHostedBank (const std::string& url, const std::string& sha256, std::string& outPath,
                      std::string& outError, const HostedFetchOptions& options)
{
    try
    {
        return fetchUnguarded (url, sha256, outPath, outError, options);
    }
    catch (const std::exception&)
    {
        outPath.clear ();
        outError = "out of memory while fetching the hosted bank";
        return false;
    }
}

// A malformed pin gives absent with an empty folder, which runtimeBankSite uses to tell it from a
// pack that is merely not cached. folder is also empty for noCache.
HostedCacheState checkHostedBankFolder (const std::string& sha256, std::string& folder, std::string& reason,
                                        const HostedFetchOptions& options)
{
    folder.clear ();
    reason.clear ();
    if (!pinIsWellFormed (sha256))
        return HostedCacheState::absent;
    const std::string root = cacheRootFor (options);
    if (root.empty ())
        return HostedCacheState::noCache;
    folder = root + "/" + sha256;
    return checkCacheEntrySafely (folder, folder + ".zip", sha256, options, reason);
}

// Reduces the check to a path or an empty string; callers that need the reason use
// checkHostedBankFolder.
std::string verifiedHostedBankFolder (const std::string& sha256, const HostedFetchOptions& options)
{
    std::string folder, reason;
    if (checkHostedBankFolder (sha256, folder, reason, options) != HostedCacheState::verified)
        return {};
    return folder;
}

// Always fails with a message and an empty path.
bool pickBankFolder (std::string& path, std::string& error)
{
    path.clear ();
    error = "this build has no folder picker";
    return false;
}

} // namespace tevlo
