// Serves the embedded front end under app://localhost. Each response is
// the decompressed file with its content type, also as a header (the web view
// drops the type otherwise), and no content-security policy header (the page
// carries its own image policy). Calls posted to /call are handed to the call
// channel (gtk.call_request.cpp).
#include <libsoup/soup.h>

#include "config/app_config.hpp"
#include "config/assets/asset_table.hpp"
#include "shell/shell.hpp"

namespace morvik::shell {

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (handle_call_request(request, *shell)) return;
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string key;
  std::optional<std::string> body;
  if (shell->context && shell->context->assets) body = assets::resolve_request(*shell->context->assets, path ? path : "", key);
  if (!body) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* holder = new std::string(std::move(*body));
  const auto size = holder->size();
  GBytes* gbytes = g_bytes_new_with_free_func(holder->data(), size,
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  g_bytes_unref(gbytes);
  std::string type(assets::content_type_for(key));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_app_scheme(WebKitWebContext* ctx, Shell& shell) {
  const std::string scheme(config::kScheme);
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), on_scheme_request, &shell, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
}

}  // namespace morvik::shell
