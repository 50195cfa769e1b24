/*
 * Turns a request path into the bytes and MIME type of a file in the page folder. The path is
 * decoded, joined to the resolved root and resolved again; only a result still below the root is
 * opened and read. Each refusal returns a UiFile with found false and no bytes, so a caller cannot
 * tell a forbidden path from a missing one.
 */
#include "ui_request.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/hex_digit.h"

namespace tevlo
{

namespace
{

struct MimeRow
{
    const char* extension;
    const char* type;
};

constexpr MimeRow kMimeTable[] = {
    {"css", "text/css"},          {"gif", "image/gif"},       {"htm", "text/html"},
    {"html", "text/html"},        {"ico", "image/x-icon"},    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},        {"js", "text/javascript"},  {"json", "application/json"},
    {"map", "application/json"},  {"mjs", "text/javascript"}, {"png", "image/png"},
    {"svg", "image/svg+xml"},     {"ttf", "font/ttf"},        {"txt", "text/plain"},
    {"wasm", "application/wasm"}, {"woff", "font/woff"},      {"woff2", "font/woff2"},
};

// False for a malformed escape or a NUL, raw or escaped: such a path names
// nothing on disk.
bool decodePath (std::string_view in, std::string& out)
{
    out.clear ();
    for (std::size_t i = 0; i < in.size (); ++i)
    {
        char c = in[i];
        if (c == '%')
        {
            // An escape needs two characters after the '%': in "a%4" the '%' is at 1, and 1 + 2
            // reaches the size 3, so the path is refused.
            if (i + 2 >= in.size ())
                return false;
            const int hi = hexDigitValue (in[i + 1]);
            const int lo = hexDigitValue (in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            c = static_cast<char> (hi * 16 + lo);
            // Skips both digits, so the text is decoded once: "%252e" becomes "%2e" and stays
            // that.
            i += 2;
        }
        if (c == '\0')
            return false;
        out.push_back (c);
    }
    return true;
}

// realpath with a buffer of its own choosing; empty when the path does not
// resolve.
std::string resolved (const std::string& path)
{
    std::unique_ptr<char, decltype (&std::free)> real (::realpath (path.c_str (), nullptr), &std::free);
    return real ? std::string (real.get ()) : std::string ();
}

bool readRegularFile (const std::string& path, std::size_t sizeCap, std::string& bytes)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; the regular-file check then refuses both.
    const int fd = ::open (path.c_str (), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    // Asked of the open descriptor, not of the path, so type and size belong to the very file that
    // is read below.
    bool ok = ::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_size >= 0 &&
              static_cast<unsigned long long> (st.st_size) <= sizeCap;
    if (ok)
    {
        bytes.assign (static_cast<std::size_t> (st.st_size), '\0');
        std::size_t got = 0;
        while (got < bytes.size ())
        {
            const ssize_t n = ::read (fd, bytes.data () + got, bytes.size () - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t> (n);
        }
        // A file that shrank while it was read is served as far as it went;
        // one that grew is served at the size it was checked at.
        bytes.resize (got);
    }
    ::close (fd);
    return ok;
}

} // namespace

const char* uiMimeType (std::string_view fileName)
{
    // The dot is sought in the last component only: "v1.2/readme" has no extension, while
    // "a.min.JS" gives "js".
    const std::size_t slash = fileName.rfind ('/');
    const std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr (slash + 1);
    const std::size_t dot = base.rfind ('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    std::string extension (base.substr (dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    for (const MimeRow& row : kMimeTable)
        if (extension == row.extension)
            return row.type;
    return "application/octet-stream";
}

UiFile serveUiRequest (const std::string& root, std::string_view urlPath, std::size_t sizeCap)
{
    UiFile file;
    std::string path;
    if (root.empty () || !decodePath (urlPath, path))
        return file;
    // Must come before the front() below, which needs at least one character.
    if (path.empty () || path == "/")
        path = "/index.html";
    if (path.front () != '/')
        path.insert (path.begin (), '/');

    // The root is resolved too, so that a link in its own path does not make the prefix comparison
    // fail.
    const std::string realRoot = resolved (root);
    if (realRoot.empty ())
        return file;
    // Resolved after joining, so ".." and links have been followed before the prefix is compared:
    // with the root "/p/ui", "/../x" comes out as "/p/x" and is refused. A missing file gives an
    // empty string, which fails the size test.
    const std::string candidate = resolved (realRoot + path);
    // Whole path components only: the folder "ui" does not contain "ui-other".
    const bool inside = candidate.size () > realRoot.size () &&
                        candidate.compare (0, realRoot.size (), realRoot) == 0 &&
                        (realRoot == "/" || candidate[realRoot.size ()] == '/');
    if (!inside || !readRegularFile (candidate, sizeCap, file.bytes))
    {
        file.bytes.clear ();
        return file;
    }
    file.found = true;
    // Typed by the requested name, not by the link's target: "a.js" linked to "b.txt" is served as
    // text/javascript.
    file.mimeType = uiMimeType (path);
    return file;
}

} // namespace tevlo
