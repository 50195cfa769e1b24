/*
 * Fetches one HTTPS address into a memory buffer with libcurl and turns the outcome into a status
 * and a short error text. The address is first parsed and its scheme checked; only then is an easy
 * handle made, set up and run to completion on the calling thread. While it runs, libcurl hands
 * each chunk to a callback that appends it to the result's body under a size cap. Afterwards the
 * libcurl code is mapped to a status, and an answer other than 200 is turned into a failure
 * without a body.
 */
#include "banks/https_download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace tevlo
{
namespace
{

// libcurl wants its global setup done before other use. downloadHttps relies on urlIsHttps to call
// this before the easy handle is created, so keep that check first.
void initCurlOnce ()
{
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

// State shared between downloadHttps and writeBody. body is borrowed from the result, which must
// stay in place until the transfer ends.
struct Sink
{
    std::vector<std::uint8_t>* body = nullptr;
    std::uint64_t maxBytes = 0;
    bool overflowed = false;
};

// Returning fewer bytes than were offered makes libcurl stop with CURLE_WRITE_ERROR. A chunk that
// would pass the cap is dropped whole: with a cap of 10 and 8 bytes held, 2 more are accepted and
// 3 more end the transfer.
size_t writeBody (char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*> (user);
    const size_t n = size * count;
    // A length header can lie or be absent; the cap holds on what arrives.
    if (sink->body->size () + n > sink->maxBytes)
    {
        sink->overflowed = true;
        return 0;
    }
    sink->body->insert (sink->body->end (), data, data + n);
    return n;
}

HttpsDownloadResult failure (HttpsDownloadStatus status, std::string text)
{
    HttpsDownloadResult r;
    r.status = status;
    r.error = std::move (text);
    return r;
}

struct CurlDeleter
{
    void operator() (CURL* c) const { curl_easy_cleanup (c); }
};

struct CurlUrlDeleter
{
    void operator() (CURLU* u) const { curl_url_cleanup (u); }
};

} // namespace

bool urlIsHttps (const std::string& url, bool& parses)
{
    parses = false;
    // c_str() would end at an embedded NUL, so libcurl would see a shorter address than the one
    // given.
    if (url.empty () || url.find ('\0') != std::string::npos)
        return false;
    initCurlOnce ();
    std::unique_ptr<CURLU, CurlUrlDeleter> handle (curl_url ());
    // CURLU_NON_SUPPORT_SCHEME lets an address with an unfamiliar scheme parse, so the caller can
    // report notHttps instead of invalidUrl.
    if (!handle ||
        curl_url_set (handle.get (), CURLUPART_URL, url.c_str (), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    parses = true;
    char* scheme = nullptr;
    if (curl_url_get (handle.get (), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr)
        return false;
    std::string s (scheme);
    curl_free (scheme);
    // Setting bit 0x20 lowercases ASCII letters: 'H' (0x48) becomes 'h' (0x68).
    std::transform (s.begin (), s.end (), s.begin (),
                    [] (unsigned char c) { return static_cast<char> (c | 0x20); });
    return s == "https";
}

HttpsDownloadResult downloadHttps (const std::string& url, const HttpsDownloadLimits& limits)
{
    bool parses = false;
    if (!urlIsHttps (url, parses))
        return parses ? failure (HttpsDownloadStatus::notHttps, "hosted banks must be served over https")
                      : failure (HttpsDownloadStatus::invalidUrl, "hosted bank url is not a valid URL");

    std::unique_ptr<CURL, CurlDeleter> curl (curl_easy_init ());
    if (!curl)
        return failure (HttpsDownloadStatus::transferFailed, "download failed");

    HttpsDownloadResult result;
    Sink sink{&result.body, limits.maxBytes, false};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get ();
    // libcurl takes this limit in whole seconds, so milliseconds are rounded up: 1500 gives 2, and
    // 0 is raised to 1.
    const long idleSeconds = std::max (1L, (limits.idleTimeoutMs + 999) / 1000);

    curl_easy_setopt (c, CURLOPT_URL, url.c_str ());
    curl_easy_setopt (c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt (c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt (c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt (c, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt (c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!limits.caFile.empty ())
        curl_easy_setopt (c, CURLOPT_CAINFO, limits.caFile.c_str ());
    curl_easy_setopt (c, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    curl_easy_setopt (c, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    // Fewer than 1 byte per second on average over idleSeconds counts as idle and ends in
    // CURLE_OPERATION_TIMEDOUT, like the other two time limits.
    curl_easy_setopt (c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt (c, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    // Ends the transfer early when the server declares a larger size; writeBody covers the
    // undeclared case.
    curl_easy_setopt (c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t> (limits.maxBytes));
    curl_easy_setopt (c, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt (c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt (c, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl_easy_perform (c);
    curl_easy_getinfo (c, CURLINFO_RESPONSE_CODE, &result.httpCode);

    const std::string tooLarge = "the download is larger than " + std::to_string (limits.maxBytes) + " bytes";
    switch (code)
    {
    case CURLE_OK:
        break;
    case CURLE_URL_MALFORMAT:
        return failure (HttpsDownloadStatus::invalidUrl, "hosted bank url is not a valid URL");
    case CURLE_UNSUPPORTED_PROTOCOL: // only a redirect can get here
        return failure (HttpsDownloadStatus::notHttps, "hosted banks must be served over https");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return failure (HttpsDownloadStatus::certificate, "the server's certificate could not be verified");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return failure (HttpsDownloadStatus::tlsFailed,
                        "a secure connection to the server could not be made");
    case CURLE_OPERATION_TIMEDOUT:
        return failure (HttpsDownloadStatus::timedOut, "the request timed out");
    case CURLE_TOO_MANY_REDIRECTS:
        return failure (HttpsDownloadStatus::tooManyRedirects, "too many HTTP redirects");
    case CURLE_FILESIZE_EXCEEDED:
        return failure (HttpsDownloadStatus::tooLarge, tooLarge);
    // The overflowed flag tells the cap being reached from other write errors, which share the
    // default text below.
    case CURLE_WRITE_ERROR:
        if (sink.overflowed)
            return failure (HttpsDownloadStatus::tooLarge, tooLarge);
        [[fallthrough]];
    default:
        return failure (HttpsDownloadStatus::transferFailed, errorText[0] != '\0'
                                                                 ? std::string (errorText)
                                                                 : std::string (curl_easy_strerror (code)));
    }

    if (result.httpCode != 200)
    {
        // Saved first because failure() builds a fresh result, which drops the error page's body
        // and resets httpCode to 0.
        const long httpCode = result.httpCode;
        result = failure (HttpsDownloadStatus::httpStatus, "HTTP " + std::to_string (httpCode));
        result.httpCode = httpCode;
        return result;
    }
    result.status = HttpsDownloadStatus::ok;
    return result;
}

} // namespace tevlo
