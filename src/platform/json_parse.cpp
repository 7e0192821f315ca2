// A fast path in front of the library's parser. It reads the common shape of
// call arguments (objects, arrays, strings, literals; numbers are handed to
// the library token by token) and gives up on anything unusual (escapes of
// lone surrogates, bad UTF-8, deep nesting, any syntax error): the library
// then parses the whole text, so results and failures stay exactly its own.
#include <cstring>
#include <utility>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/json.hpp"
#include "platform/utf8.hpp"

namespace morvik {

namespace {

constexpr int kMaxDepth = 256;
constexpr size_t kCopyPiece = 64u << 10;

class FastParser {
 public:
  explicit FastParser(std::string_view text) : s_(text) {}

  bool parse(Json& out) {
    if (!value(out, 0)) return false;
    skip_space();
    return i_ == s_.size();
  }

 private:
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool code_unit(unsigned& u) {
    if (i_ + 4 > s_.size()) return false;
    u = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex(s_[i_ + static_cast<size_t>(k)]);
      if (h < 0) return false;
      u = (u << 4) | static_cast<unsigned>(h);
    }
    i_ += 4;
    return true;
  }

  // Index of the quote that ends the string whose text starts at `from`, or
  // the text's end.
  size_t closing_quote(size_t from) const {
    size_t at = from;
    for (;;) {
      const void* hit = std::memchr(s_.data() + at, '"', s_.size() - at);
      if (!hit) return s_.size();
      at = static_cast<size_t>(static_cast<const char*>(hit) - s_.data());
      size_t backslashes = 0;
      while (at - backslashes > from && s_[at - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return at;
      ++at;
    }
  }

  // Makes room once for a whole string of at most `bytes` bytes.
  static void make_room(std::string& out, size_t bytes) {
    out.reserve(bytes);
  }

  bool string(std::string& out) {
    ++i_;  // opening quote
    const size_t text_start = i_;
    for (;;) {
      size_t start = i_;
      bool multi_byte = false;
#ifdef __SSE2__
      // Sixteen bytes at a time while none is a quote, a backslash or a
      // control character.
      while (i_ + 16 <= s_.size()) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + i_));
        __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
        __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
        __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
        if (_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))) != 0) break;
        multi_byte = multi_byte || _mm_movemask_epi8(x) != 0;
        i_ += 16;
        // A long plain ASCII run is copied in pieces while the piece just
        // read is still in the cache.
        if (!multi_byte && i_ - start >= kCopyPiece) {
          // Room up to the end of the text: it is address space only, and
          // finding the closing quote first would read the text twice.
          if (start == text_start) make_room(out, s_.size() - text_start);
          out.append(s_.data() + start, i_ - start);
          start = i_;
        }
      }
#endif
      while (i_ < s_.size()) {
        auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        multi_byte = multi_byte || c >= 0x80;
        ++i_;
      }
      if (i_ >= s_.size()) return false;
      std::string_view run = s_.substr(start, i_ - start);
      if (multi_byte && !platform::is_valid_utf8(run)) return false;
      // Escapes only shorten the text: the room up to the closing quote holds it.
      if (start == text_start) make_room(out, s_[i_] == '"' ? run.size() : closing_quote(text_start) - text_start);
      out.append(run);
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c != '\\' || i_ + 1 >= s_.size()) return false;  // a raw control character
      char e = s_[i_ + 1];
      i_ += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned u;
          if (!code_unit(u)) return false;
          char32_t cp = u;
          if (u >= 0xD800 && u <= 0xDBFF) {
            unsigned low;
            if (!literal("\\u") || !code_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
          }
          platform::append_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  bool number(Json& out) {
    size_t start = i_;
    while (i_ < s_.size() && std::strchr("+-.0123456789eE", s_[i_]) && s_[i_] != '\0') ++i_;
    out = Json::parse(s_.substr(start, i_ - start), nullptr, false);
    return !out.is_discarded() && out.is_number();
  }

  bool value(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    skip_space();
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{': {
        ++i_;
        out = Json::object();
        skip_space();
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
          return true;
        }
        // The members are gathered first and the object is made with room
        // for all of them, so that no member is copied as it fills.
        std::vector<std::pair<std::string, Json>> members;
        for (;;) {
          skip_space();
          if (i_ >= s_.size() || s_[i_] != '"') return false;
          std::string key;
          if (!string(key)) return false;
          skip_space();
          if (i_ >= s_.size() || s_[i_] != ':') return false;
          ++i_;
          Json member;
          if (!value(member, depth + 1)) return false;
          members.emplace_back(std::move(key), std::move(member));
          skip_space();
          if (i_ < s_.size() && s_[i_] == ',') {
            ++i_;
            continue;
          }
          if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            out = object_with_room(members.size());
            // A repeated key keeps its first place and its last value.
            for (auto& [k, v] : members) out[std::move(k)] = std::move(v);
            return true;
          }
          return false;
        }
      }
      case '[': {
        ++i_;
        out = Json::array();
        skip_space();
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          return true;
        }
        for (;;) {
          Json element;
          if (!value(element, depth + 1)) return false;
          out.push_back(std::move(element));
          skip_space();
          if (i_ < s_.size() && s_[i_] == ',') {
            ++i_;
            continue;
          }
          if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return true;
          }
          return false;
        }
      }
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return number(out);
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

Json parse_json(std::string_view text) {
  Json out;
  if (FastParser(text).parse(out)) return out;
  return Json::parse(text, nullptr, false);
}

}  // namespace morvik
