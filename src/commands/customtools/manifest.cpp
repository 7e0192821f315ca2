/*
 * Turns the text of a tool manifest into a CustomToolManifest and back, and formats UTC
 * timestamps. Reading goes through a hand-written JSON reader with a single forward cursor; any
 * fault is thrown with its byte position and turned, at the entry point, into a message with line
 * and column. The top level is read by two dedicated loops, one for an object and one for an
 * array, which check each field as soon as its value is parsed, so the first fault in the text is
 * the one reported. Writing builds a JSON object and dumps it.
 */
#include "commands/customtools/manifest.hpp"
#include "platform/utf8.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

#include "lib/args.hpp"

namespace morvik::customtools {

namespace {

constexpr std::string_view kStruct = "struct CustomToolManifest";
// The record itself counts as level 1, since its fields are read at depth 1. Level 128 is still
// accepted and level 129 is refused, which bounds the recursion of read_value.
constexpr int kMaxDepth = 128;

// Thrown inside the reader and caught in read_manifest, so it does not leave this file as an
// exception.
struct Fault {
  std::string what;
  size_t pos;  // bytes consumed when the reader stopped
};

// A small JSON reader that knows where it is, so every fault can name its
// line and column (column = bytes read on that line).
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  [[noreturn]] void fail_here(std::string what) const { throw Fault{std::move(what), i_}; }
  // A fault at the byte just looked at (counted as read).
  [[noreturn]] void fail_peek(std::string what) const {
    // At the end of the text there is no byte to count, so the position stays at the text's length
    // instead of running past it.
    throw Fault{std::move(what), i_ < s_.size() ? i_ + 1 : i_};
  }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool at_end() const { return i_ >= s_.size(); }
  // No bounds check: callers test at_end first.
  char peek() const { return s_[i_]; }
  void bump() { ++i_; }
  size_t pos() const { return i_; }

