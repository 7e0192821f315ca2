/*
 * Runs one HTTP request through a libcurl loaded at run time, and can turn the answer's bytes into
 * UTF-8 text. http_fetch takes the function table from curl_library, sets up a fresh handle and
 * blocks in easy_perform, during which on_header and on_body fill the HttpResult. The table and
 * its load outcome are shared between calls, written once under call_once and only read
 * afterwards. Decoding is a separate step: `body` stays raw until a caller passes it with
 * `content_type` to decode_http_body.
 */
#include "platform/http_fetch.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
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

// libcurl, with the TLS, LDAP, SSH and Kerberos libraries below it, is loaded
// with the first request instead of at start: most sessions never fetch
// anything from the back end, and those libraries cost the program's process
// about 2 MiB from its first moment.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

constexpr const char* kCurlLibrary = "libcurl.so.4";  // the soname of the libcurl we build against

template <typename F>
bool load_symbol(void* lib, const char* name, F& fn, std::string& error) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  if (!fn) error = std::string(kCurlLibrary) + ": " + name + " fehlt";
  return fn != nullptr;
}

// The loaded and initialised library, or nullptr with the reason in `error`.
const Curl* curl_library(std::string& error) {
  // The first outcome is final for the process: a failed load is not tried again, and later
  // callers get the same text from `failure`.
  static std::once_flag once;
  static Curl curl;
  static bool ready = false;
  static std::string failure;
  std::call_once(once, [] {
    void* lib = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = ::dlerror();
      failure = why ? why : std::string(kCurlLibrary) + " nicht ladbar";
      return;
    }
    // The chain stops at the first missing symbol, so `failure` names that one.
    bool ok = load_symbol(lib, "curl_global_init", curl.global_init, failure) &&
              load_symbol(lib, "curl_easy_init", curl.easy_init, failure) &&
              load_symbol(lib, "curl_easy_setopt", curl.easy_setopt, failure) &&
              load_symbol(lib, "curl_easy_perform", curl.easy_perform, failure) &&
              load_symbol(lib, "curl_easy_getinfo", curl.easy_getinfo, failure) &&
              load_symbol(lib, "curl_easy_cleanup", curl.easy_cleanup, failure) &&
              load_symbol(lib, "curl_easy_strerror", curl.easy_strerror, failure) &&
              load_symbol(lib, "curl_slist_append", curl.slist_append, failure) &&
              load_symbol(lib, "curl_slist_free_all", curl.slist_free_all, failure);
    if (!ok) return;  // the library stays loaded; it is never unloaded anyway
    CURLcode rc = curl.global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
      failure = curl.easy_strerror(rc);
      return;
    }
    ready = true;
  });
  if (!ready) error = failure;
  return ready ? &curl : nullptr;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the cast for bytes from 0x80
  // up.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// Borrowed pointers for on_header, which gets a single user pointer; the object must outlive
// easy_perform.
struct Exchange {
  const Curl* lib = nullptr;
  CURL* curl = nullptr;
  HttpResult* result = nullptr;
};

// libcurl calls this once per header line, for each response in turn. With a 302 that has a
// Location and then a 200, the 302's blank line leaves head_received false, the next "HTTP/" line
// clears its headers, and the 200's blank line sets the status.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    ex->result->headers.clear();
    ex->result->head_received = false;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    ex->lib->easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
    bool redirect_followed = false;
    // A 3xx without Location, such as 304, is not followed and counts as final; heads below 200
    // are interim and are passed over.
    if (code >= 300 && code < 400) {
      for (const auto& [k, v] : ex->result->headers) redirect_followed = redirect_followed || k == "location";
    }
    if (code >= 200 && !redirect_followed) {
      ex->result->status = code;
      ex->result->head_received = true;
    }
  } else {
    // Only the first colon splits, so "X: a:b" keeps "a:b" as its value.
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      ex->result->headers.emplace_back(lower(std::string(line.substr(0, colon))), trim_blanks(line.substr(colon + 1)));
  }
  // Any other count would make libcurl abort the transfer.
  return size * n;
}

// What has arrived stays in `body` when the transfer fails later, so it can be partial while `ok`
// is false.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<HttpResult*>(user)->body.append(data, size * n);
  return size * n;
}

