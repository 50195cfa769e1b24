// One HTTPS GET into memory, for hosted sound packs. Every byte that comes
// back is untrusted: the transfer is HTTPS only (redirects too), the peer's
// certificate and host name are always verified, and time and size are
// bounded. There is deliberately no way to switch verification off: tests
// trust their own throwaway CA through `caFile`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tevlo
{

inline constexpr std::uint64_t kHostedArchiveMaxBytes = 512ull * 1024ull * 1024ull;

struct HttpsDownloadLimits
{
    // Empty: the system's trust store. Otherwise a PEM file of the CAs to
    // trust instead; verification stays on either way.
    std::string caFile;
    std::uint64_t maxBytes = kHostedArchiveMaxBytes;
    long connectTimeoutMs = 30000;
    // No byte received for this long ends the transfer (at least 1 s).
    long idleTimeoutMs = 30000;
    long totalTimeoutMs = 300000;
    long maxRedirects = 5;
};

enum class HttpsDownloadStatus : std::uint8_t
{
    ok,
    notHttps, // the address, or a redirect, is not https
    invalidUrl,
    certificate, // the peer could not be verified
    tlsFailed,   // any other TLS failure
    timedOut,
    tooManyRedirects,
    tooLarge,
    httpStatus,     // the final answer was not 200
    transferFailed, // connection and other transport errors
};

struct HttpsDownloadResult
{
    HttpsDownloadStatus status = HttpsDownloadStatus::transferFailed;
    long httpCode = 0;
    std::string error;              // a short text for every status but ok
    std::vector<std::uint8_t> body; // only with ok
};

// False for anything but an absolute URL whose scheme is https (any case).
// An address that does not parse sets `parses` false.
bool urlIsHttps (const std::string& url, bool& parses);

HttpsDownloadResult downloadHttps (const std::string& url, const HttpsDownloadLimits& limits);

} // namespace tevlo