  // Returns the decoded text with the cursor just past the closing quote. Bytes from 0x20 up,
  // other than quote and backslash, are copied as they are; UTF-8 is not checked here, so the
  // callers of read_manifest do that beforehand.
  std::string read_string() {
    // At the opening quote.
    ++i_;
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail_here("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) fail_here("EOF while parsing a string");
      char e = s_[i_];
      switch (e) {
        case '"': out += '"'; ++i_; break;
        case '\\': out += '\\'; ++i_; break;
        case '/': out += '/'; ++i_; break;
        case 'b': out += '\b'; ++i_; break;
        case 'f': out += '\f'; ++i_; break;
        case 'n': out += '\n'; ++i_; break;
        case 'r': out += '\r'; ++i_; break;
        case 't': out += '\t'; ++i_; break;
        case 'u': {
          ++i_;
          uint32_t cp = read_hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              if (i_ >= s_.size()) fail_here("EOF while parsing a string");
              fail_peek("unexpected end of hex escape");
            }
            i_ += 2;
            uint32_t lo = read_hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail_here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail_here("lone leading surrogate in hex escape");
          }
          append_utf8(out, cp);
          break;
        }
        default:
          fail_peek("invalid escape");
      }
    }
  }

  // depth is the number of containers already open around this value; objects and arrays add one
  // before they check the limit. The cursor ends right after the value, so what follows is the
  // caller's to judge.
  Json read_value(int depth) {
    skip_ws();
    if (at_end()) fail_here("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case '"':
        return Json(read_string());
      case '{':
        return read_object(depth + 1);
      case '[':
        return read_array(depth + 1);
      case 't':
        read_ident("true");
        return Json(true);
      case 'f':
        read_ident("false");
        return Json(false);
      case 'n':
        read_ident("null");
        return Json(nullptr);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return read_number();
        fail_peek("expected value");
    }
  }

  void check_depth(int depth) const {
    if (depth > kMaxDepth) fail_peek("recursion limit exceeded");
  }

 private:
  // Takes exactly four hex digits of either case: "00e9" gives 0xE9. The cursor moves digit by
  // digit, so a fault points at the first bad one.
  uint32_t read_hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) fail_here("EOF while parsing a string");
      char h = s_[i_];
      int d = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
      if (d < 0) fail_peek("invalid escape");
      v = v * 16 + static_cast<uint32_t>(d);
      ++i_;
    }
    return v;
  }

  static void append_utf8(std::string& out, uint32_t cp) { platform::append_utf8(out, cp); }

  // Compares byte by byte so that the fault lands on the first wrong letter: "trux" stops at its
  // fourth byte. Letters after a complete word are not looked at here; in "truex" the caller trips
  // over the x.
  void read_ident(std::string_view word) {
    for (char w : word) {
      if (i_ >= s_.size()) fail_here("EOF while parsing a value");
      if (s_[i_] != w) fail_peek("expected ident");
      ++i_;
    }
  }

  Json read_number() {
    size_t start = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (!digit()) {
      if (i_ >= s_.size()) fail_here("EOF while parsing a value");
      fail_peek("invalid number");
    }
    // A zero may not be followed by another digit: "0" and "0.5" pass, "01" is a fault at the 1.
    if (s_[i_] == '0') {
      ++i_;
      if (digit()) fail_peek("invalid number");
    } else {
      while (digit()) ++i_;
    }
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (!digit()) {
        if (i_ >= s_.size()) fail_here("EOF while parsing a value");
        fail_peek("invalid number");
      }
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit()) {
        if (i_ >= s_.size()) fail_here("EOF while parsing a value");
        fail_peek("invalid number");
      }
      while (digit()) ++i_;
    }
    // The view is not null-terminated at the number's end, and the strto functions need a
    // terminated string.
    std::string text(s_.substr(start, i_ - start));
    // Whole numbers stay exact where they fit: negative ones as int64, the others as uint64. One
    // that does not fit, such as 18446744073709551616, sets errno and falls through to a double,
    // which may lose digits.
    if (!is_float) {
      errno = 0;
      if (negative) {
        long long v = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == 0) return Json(static_cast<int64_t>(v));
      } else {
        unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        if (errno == 0) return Json(static_cast<uint64_t>(v));
      }
    }
    double d = std::strtod(text.c_str(), nullptr);
    // Overflow such as 1e400 is refused; a number too small for a double is not a fault.
    if (std::isinf(d)) fail_here("number out of range");
    return Json(d);
  }

  Json read_object(int depth) {
    check_depth(depth);
    ++i_;  // '{'
    std::map<std::string, Json> members;  // byte order; a repeated key keeps the later value
    skip_ws();
    if (at_end()) fail_here("EOF while parsing an object");
    if (peek() == '}') {
      ++i_;
      return Json::object();
    }
    for (;;) {
      skip_ws();
      if (at_end()) fail_here("EOF while parsing an object");
      // The empty object has already returned, so a closing brace here can only follow a comma.
      if (peek() != '"') fail_peek(peek() == '}' ? "trailing comma" : "key must be a string");
      std::string key = read_string();
      skip_ws();
      if (at_end()) fail_here("EOF while parsing an object");
      if (peek() != ':') fail_peek("expected `:`");
      ++i_;
      members[std::move(key)] = read_value(depth);
      skip_ws();
      if (at_end()) fail_here("EOF while parsing an object");
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == '}') {
        ++i_;
        break;
      }
      fail_peek("expected `,` or `}`");
    }
    Json out = Json::object();
    for (auto& [k, v] : members) out[k] = std::move(v);
    return out;
  }

  Json read_array(int depth) {
    // Checked before the bracket is consumed, so the fault position counts the bracket that went
    // too deep.
    check_depth(depth);
    ++i_;  // '['
    Json out = Json::array();
    skip_ws();
    if (at_end()) fail_here("EOF while parsing a list");
    if (peek() == ']') {
      ++i_;
      return out;
    }
    for (;;) {
      skip_ws();
      // Reached with a closing bracket only after a comma. At the end of the text the check is
      // skipped and read_value reports the fault.
      if (!at_end() && peek() == ']') fail_peek("trailing comma");
      out.push_back(read_value(depth));
      skip_ws();
      if (at_end()) fail_here("EOF while parsing a list");
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == ']') {
        ++i_;
        return out;
      }
      fail_peek("expected `,` or `]`");
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

std::string with_position(std::string_view text, const Fault& f) {
  size_t line = 1, column = 0;
  for (size_t k = 0; k < f.pos && k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return f.what + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The order carries meaning: the index selects the case in take_field, is the position in the
// array form, and the first four are the mandatory fields. A change here must be matched in all
// three places.
constexpr std::array<std::string_view, 8> kFields = {"name",        "description", "parameters", "script",
                                                     "interpreter", "timeout_ms",  "created_at", "created_by"};

// Checks one field's value and stores it; returns the mismatch or nothing.
std::optional<std::string> take_field(size_t index, const Json& v, CustomToolManifest& m) {
  auto opt_text = [&](std::optional<std::string>& dst) -> std::optional<std::string> {
    // Null leaves the optional unset, just as a missing key does in the object form.
    if (v.is_null()) return std::nullopt;
    if (auto e = expect_string(v)) return e;
    dst = v.get<std::string>();
    return std::nullopt;
  };
  switch (index) {
    case 0:
    case 1:
    case 3: {
      if (auto e = expect_string(v)) return e;
      (index == 0 ? m.name : index == 1 ? m.description : m.script) = v.get<std::string>();
      return std::nullopt;
    }
    case 2:
      // Any JSON value is accepted here, null included.
      m.parameters = v;
      return std::nullopt;
    case 4:
      return opt_text(m.interpreter);
    case 5:
      if (v.is_null()) return std::nullopt;
      if (auto e = expect_u64(v)) return e;
      m.timeout_ms = v.get<uint64_t>();
      return std::nullopt;
    case 6:
      return opt_text(m.created_at);
    default:
      return opt_text(m.created_by);
  }
}

CustomToolManifest read_object_form(Reader& r) {
  CustomToolManifest m;
  std::array<bool, 8> seen{};
  r.bump();  // '{'
  r.skip_ws();
  if (r.at_end()) r.fail_here("EOF while parsing an object");
  bool first = true;
  for (;;) {
    r.skip_ws();
    if (r.at_end()) r.fail_here("EOF while parsing an object");
    if (first && r.peek() == '}') {
      r.bump();
      break;
    }
    if (r.peek() != '"') r.fail_peek(r.peek() == '}' ? "trailing comma" : "key must be a string");
    first = false;
    std::string key = r.read_string();
    auto it = std::find(kFields.begin(), kFields.end(), key);
    size_t index = static_cast<size_t>(it - kFields.begin());
    // Checked before the value is read, so the fault points at the second key. Unknown keys are
    // not tracked and may repeat.
    if (it != kFields.end() && seen[index]) r.fail_here("duplicate field `" + key + "`");
    r.skip_ws();
    if (r.at_end()) r.fail_here("EOF while parsing an object");
    if (r.peek() != ':') r.fail_peek("expected `:`");
    r.bump();
    // The value of an unknown key is parsed too, so it must be valid JSON, and is then dropped.
    Json value = r.read_value(1);
    if (it != kFields.end()) {
      if (auto e = take_field(index, value, m)) r.fail_here(*e);
      seen[index] = true;
    }
    r.skip_ws();
    if (r.at_end()) r.fail_here("EOF while parsing an object");
    if (r.peek() == ',') {
      r.bump();
      continue;
    }
    if (r.peek() == '}') {
      r.bump();
      break;
    }
    r.fail_peek("expected `,` or `}`");
  }
  // Runs after the closing brace and names the first gap in field order: an empty object reports
  // `name`. The other four fields may be absent.
  for (size_t k = 0; k < 4; ++k)
    if (!seen[k]) r.fail_here("missing field `" + std::string(kFields[k]) + "`");
  m.parameters = sorted_keys(m.parameters);
  return m;
}

// The record may also be written as an array of its eight values in order.
CustomToolManifest read_array_form(Reader& r) {
  CustomToolManifest m;
  r.bump();  // '['
  size_t count = 0;
  for (;;) {
    r.skip_ws();
    if (r.at_end()) r.fail_here("EOF while parsing a list");
    if (r.peek() == ']') {
      // Unlike in the object form, no place may be left out: an unset optional has to be written
      // as null. The bracket is consumed first so that it counts in the position; "[]" faults at
      // column 2 with length 0.
      if (count < 8) {
        r.bump();
        r.fail_here("invalid length " + std::to_string(count) + ", expected " + std::string(kStruct) +
                    " with 8 elements");
      }
      r.bump();
      break;
    }
    if (count == 8) r.fail_peek("trailing characters");
    Json value = r.read_value(1);
    if (auto e = take_field(count, value, m)) r.fail_here(*e);
    ++count;
    r.skip_ws();
    if (r.at_end()) r.fail_here("EOF while parsing a list");
    if (r.peek() == ',') {
      r.bump();
      continue;
    }
    if (r.peek() != ']') r.fail_peek("expected `,` or `]`");
  }
  m.parameters = sorted_keys(m.parameters);
  return m;
}

}  // namespace

// Yields either the manifest or a finished message, so callers have to test which alternative they
// hold. Text after the record, other than white space, is a fault.
std::variant<CustomToolManifest, std::string> read_manifest(std::string_view text) {
  Reader r(text);
  try {
    r.skip_ws();
    if (r.at_end()) r.fail_here("EOF while parsing a value");
    CustomToolManifest m;
    if (r.peek() == '{') {
      m = read_object_form(r);
    } else if (r.peek() == '[') {
      m = read_array_form(r);
    } else {
      // A scalar is parsed in full first, so broken syntax is reported ahead of the wrong type.
      // fail_here throws, so nothing falls through to the return below.
      Json v = r.read_value(0);
      r.fail_here(invalid_type(v, kStruct));
    }
    r.skip_ws();
    if (!r.at_end()) r.fail_peek("trailing characters");
    return m;
  } catch (const Fault& f) {
    return with_position(text, f);
  }
}

// Sorts at every level: objects inside arrays are sorted too, while array elements keep their
// places. {"b":1,"a":[2,1]} becomes {"a":[2,1],"b":1}.
Json sorted_keys(const Json& v) {
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& el : v) out.push_back(sorted_keys(el));
    return out;
  }
  if (!v.is_object()) return v;
  // Holds pointers into v to avoid copying the subtrees before sorting; v must stay unchanged
  // until the loop below is done.
  std::vector<std::pair<std::string, const Json*>> items;
  for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(it.key(), &it.value());
  // std::string compares as unsigned bytes: the UTF-8 byte order.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (const auto& [k, val] : items) out[k] = sorted_keys(*val);
  return out;
}