// Returns the label lower-cased: `text/html; Charset="ISO-8859-1"; a=b` is cut at the second
// semicolon and unquoted to iso-8859-1.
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

bool http_client_available(std::string& error) { return curl_library(error) != nullptr; }

bool valid_header(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (std::isalnum(c)) continue;
    // strchr also finds the terminating NUL of its list, so a zero byte needs its own test.
    if (!std::strchr("!#$%&'*+-.^_`|~", c) || c == 0) return false;
  }
  // Bytes from 0x80 up pass, so UTF-8 values are accepted.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

HttpResult http_fetch(const HttpRequest& request) {
  HttpResult result;
  const Curl* lib = curl_library(result.error);
  if (!lib) return result;
  CURL* curl = lib->easy_init();
  if (!curl) {
    result.error = "curl_easy_init fehlgeschlagen";
    return result;
  }
  Exchange ex{lib, curl, &result};
  // libcurl writes into this buffer through the handle, so it has to live until easy_cleanup.
  char errbuf[CURL_ERROR_SIZE] = {0};
  lib->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for time-outs, which would not go with calls from several
  // threads. Numbers are passed as long because setopt is variadic and converts nothing.
  lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib->easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // libcurl reads 0 as no time-out at all, so 0 and negative values become 1.
  lib->easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, request.timeout_ms));
  lib->easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  lib->easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  lib->easy_setopt(curl, CURLOPT_WRITEDATA, &result);
  if (request.user_agent) lib->easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent->c_str());

  if (request.body) {
    // The explicit size lets a body contain NUL bytes. POSTFIELDS does not copy, so request.body
    // must stay unchanged until easy_perform returns.
    lib->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    lib->easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  }
  // POSTFIELDS has already switched the handle to POST; CUSTOMREQUEST then replaces just the
  // method word, which also covers a GET with a body.
  if (request.method == "GET" && !request.body)
    lib->easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  else
    lib->easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers) {
    // For libcurl "Name:" removes a header, while "Name;" sends it with an empty value.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    headers = lib->slist_append(headers, line.c_str());
  }
  // Suppresses the "Expect: 100-continue" libcurl may add for larger bodies, and the wait for the
  // server's reply to it.
  if (request.body) headers = lib->slist_append(headers, "Expect:");
  if (headers) lib->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = lib->easy_perform(curl);
  // An HTTP error status is still a completed exchange: a 404 gives `ok` true with status 404.
  if (rc == CURLE_OK) {
    result.ok = true;
    long code = 0;
    lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    result.status = code;
    result.head_received = true;
  } else {
    result.error = errbuf[0] ? std::string(errbuf) : std::string(lib->easy_strerror(rc));
  }
  char* ct = nullptr;
  // The string belongs to the handle, so it is copied before easy_cleanup.
  if (lib->easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) result.content_type = ct;
  lib->slist_free_all(headers);
  lib->easy_cleanup(curl);
  return result;
}

std::string decode_http_body(const std::string& bytes, const std::string& content_type) {
  std::string charset = charset_of(content_type);
  // The comparison ignores case and punctuation, so "utf8" matches too.
  if (charset.empty() || ucnv_compareNames(charset.c_str(), "UTF-8") == 0) return utf8_lossy(bytes);
  // Labels that browsers read as windows-1252.
  static constexpr const char* kWin1252[] = {"iso-8859-1", "iso8859-1", "latin1", "l1", "us-ascii", "ascii",
                                             "iso_8859-1", "cp819", "ibm819", "x-cp1252", "cp1252"};
  // The two differ in 0x80 to 0x9F: byte 0x80 is the euro sign in windows-1252 but a control
  // character in ISO-8859-1.
  for (const char* l : kWin1252)
    if (charset == l) charset = "windows-1252";
  UErrorCode status = U_ZERO_ERROR;
  // Opened only to learn whether ICU knows the name, since the UnicodeString constructor below
  // reports no error.
  UConverter* conv = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status) || !conv) return utf8_lossy(bytes);
  ucnv_close(conv);
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX)), charset.c_str());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace morvik::platform
