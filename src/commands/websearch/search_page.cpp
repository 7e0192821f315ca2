/*
 * Encodes a query for the request address and turns an HTML result page into title, url and
 * snippet entries. Both readers parse the page into a libxml2 tree owned by a Doc, walk it in
 * document order and pass link targets through decode_result_link. The main reader picks elements
 * by class, while the fallback looks at anchors; web_search calls the second only when the first
 * finds nothing. Strings from libxml2 are copied and freed at once, so the results outlive the
 * tree.
 */
#include "commands/websearch/search_page.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <memory>

#include "platform/utf8.hpp"

namespace morvik {

namespace {

// Length of the Unicode white-space character at s[i], or 0.
size_t white_space_at(std::string_view s, size_t i) {
  // Reads past the end give 0, which matches no first or second byte tested below, so a cut-off
  // sequence is not white space.
  auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c0 = b(0);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;                  // U+0085, U+00A0
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                    // U+1680
  // The lower bound on the third byte is needed because b(2) is 0 past the end: a text ending in
  // E2 80 would otherwise count as 3 bytes and be trimmed beyond its size.
  if (c0 == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) && b(2) >= 0x80)
    return 3;                                                                  // U+2000-200A, 2028, 2029, 202F
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                    // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                    // U+3000
  return 0;
}

// Start of the white-space character that ends at s[end-1], or npos.
size_t white_space_before(std::string_view s, size_t end) {
  // The length found must equal the length tried, so the character ends exactly at `end`. For E3
  // 80 80, lengths 1 and 2 start at a continuation byte and give 0; length 3 matches.
  for (size_t len = 1; len <= 3 && len <= end; ++len)
    if (white_space_at(s, end - len) == len) return end - len;
  return std::string_view::npos;
}

bool has_class(xmlNode* node, std::string_view cls) {
  // xmlGetProp returns an allocated copy, which must go back through xmlFree on the way out.
  xmlChar* value = xmlGetProp(node, BAD_CAST "class");
  if (!value) return false;
  std::string_view v(reinterpret_cast<const char*>(value));
  bool found = false;
  size_t i = 0;
  while (i < v.size() && !found) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\n' || v[i] == '\r' || v[i] == '\f')) ++i;
    size_t start = i;
    while (i < v.size() && !(v[i] == ' ' || v[i] == '\t' || v[i] == '\n' || v[i] == '\r' || v[i] == '\f')) ++i;
    // Compares whole tokens, so "result__a" does not count as "result". After trailing blanks the
    // token is empty and matches none of the names passed here.
    found = v.substr(start, i - start) == cls;
  }
  xmlFree(value);
  return found;
}

// A missing attribute and an empty one both give "".
std::string attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, BAD_CAST name);
  if (!value) return {};
  std::string s(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return s;
}

