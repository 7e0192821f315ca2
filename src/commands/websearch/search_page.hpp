// Reading a web-search result page: the query encoding, the two readers of
// the page and the decoding of result links.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace morvik {

struct SearchResult {
  std::string title;
  std::string url;
  std::string snippet;
};

Json to_json(const SearchResult& result);

// Removes Unicode white space at both ends of a UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Byte-wise: A-Z a-z 0-9 - . _ ~ copied, blank to "+", every other byte %XX.
std::string url_encode_query(std::string_view text);

// The real target of a result link (the uddg parameter decoded, "//" links
// made https, anything else unchanged).
std::string decode_result_link(std::string_view link);

// The main reader (".result" entries with ".result__a" and
// ".result__snippet") and the fallback reader (anchors "a.result-link,
// a[href*='http']", links of `own_domain` left out). Both stop at `limit`.
std::vector<SearchResult> parse_search_results(const std::string& html, size_t limit);
std::vector<SearchResult> parse_search_results_fallback(const std::string& html, size_t limit,
                                                         std::string_view own_domain);

}  // namespace morvik
