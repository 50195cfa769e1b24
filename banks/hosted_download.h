// Hosted sound packs: a zip archive named by an HTTPS address and pinned by
// the SHA-256 of its bytes, downloaded once into the per-user bank cache and
// unpacked into a folder named by the pin.
//
// The cache keeps the verified archive beside the folder (<pin>.zip), so a
// cache hit is checked again before use without the network: the archive
// must still hash to the pin and the folder must still hold exactly what it
// unpacks to, compared entry by entry without unpacking it again. An entry
// that differs is removed and downloaded again; one that cannot be checked
// (a read error, no descriptors, no memory) is a failure that leaves the
// cache as it is.
//
// Everything is synchronous on the calling (main) thread.
#pragma once

#include <string>

#include "banks/archive_extract.h"
#include "banks/https_download.h"

namespace tevlo
{

struct HostedFetchOptions
{
    std::string cacheRoot; // empty: hostedBankCacheRoot()
    HttpsDownloadLimits download;
    ArchiveExtractLimits unpack;
};

// $XDG_CACHE_HOME (else ~/.cache) + "/Tevlo/banks", created with its
// intermediate folders; empty when there is no home, the folder cannot be
// created, or its path is not UTF-8.
std::string hostedBankCacheRoot ();

// True with outPath = the pack's cache folder; false with outError set and
// outPath empty. Both are cleared first.
bool fetchHostedBank (const std::string& url, const std::string& sha256, std::string& outPath,
                      std::string& outError, const HostedFetchOptions& options);
bool fetchHostedBank (const std::string& url, const std::string& sha256, std::string& outPath,
                      std::string& outError);

enum class HostedCacheState
{
    verified,
    absent,    // no cache folder for the pin (or the pin is malformed)
    mismatch,  // present, and not what its archive holds
    unchecked, // present, and the check could not be made
    noCache,   // there is no cache root
};

// The state of the pin's cache entry, with `folder` its path (empty without
// a cache) and `reason` why it could not be checked. No network, and
// nothing is removed.
HostedCacheState checkHostedBankFolder (const std::string& sha256, std::string& folder, std::string& reason,
                                        const HostedFetchOptions& options = {});

// The pin's cache folder when it is present and still verifies against its
// kept archive; empty otherwise. No network, and nothing is removed: for
// callers that load a cached pack without fetching it.
std::string verifiedHostedBankFolder (const std::string& sha256, const HostedFetchOptions& options = {});

// This build has no folder picker: always false.
bool pickBankFolder (std::string& path, std::string& error);

} // namespace tevlo