// Joins the text of nested elements: <a>Go <b>fast</b></a> gives "Go fast". trim_unicode returns a
// view into s, so the result is copied before s goes away.
std::string text_of(xmlNode* node) {
  xmlChar* value = xmlNodeGetContent(node);
  if (!value) return {};
  std::string s(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return std::string(trim_unicode(s));
}

bool is_element(xmlNode* n, const char* name = nullptr) {
  return n->type == XML_ELEMENT_NODE && (!name || xmlStrcasecmp(n->name, BAD_CAST name) == 0);
}

// The elements below `root` (not `root` itself) in document order.
template <typename F>
void for_each_descendant(xmlNode* root, F&& visit) {
  // Walks by links instead of recursion, so deep nesting uses no extra stack. A visit that returns
  // false ends the whole walk, not just its branch.
  xmlNode* n = root->children;
  while (n) {
    if (n->type == XML_ELEMENT_NODE && !visit(n)) return;
    if (n->children) {
      n = n->children;
      continue;
    }
    while (n && n != root && !n->next) n = n->parent;
    // The climb ends at root even if root has siblings, which keeps the walk inside the subtree.
    if (!n || n == root) return;
    n = n->next;
  }
}

xmlNode* first_descendant_with_class(xmlNode* root, std::string_view cls) {
  xmlNode* found = nullptr;
  for_each_descendant(root, [&](xmlNode* n) {
    if (has_class(n, cls)) found = n;
    return found == nullptr;
  });
  return found;
}

// The tree belongs to libxml2 and needs xmlFreeDoc. Node pointers are valid only while their Doc
// lives.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

Doc parse(const std::string& html) {
  if (html.empty()) return nullptr;
  // The encoding is given as UTF-8, so callers must convert the page first. RECOVER accepts broken
  // markup, and NONET keeps the parser off the network.
  return Doc(htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                            HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Json to_json(const SearchResult& r) {
  Json j = Json::object();
  j["title"] = r.title;
  j["url"] = r.url;
  j["snippet"] = r.snippet;
  return j;
}

// The result is a view into the argument and lives no longer than it. A text of nothing but white
// space is used up by the first loop and comes back empty.
std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    size_t n = white_space_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t start = white_space_before(s, s.size());
    if (start == std::string_view::npos) break;
    s = s.substr(0, start);
  }
  return s;
}

std::string url_encode_query(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and index outside kHex. For
    // C3, 12 and 3 give "%C3".
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string decode_result_link(std::string_view link) {
  // Looked for before the "//" test, because redirect links may start with "//" too.
  auto pos = link.find("uddg=");
  if (pos != std::string_view::npos) {
    std::string_view v = link.substr(pos + 5);
    // Cut at the raw '&' before decoding, so an escaped %26 inside the target survives. With no
    // '&', find gives npos and the rest is kept.
    v = v.substr(0, v.find('&'));
    std::string bytes;
    for (size_t i = 0; i < v.size(); ++i) {
      // Needs two hex digits after the '%'; otherwise the '%' is copied as it stands, as in "%zz"
      // or a final "%4". "%3A" gives 3 * 16 + 10 = 58, a colon.
      if (v[i] == '%' && i + 2 < v.size() + 0 && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
        bytes += static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
        i += 2;
      } else if (v[i] == '+') {
        bytes += ' ';
      } else {
        bytes += v[i];
      }
    }
    // Repaired only once all bytes are gathered, since one character can span several escapes,
    // such as %C3%A4.
    return platform::utf8_lossy(bytes);
  }
  if (link.substr(0, 2) == "//") return "https:" + std::string(link);
  return std::string(link);
}

std::vector<SearchResult> parse_search_results(const std::string& html, size_t limit) {
  std::vector<SearchResult> out;
  Doc doc = parse(html);
  if (!doc || !xmlDocGetRootElement(doc.get())) return out;
  // A libxml2 document starts with the same fields as a node, so the walk can begin there and also
  // visit the root element, which it would skip if started at it.
  for_each_descendant(reinterpret_cast<xmlNode*>(doc.get()), [&](xmlNode* el) {
    if (!has_class(el, "result")) return true;
    // Tested before adding, so a limit of 0 gives an empty list.
    if (out.size() >= limit) return false;
    xmlNode* link = first_descendant_with_class(el, "result__a");
    if (!link) return true;
    SearchResult r;
    r.title = text_of(link);
    r.url = decode_result_link(attribute(link, "href"));
    if (xmlNode* snippet = first_descendant_with_class(el, "result__snippet")) r.snippet = text_of(snippet);
    // An entry without title or url is dropped and does not count towards the limit; a missing
    // snippet stays "".
    if (!r.title.empty() && !r.url.empty()) out.push_back(std::move(r));
    return true;
  });
  return out;
}

std::vector<SearchResult> parse_search_results_fallback(const std::string& html, size_t limit,
                                                         std::string_view own_domain) {
  std::vector<SearchResult> out;
  Doc doc = parse(html);
  if (!doc || !xmlDocGetRootElement(doc.get())) return out;
  for_each_descendant(reinterpret_cast<xmlNode*>(doc.get()), [&](xmlNode* el) {
    if (!is_element(el, "a")) return true;
    std::string href = attribute(el, "href");
    // A first sieve on the raw href, where "http" may stand anywhere, even inside an encoded
    // redirect parameter. The decoded url is checked again below.
    if (!has_class(el, "result-link") && href.find("http") == std::string::npos) return true;
    if (out.size() >= limit) return false;
    SearchResult r;
    r.title = text_of(el);
    r.url = decode_result_link(href);
    // An empty domain would be found in every url and drop all links, so it switches the filter
    // off.
    bool own = !own_domain.empty() && r.url.find(own_domain) != std::string::npos;
    // The decoded url must begin with "http", so "/about?x=http" passes the first sieve but ends
    // here.
    if (!r.title.empty() && r.url.rfind("http", 0) == 0 && !own) out.push_back(std::move(r));
    return true;
  });
  return out;
}

}  // namespace morvik
