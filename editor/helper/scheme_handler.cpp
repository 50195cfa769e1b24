/*
 * Answers WebKit's requests for the page's files from the folder given as root. Registration ties
 * the scheme to this object through a thunk; each request then looks up its path, and either ends
 * with a not-found error or is finished with a stream of the file's bytes, its type and its
 * headers.
 */
#include "scheme_handler.h"

#include "editor/navigation_policy.h"
#include "editor/ui_request.h"

namespace
{

void startThunk (WebKitURISchemeRequest* request, gpointer data)
{
    static_cast<const TevloSchemeHandler_TevloParametricEq*> (data)->startTask (request);
}

} // namespace

void TevloSchemeHandler_TevloParametricEq::registerOn (WebKitWebContext* context)
{
    const std::string scheme (tevlo::kUiScheme);
    // The null last argument means WebKit does not destroy the handler with the registration.
    webkit_web_context_register_uri_scheme (context, scheme.c_str (), &startThunk, this, nullptr);
    // The page's own scripts and fetches count as same-origin, secure loads.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, scheme.c_str ());
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, scheme.c_str ());
}

void TevloSchemeHandler_TevloParametricEq::startTask (WebKitURISchemeRequest* request) const
{
    const char* path = webkit_uri_scheme_request_get_path (request);
    tevlo::UiFile file = tevlo::serveUiRequest (rootPath_, path ? path : "");
    if (!file.found)
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "file does not exist");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        return;
    }
    const gsize size = file.bytes.size ();
    // g_malloc (0) returns null, so an empty file still gets a one-byte buffer; the stream's
    // length stays 0.
    gpointer bytes = g_malloc (size ? size : 1);
    if (size)
        memcpy (bytes, file.bytes.data (), size);
    // The stream owns the buffer from here and frees it with g_free.
    GInputStream* stream = g_memory_input_stream_new_from_data (bytes, static_cast<gssize> (size), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new (stream, static_cast<gint64> (size));
    webkit_uri_scheme_response_set_content_type (response, file.mimeType.c_str ());
    // fetch() reads the type from the header only.
    SoupMessageHeaders* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string contentType = file.mimeType + "; charset=utf-8";
    soup_message_headers_append (headers, "Content-Type", contentType.c_str ());
    soup_message_headers_append (headers, "Cache-Control", "no-store");
    // The response takes over the headers, so they are not unreferenced below.
    webkit_uri_scheme_response_set_http_headers (response, headers);
    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);
}
