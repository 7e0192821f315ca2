// web_search: fetches the search service's HTML result page and reads the
// entries out of it. The page address (setting "search_url") and the
// service's own domain (setting "search_own_domain", left out by the fallback
// reader) are settings.
#include <algorithm>

#include "commands/websearch/search_page.hpp"
#include "lib/command_table.hpp"
#include "platform/http_fetch.hpp"
#include "platform/settings.hpp"

namespace morvik {

namespace {

// The "query encoding" case in web_search_test.cpp compares this text literally, so both must
// change together.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

Outcome web_search(App&, const Args& args) {
  const std::string& query = args.text("query");
  // Missing or null gives 5, and 25 becomes 10. 0 stays 0, so both readers return nothing and the
  // placeholder entry is sent.
  size_t limit = std::min<uint32_t>(args.opt_u32("maxResults").value_or(5), 10);
  // Only the check uses the trimmed text; the query is sent with its blanks.
  if (trim_unicode(query).empty()) return Outcome::failure("Suchbegriff darf nicht leer sein");

  std::string error;
  if (!platform::http_client_available(error)) return Outcome::failure("HTTP Client Fehler: " + error);

  std::string endpoint = platform::setting("search_url", "https://html.duckduckgo.com/html/");
  platform::HttpRequest request;
  // An endpoint that already has a '?' gets "&q=" so that its own parameters are kept.
  request.url = endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") + "q=" + url_encode_query(query);
  request.user_agent = kUserAgent;
  request.timeout_ms = 15'000;
  platform::HttpResult response = platform::http_fetch(request);
  // The status means something only once the head has arrived, and it is tested before the body,
  // so a cut-off 503 is reported as 503.
  if (!response.head_received) return Outcome::failure("Web-Suche fehlgeschlagen: " + response.error);
  if (response.status < 200 || response.status > 299)
    return Outcome::failure("DuckDuckGo HTTP Fehler: " + std::to_string(response.status));
  if (!response.ok) return Outcome::failure("Response lesen fehlgeschlagen: " + response.error);

  // The readers parse as UTF-8, so the body is converted by its content type first.
  std::string page = platform::decode_http_body(response.body, response.content_type);
  auto results = parse_search_results(page, limit);
  // Reads the same page again, without a second request.
  if (results.empty())
    results = parse_search_results_fallback(page, limit, platform::setting("search_own_domain", "duckduckgo.com"));
  // Finding nothing is a success: the page gets one entry with an empty url.
  if (results.empty())
    results.push_back({"Suche: " + query, "", "Keine Ergebnisse gefunden. Versuche eine andere Suchanfrage."});
  Json list = Json::array();
  for (const auto& r : results) list.push_back(to_json(r));
  return Outcome::success(std::move(list));
}

}  // namespace

CommandEntry web_search_command() {
  return {"web_search", CommandKind::Async, CommandContext::None,
          {{"query", ArgKind::Text}, {"maxResults", ArgKind::OptU32}}, web_search};
}

}  // namespace morvik
