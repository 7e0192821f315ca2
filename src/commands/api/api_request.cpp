// api_request: one HTTP request on behalf of the front end. Every answer of
// the server, an error status included, is an ApiResponse; only a request
// that gets no answer fails.
#include <cctype>
#include <climits>

#include "lib/command_table.hpp"
#include "platform/http_fetch.hpp"

namespace morvik {

namespace {

// One byte outside tab and 0x20 to 0x7e, such as the 0xC3 of a UTF-8 umlaut, rejects the whole
// value. An empty value passes.
bool visible_ascii(const std::string& v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
  return true;
}

Outcome api_request(App&, const Args& args) {
  const std::string& method_given = args.text("method");
  std::string method = method_given;
  // Nothing is trimmed, so " get" becomes " GET" and is refused below. The error quotes the text
  // as it was given.
  for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (method != "GET" && method != "PUT" && method != "POST" && method != "PATCH" && method != "DELETE")
    return Outcome::failure("Unbekannte HTTP-Methode: " + method_given);

  platform::HttpRequest request;
  request.method = method;
  request.url = args.text("url");
  uint64_t timeout = args.opt_u64("timeoutMs").value_or(10'000);
  // A larger value would not survive the cast to long, so it is capped instead.
  request.timeout_ms = timeout > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(timeout);
  if (auto headers = args.opt_text_map("headers")) {
    for (auto& [name, value] : *headers) {
      if (!platform::valid_header(name, value))
        return Outcome::failure("HTTP-Anfrage fehlgeschlagen: ungueltiger Header: " + name);
      request.headers.emplace_back(name, value);
    }
  }
  if (auto body = args.opt_text("body")) {
    // Appended after the caller's headers, so a Content-Type of the caller's stays and both are
    // sent. An empty body text still counts as a body.
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(*body);
  }

  platform::HttpResult response = platform::http_fetch(request);
  // The missing head is tested first: without one there was no answer at all, while a head
  // followed by an error means that the body broke off.
  if (!response.head_received) return Outcome::failure("HTTP-Anfrage fehlgeschlagen: " + response.error);
  if (!response.ok) return Outcome::failure("Response-Body Fehler: " + response.error);

  Json headers = Json::object();
  for (const auto& [name, value] : response.headers)
    if (visible_ascii(value)) headers[name] = value;
  Json answer = Json::object();
  answer["status"] = response.status;
  answer["body"] = platform::decode_http_body(response.body, response.content_type);
  answer["headers"] = std::move(headers);
  return Outcome::success(std::move(answer));
}

}  // namespace

CommandEntry api_request_command() {
  return {"api_request", CommandKind::Async, CommandContext::None,
          {{"url", ArgKind::Text},
           {"method", ArgKind::Text},
           {"headers", ArgKind::OptTextMap},
           {"body", ArgKind::OptText},
           {"timeoutMs", ArgKind::OptU64}},
          api_request};
}

}  // namespace morvik
