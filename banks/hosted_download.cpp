#include "banks/hosted_download.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "banks/pack_paths.h"
#include "banks/sha256_hex.h"

namespace tevlo
{
namespace
{

namespace fs = std::filesystem;

bool isUtf8 (const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text.data ());
    const auto* end = p + text.size ();
    while (p < end)
    {
        const unsigned c = *p;
        int extra = 0;
        unsigned minimum = 0;
        if (c < 0x80)
            extra = 0;
        else if ((c & 0xE0) == 0xC0)
            extra = 1, minimum = 0x80;
        else if ((c & 0xF0) == 0xE0)
            extra = 2, minimum = 0x800;
        else if ((c & 0xF8) == 0xF0)
            extra = 3, minimum = 0x10000;
        else
            return false;
        if (end - p <= extra)
            return extra == 0 && c != 0;
        unsigned cp = extra == 0 ? c : c & (0x3Fu >> extra);
        for (int i = 1; i <= extra; ++i)
        {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3Fu);
        }
        if (c == 0 || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

std::string homeFolder ()
{
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return home;
    std::vector<char> buffer (16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r (::getuid (), &entry, buffer.data (), buffer.size (), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

bool ensureFolder (const std::string& path)
{
    std::error_code ec;
    fs::create_directories (path, ec);
    return fs::is_directory (path, ec);
}

// std::filesystem::remove_all removes links themselves, never what they name.
void removeTree (const std::string& path)
{
    std::error_code ec;
    fs::remove_all (path, ec);
}

bool pinIsWellFormed (const std::string& pin)
{
    if (pin.size () != 64)
        return false;
    for (const char c : pin)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::string stagingFolderFor (const std::string& cacheFolder)
{
    return cacheFolder + ".staging-" + std::to_string (::arc4random_uniform (1000000));
}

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
        if (!name.empty () && name[0] != '.' && isFolderNoFollow (it->path ()))
        {
            ++folders;
            only = it->path ().string ();
        }
    }
    return folders == 1 ? only : staging;
}

bool sameFileContents (const fs::path& a, const fs::path& b)
{
    const int fa = ::open (a.c_str (), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int fb = ::open (b.c_str (), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    std::vector<char> ba (65536), bb (65536);
    while (same)
    {
        const ssize_t na = ::read (fa, ba.data (), ba.size ());
        ssize_t nb = 0;
        // Short reads of regular files only happen at their end, but fill
        // the second buffer to the first's length to be safe.
        while (na > 0 && nb < na)
        {
            const ssize_t n = ::read (fb, bb.data () + nb, static_cast<std::size_t> (na - nb));
            if (n <= 0)
                break;
            nb += n;
        }
        if (na < 0 || na != nb || std::memcmp (ba.data (), bb.data (), static_cast<std::size_t> (na)) != 0)
            same = false;
        else if (na == 0)
            break;
    }
    if (same)
        same = ::read (fb, bb.data (), 1) == 0;
    if (fa >= 0)
        ::close (fa);
    if (fb >= 0)
        ::close (fb);
    return same;
}

// Both trees hold the same names with the same kinds and bytes, and only
// regular files and folders. Recursion follows the expected tree, so its
// depth is bounded by the archive.
bool sameTree (const fs::path& expected, const fs::path& actual)
{
    auto list = [] (const fs::path& dir, std::vector<std::pair<std::string, fs::file_type>>& out)
    {
        std::error_code ec;
        for (fs::directory_iterator it (dir, ec), end; !ec && it != end; it.increment (ec))
            out.emplace_back (it->path ().filename ().string (),
                              fs::symlink_status (it->path (), ec).type ());
        std::sort (out.begin (), out.end ());
        return !ec;
    };
    std::vector<std::pair<std::string, fs::file_type>> want, have;
    if (!list (expected, want) || !list (actual, have) || want != have)
        return false;
    for (const auto& [name, type] : want)
    {
        if (type == fs::file_type::directory)
        {
            if (!sameTree (expected / name, actual / name))
                return false;
        }
        else if (type != fs::file_type::regular || !sameFileContents (expected / name, actual / name))
        {
            return false;
        }
    }
    return true;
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
    const bool ok = done == data.size () && ::fsync (fd) == 0;
    return ::close (fd) == 0 && ok;
}

// A present cache folder is used only while the archive kept beside it
// still hashes to the pin and unpacks to exactly what the folder holds.
bool cacheEntryVerifies (const std::string& final, const std::string& archivePath, const std::string& pin,
                         const HostedFetchOptions& options)
{
    std::vector<std::uint8_t> data;
    if (readFileUpTo (archivePath, static_cast<std::size_t> (options.download.maxBytes), data) !=
            FileRead::ok ||
        sha256Hex (data.data (), data.size ()) != pin)
        return false;
    const std::string staging = stagingFolderFor (final);
    removeTree (staging);
    bool same = false;
    if (ensureFolder (staging) &&
        extractZipInto (data.data (), data.size (), staging, options.unpack) == ArchiveExtractStatus::ok)
        same = sameTree (sourceFolderOf (staging), final);
    removeTree (staging);
    return same;
}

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
    if (!isUtf8 (root) || !ensureFolder (root))
        return {};
    return root;
}

bool fetchHostedBank (const std::string& url, const std::string& sha256, std::string& outPath,
                      std::string& outError)
{
    return fetchHostedBank (url, sha256, outPath, outError, HostedFetchOptions{});
}

bool fetchHostedBank (const std::string& url, const std::string& sha256, std::string& outPath,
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
    if (isFolderNoFollow (final))
    {
        if (cacheEntryVerifies (final, archivePath, sha256, options))
        {
            outPath = final;
            return true;
        }
        removeTree (final);
        removeTree (archivePath);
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
    if (digest != sha256)
    {
        outError = "downloaded bytes hash to " + digest.substr (0, 16) +
                   "\xE2\x80\xA6 which does not match the pinned sha256";
        return false;
    }

    const std::string staging = stagingFolderFor (final);
    const std::string stagedArchive = staging + ".zip";
    removeTree (staging);
    removeTree (stagedArchive);
    if (!ensureFolder (staging))
        return fail (outError, "cannot create the staging directory");
    auto cleanUp = [&]
    {
        removeTree (staging);
        removeTree (stagedArchive);
    };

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
    removeTree (final);
    removeTree (archivePath);
    std::error_code ec;
    fs::rename (stagedArchive, archivePath, ec);
    if (!ec)
        fs::rename (source, final, ec);
    if (ec)
    {
        removeTree (archivePath);
        cleanUp ();
        return fail (outError, "cannot move the unpacked bank into the cache");
    }
    removeTree (staging);
    outPath = final;
    return true;
}

std::string verifiedHostedBankFolder (const std::string& sha256, const HostedFetchOptions& options)
{
    if (!pinIsWellFormed (sha256))
        return {};
    const std::string root = cacheRootFor (options);
    if (root.empty ())
        return {};
    const std::string final = root + "/" + sha256;
    if (!isFolderNoFollow (final) || !cacheEntryVerifies (final, final + ".zip", sha256, options))
        return {};
    return final;
}

bool pickBankFolder (std::string& path, std::string& error)
{
    path.clear ();
    error = "this build has no folder picker";
    return false;
}

} // namespace tevlo
