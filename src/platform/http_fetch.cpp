#include "platform/http_fetch.hpp"

#include <curl/curl.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/utf8.hpp"

namespace morvik::platform {

namespace {

bool global_init(std::string& error) {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) error = curl_easy_strerror(rc);
  return rc == CURLE_OK;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

struct Exchange {
  CURL* curl = nullptr;
  HttpResult* result = nullptr;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    ex->result->headers.clear();
    ex->result->head_received = false;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
    bool redirect_followed = false;
    if (code >= 300 && code < 400) {
      for (const auto& [k, v] : ex->result->headers) redirect_followed = redirect_followed || k == "location";
    }
    if (code >= 200 && !redirect_followed) {
      ex->result->status = code;
      ex->result->head_received = true;
    }
  } else {
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      ex->result->headers.emplace_back(lower(std::string(line.substr(0, colon))), trim_blanks(line.substr(colon + 1)));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<HttpResult*>(user)->body.append(data, size * n);
  return size * n;
}

std::string charset_of(const std::string& content_type) {
  std::string ct = lower(content_type);
  auto pos = ct.find("charset=");
  if (pos == std::string::npos) return {};
  std::string v = ct.substr(pos + 8);
  auto end = v.find(';');
  if (end != std::string::npos) v.resize(end);
  v = trim_blanks(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

bool http_client_available(std::string& error) { return global_init(error); }

bool valid_header(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (std::isalnum(c)) continue;
    if (!std::strchr("!#$%&'*+-.^_`|~", c) || c == 0) return false;
  }
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

HttpResult http_fetch(const HttpRequest& request) {
  HttpResult result;
  if (!global_init(result.error)) return result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "curl_easy_init fehlgeschlagen";
    return result;
  }
  Exchange ex{curl, &result};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, request.timeout_ms));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result);
  if (request.user_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent->c_str());

  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  }
  if (request.method == "GET" && !request.body)
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  else
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers) {
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    headers = curl_slist_append(headers, line.c_str());
  }
  if (request.body) headers = curl_slist_append(headers, "Expect:");
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    result.ok = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    result.status = code;
    result.head_received = true;
  } else {
    result.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  }
  char* ct = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) result.content_type = ct;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

std::string decode_http_body(const std::string& bytes, const std::string& content_type) {
  std::string charset = charset_of(content_type);
  if (charset.empty() || ucnv_compareNames(charset.c_str(), "UTF-8") == 0) return utf8_lossy(bytes);
  // Labels that browsers read as windows-1252.
  static constexpr const char* kWin1252[] = {"iso-8859-1", "iso8859-1", "latin1", "l1", "us-ascii", "ascii",
                                             "iso_8859-1", "cp819", "ibm819", "x-cp1252", "cp1252"};
  for (const char* l : kWin1252)
    if (charset == l) charset = "windows-1252";
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status) || !conv) return utf8_lossy(bytes);
  ucnv_close(conv);
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX)), charset.c_str());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace morvik::platform
