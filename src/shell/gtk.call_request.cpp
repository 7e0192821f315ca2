// Calls whose arguments hold a large text or many bytes: the page posts them
// to app://localhost/call, the envelope in the header X-Morvik-Call and
// the large value as the raw body (see lib/call_body.hpp), so it travels as
// bytes instead of a JSON value inside a script message.
// They are decided by the same dispatch as every other call. Only the app's
// own page in our web view may post them; anything else is refused before
// its body is read.
#include <libsoup/soup.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "shell/shell.hpp"
#include "shell/ui_thread.hpp"

namespace morvik::shell {

namespace {

constexpr std::string_view kCallPath = "/call";
constexpr const char* kCallHeader = "X-Morvik-Call";
// No call body is longer: the page's texts and byte arrays stay far below.
constexpr size_t kMaxCallBody = size_t{1} << 30;
constexpr size_t kReadChunk = size_t{1} << 20;

void finish(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body, const char* type) {
  auto* holder = new std::string(std::move(body));
  const auto size = holder->size();
  GBytes* bytes = g_bytes_new_with_free_func(holder->data(), size,
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

constexpr const char* kJson = "application/json";
constexpr const char* kText = "text/plain; charset=utf-8";

// Answers the request: 200 with the answer's JSON, or 500 with the failure
// text (NULs replaced as on the script-message path).
class RequestReply final : public Reply {
 public:
  explicit RequestReply(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

  ~RequestReply() override {
    if (auto* r = std::exchange(request_, nullptr)) {
      run_on_ui([r] {
        finish(r, 500, "Internal Server Error", "call ended without an answer", kText);
        g_object_unref(r);
      });
    }
  }

  void resolve(std::string json) override { answer(200, "OK", std::move(json), kJson); }
  void reject(std::string text) override {
    answer(500, "Internal Server Error", carriable_error_text(std::move(text)), kText);
  }

 private:
  void answer(guint status, const char* reason, std::string body, const char* type) {
    auto* r = std::exchange(request_, nullptr);
    if (!r) return;
    auto deliver = [r, status, reason, body = std::move(body), type]() mutable {
      finish(r, status, reason, std::move(body), type);
      g_object_unref(r);
    };
    run_on_ui_now_or_queued(std::move(deliver));
  }

  WebKitURISchemeRequest* request_;
};

// The request comes from the app's page in our web view: the view shows a
// page of the app's origin, the request carries no other origin, and it has
// the envelope header, which a frame of another origin (a sandboxed one
// included) cannot send without a preflight that this scheme never grants.
// Answers the envelope's JSON text, or nullopt.
std::optional<std::string> app_page_envelope(WebKitURISchemeRequest* request, const Shell& shell) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (!view || view != shell.view || !is_app_uri(webkit_web_view_get_uri(view))) return std::nullopt;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return std::nullopt;
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  if (origin && std::string_view(origin) != config::kOrigin) return std::nullopt;
  const char* encoded = soup_message_headers_get_one(headers, kCallHeader);
  if (!encoded) return std::nullopt;
  char* json = g_uri_unescape_string(encoded, nullptr);
  if (!json) return std::string();  // a broken envelope: an invalid call, answered as such
  std::string out = json;
  g_free(json);
  return out;
}

// Reads the whole body into `out` (a std::string or a byte vector), sized by
// the envelope's hint at first; false when it is longer than kMaxCallBody or
// cannot be read.
template <typename Buffer>
bool read_body(WebKitURISchemeRequest* request, size_t hint, Buffer& out) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return true;
  // One more byte than the hint, so that a body of exactly that length ends
  // the loop on a short read without growing the buffer.
  out.resize(std::min(hint, kMaxCallBody) + 1);
  size_t length = 0;
  bool ok = true;
  for (;;) {
    if (out.size() - length < kReadChunk / 4) out.resize(std::max(out.size() * 2, length + kReadChunk));
    gsize got = 0;
    if (!g_input_stream_read_all(in, out.data() + length, out.size() - length, &got, nullptr, nullptr)) {
      ok = false;
      break;
    }
    length += got;
    if (length > kMaxCallBody) {
      ok = false;
      break;
    }
    if (length < out.size()) break;  // the stream has ended
  }
  g_object_unref(in);
  out.resize(length);
  return ok;
}

constexpr const char* kTooLarge = "invalid call: the body is unreadable or larger than 1 GiB";

}  // namespace

bool handle_call_request(WebKitURISchemeRequest* request, Shell& shell) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!path || path != kCallPath || !method || std::string_view(method) != "POST") return false;
  auto envelope_text = app_page_envelope(request, shell);
  if (!envelope_text) {
    finish(request, 403, "Forbidden", "call not allowed", kText);
    return true;
  }
  auto reply = std::make_shared<RequestReply>(request);
  auto call = read_call_envelope(*envelope_text);
  if (!call) {
    reply->reject("invalid call");
    return true;
  }
  bool read = false, fits = false;
  if (call->kind == CallBodyKind::Bytes) {
    std::vector<uint8_t> bytes;
    read = read_body(request, call->size_hint, bytes);
    fits = read && attach_call_body(*call, std::move(bytes));
  } else {
    std::string text;
    read = read_body(request, call->size_hint, text);
    fits = read && attach_call_body(*call, std::move(text));
  }
  if (!read) {
    reply->reject(kTooLarge);
    return true;
  }
  if (!fits) {
    reply->reject("invalid call");
    return true;
  }
  dispatch_call(shell, std::move(call->parts), std::move(reply));
  return true;
}

}  // namespace morvik::shell