Json manifest_json(const CustomToolManifest& m) {
  Json j = Json::object();
  j["name"] = m.name;
  j["description"] = m.description;
  j["parameters"] = sorted_keys(m.parameters);
  j["script"] = m.script;
  // Unset optionals are written as null instead of being left out, so all eight keys are present;
  // take_field reads null back as unset.
  j["interpreter"] = m.interpreter ? Json(*m.interpreter) : Json();
  j["timeout_ms"] = m.timeout_ms ? Json(*m.timeout_ms) : Json();
  j["created_at"] = m.created_at ? Json(*m.created_at) : Json();
  j["created_by"] = m.created_by ? Json(*m.created_by) : Json();
  return j;
}

std::string manifest_file_text(const CustomToolManifest& m) { return dump_pretty(manifest_json(m)); }

// Expects nanos below 1000000000; a larger value would not fit the nine-digit fraction.
std::string rfc3339_utc(int64_t seconds, uint32_t nanos) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string s = buf;
  // The fraction takes the shortest of three widths that loses nothing: 500000000 gives ".500",
  // 1500000 gives ".001500", 1500 gives ".000001500", and zero gives no fraction at all.
  if (nanos != 0) {
    char frac[16];
    if (nanos % 1000000 == 0)
      std::snprintf(frac, sizeof frac, ".%03u", nanos / 1000000);
    else if (nanos % 1000 == 0)
      std::snprintf(frac, sizeof frac, ".%06u", nanos / 1000);
    else
      std::snprintf(frac, sizeof frac, ".%09u", nanos);
    s += frac;
  }
  return s + "+00:00";
}

std::string rfc3339_utc_now() {
  struct timespec ts{};
  // The wall clock, not a monotonic one, because the result is a calendar date; it can jump when
  // the system time is set.
  clock_gettime(CLOCK_REALTIME, &ts);
  return rfc3339_utc(static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec));
}

}  // namespace morvik::customtools
