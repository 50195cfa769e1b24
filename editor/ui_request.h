// Serving the editor page folder to the web view's "tevlo-ui" scheme: which
// file a request path names, whether it may be served, and its MIME type.
// Only regular files that resolve (links followed) inside the folder are
// served, and only up to a size cap; everything else fails like a missing file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tevlo
{

// The largest page file served (the page is a handful of small text files).
inline constexpr std::size_t kUiFileSizeCap = 16u * 1024u * 1024u;

struct UiFile
{
    bool found = false;
    std::string mimeType;
    std::string bytes;
};

// The file for the path of a request URL ("" and "/" mean "/index.html");
// percent escapes in the path are decoded first. `root` is the page folder.
UiFile serveUiRequest (const std::string& root, std::string_view urlPath,
                       std::size_t sizeCap = kUiFileSizeCap);

// The MIME type for a file name, by its lower-cased extension;
// "application/octet-stream" for an unknown extension or none.
const char* uiMimeType (std::string_view fileName);

} // namespace tevlo
