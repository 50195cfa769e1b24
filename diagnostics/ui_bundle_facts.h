// The editor page's build facts, read once per process from the bundle's
// Resources/ui/manifest.json.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tevlo
{

struct UiBundleFacts
{
    char buildTime[64] = {}; // each NUL-terminated, empty when absent
    char sourceRevision[64] = {};
    char sha256[80] = {};
};

// Manifests larger than this are ignored whole.
inline constexpr std::size_t kUiManifestMaxBytes = 1048576;

// The facts of the manifest beside this plug-in's own code file, read the
// first time and kept for the life of the process (thread-safe).
UiBundleFacts readUiBundleFacts ();

// The manifest path of a bundle whose code file is `codePath`: the file and
// its folder dropped, "/Resources/ui/manifest.json" appended. Empty when the
// path has fewer than two components to drop.
std::string uiManifestPathForCode (std::string_view codePath);

// Reads the manifest at `path` (empty facts when it cannot be read or is
// larger than kUiManifestMaxBytes).
UiBundleFacts readUiBundleFactsFile (const char* path);

// The facts of a manifest text.
UiBundleFacts uiBundleFactsFromManifest (std::string_view manifest);

// Copies the top-level string member `key` of `manifest` into `out` (a
// scanner, not a JSON reader: escapes are not decoded, copying stops at the
// first backslash, and a value that does not fit `size` - 1 bytes, or runs to
// the end of the text, leaves `out` empty). `out` is always emptied first.
void uiManifestString (std::string_view manifest, const char* key, char* out, std::size_t size);

} // namespace tevlo
