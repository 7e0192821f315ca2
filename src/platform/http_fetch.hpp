// One HTTP exchange through libcurl, for the back-end commands that call
// outside services. Each call makes its own handle: no shared connections,
// no cookies. Only http and https are spoken; redirects are followed (up to
// 10). The time-out covers the whole exchange, body included.
//
// Threading: may be called from any thread.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvik::platform {

struct HttpRequest {
  std::string method = "GET";  // GET, PUT, POST, PATCH, DELETE
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
  std::optional<std::string> user_agent;  // unset: no User-Agent header
  long timeout_ms = 10'000;               // 0 is taken as 1 ms
};

struct HttpResult {
  bool ok = false;             // the whole exchange ended well
  bool head_received = false;  // the final response head came (status and headers are set)
  long status = 0;
  // Header lines of the final response in order: name lower-cased, value
  // with blanks around it removed (raw bytes).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  std::string body;   // raw bytes
  std::string error;  // the client's error text when !ok
};

HttpResult http_fetch(const HttpRequest& request);

// Creates the client handle's environment; false with `error` when libcurl
// cannot be set up.
bool http_client_available(std::string& error);

// The body as UTF-8: decoded by the charset named in `content_type`, else
// as UTF-8; invalid bytes become U+FFFD.
std::string decode_http_body(const std::string& bytes, const std::string& content_type);

// True when `name` is an HTTP token and `value` holds no line breaks, NUL or
// other control bytes except tab.
bool valid_header(const std::string& name, const std::string& value);

}  // namespace morvik::platform
