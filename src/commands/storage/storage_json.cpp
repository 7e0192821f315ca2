// The reader's syntax error texts:
//   "EOF while parsing a list", "EOF while parsing an object",
//   "EOF while parsing a string", "EOF while parsing a value", "expected `:`",
//   "expected `,` or `]`", "expected `,` or `}`", "expected ident",
//   "expected value", "invalid escape", "invalid number", "number out of range",
//   "control character (\u0000-\u001F) found while parsing a string",
//   "key must be a string", "lone leading surrogate in hex escape",
//   "trailing comma", "trailing characters", "unexpected end of hex escape",
//   "recursion limit exceeded".
// A syntax error is placed at the byte it was found at (the "peek" position,
// one past the bytes read) or right after the bytes read, as each case says.
// A mismatch of a well-formed value is placed after the value when it was read
// whole (text, number, true/false/null) and before it for "[" and "{".
#include "commands/storage/storage_json.hpp"
#include "platform/utf8.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "lib/args.hpp"

namespace morvik::storage {

namespace {

// ASCII digits only, whatever the locale; unlike isdigit it is also defined for a negative char.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, uint32_t cp) { platform::append_utf8(out, cp); }

// The -1 lets hex4 note a bad digit and still step over all four bytes before it reports.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal text to double, independent of the process locale.
double parse_double(std::string_view text) {
  // Made on the first call and kept for the process. Under a locale with a decimal comma, plain
  // strtod would stop at the dot and read "1.5" as 1.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // strtod_l needs a terminating zero, which a view into the middle of the text does not have.
  std::string buf(text);
  return strtod_l(buf.c_str(), nullptr, c_locale);
}

constexpr const char* kControl = "control character (\\u0000-\\u001F) found while parsing a string";

std::string mismatch_type(const Json& found, std::string_view expected) { return invalid_type(found, expected); }

}  // namespace

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
std::string invalid_length(size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

// Rebuilds the value from the inside out. The std::map does the sorting, comparing std::string
// keys as unsigned bytes, so "B" comes before "a" and ASCII before any multi-byte character. It
// holds pointers into `value`, which therefore must not change during the call. Arrays keep their
// element order; only the objects inside them are sorted.
Json sorted_keys(const Json& value) {
  if (value.is_object()) {
    std::map<std::string, const Json*> members;
    for (auto it = value.cbegin(); it != value.cend(); ++it) members[it.key()] = &it.value();
    Json out = Json::object();
    for (const auto& [k, v] : members) out[k] = sorted_keys(*v);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& el : value) out.push_back(sorted_keys(el));
    return out;
  }
  return value;
}

// ---------------------------------------------------------------- text source

void TextReader::error_at(size_t index, std::string_view code) {
  size_t line_start = 0;
  size_t line = 1;
  for (size_t k = 0; k < index && k < s_.size(); ++k) {
    if (s_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  throw ReadError(std::string(code) + " at line " + std::to_string(line) + " column " +
                  std::to_string(index - line_start));
}

// Counts the byte at i_ as read although it was not consumed. At the end of the text there is no
// such byte, so the index is held to the size.
void TextReader::peek_err(std::string_view code) { error_at(std::min(s_.size(), i_ + 1), code); }

void TextReader::fail(const std::string& message) { error_at(i_, message); }

// Steps over whitespace first, so the position is just before the colon. This works because
// next_key leaves the colon unread.
void TextReader::fail_key(const std::string& message) {
  ws();
  error_at(i_, message);
}

// Leaves i_ on the byte it returns. The unsigned conversion keeps bytes from 0x80 up positive, so
// they can't be mistaken for the -1 that marks the end.
int TextReader::ws() {
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++i_;
  }
  return -1;
}

// Consumes the colon that next_key left pending. Each typed read calls this first; without a
// pending colon it does nothing, so list elements, the root value and a read that follows
// take_null go through the same path.
void TextReader::before_value() {
  if (!pending_colon_) return;
  pending_colon_ = false;
  int c = ws();
  if (c == ':') {
    ++i_;
    return;
  }
  if (c < 0) peek_err("EOF while parsing an object");
  peek_err("expected `:`");
}

void TextReader::finish() {
  if (ws() >= 0) peek_err("trailing characters");
}

// Called while i_ is still on the bracket, so the limit error points at it. With depth_ starting
// at 128, 127 nested levels are accepted and the 128th fails. close_map and close_seq give the
// level back, so every enter needs its matching close.
void TextReader::enter() {
  if (--depth_ == 0) peek_err("recursion limit exceeded");
  frames_.push_back(Frame{});
}

// The caller has already consumed the first letter. Each byte is consumed before it is compared,
// so a wrong letter is included in the reported column: "nul1" fails at column 4.
void TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= s_.size()) err("EOF while parsing a value");
    if (s_[i_++] != expected) err("expected ident");
  }
}

// Reads four hex digits in either case, so "00e9" gives 0xE9. i_ never exceeds the size, which
// keeps the unsigned subtraction from wrapping.
uint16_t TextReader::hex4() {
  if (s_.size() - i_ < 4) {
    i_ = s_.size();
    err("EOF while parsing a string");
  }
  int v = 0;
  bool ok = true;
  // A bad digit doesn't stop the loop: the error is placed after all four bytes, and the zero used
  // in its place never leaves the function.
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(s_[i_ + k]);
    if (h < 0) ok = false;
    v = v * 16 + std::max(h, 0);
  }
  i_ += 4;
  if (!ok) err("invalid escape");
  return static_cast<uint16_t>(v);
}

// Entered with the backslash already consumed. Appends the decoded character to `out`, or stops
// the read.
void TextReader::parse_escape(std::string& out) {
  if (i_ >= s_.size()) err("EOF while parsing a string");
  char c = s_[i_++];
  switch (c) {
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case '/': out += '/'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': break;
    default: err("invalid escape");
  }
  uint32_t n = hex4();
  if (ignoring_) return;
  if (n >= 0xDC00 && n <= 0xDFFF) err("lone leading surrogate in hex escape");
  // Outside the high surrogate range the unit is a complete code point by itself.
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return;
  }
  if (i_ >= s_.size()) err("EOF while parsing a string");
  if (s_[i_++] != '\\') err("unexpected end of hex escape");
  if (i_ >= s_.size()) err("EOF while parsing a string");
  if (s_[i_++] != 'u') err("unexpected end of hex escape");
  uint32_t n2 = hex4();
  if (n2 < 0xDC00 || n2 > 0xDFFF) err("lone leading surrogate in hex escape");
  // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, or 0x200 gives 0xF600, plus
  // 0x10000 gives U+1F600.
  append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
}

std::string TextReader::parse_str() {
  std::string out;
  parse_str_into(out);
  return out;
}

// Starts after the opening quote and consumes the closing one. Plain stretches are copied in one
// piece up to the next quote, backslash or control byte. Bytes from 0x80 up are copied unchanged,
// with no UTF-8 check here.
void TextReader::parse_str_into(std::string& out) {
  out.clear();
  for (;;) {
    size_t run = i_;
    while (run < s_.size()) {
      unsigned char ch = static_cast<unsigned char>(s_[run]);
      if (ch == '"' || ch == '\\' || ch < 0x20) break;
      ++run;
    }
    out.append(s_.substr(i_, run - i_));
    i_ = run;
    if (i_ >= s_.size()) err("EOF while parsing a string");
    char ch = s_[i_];
    if (ch == '"') {
      ++i_;
      return;
    }
    if (ch == '\\') {
      ++i_;
      parse_escape(out);
      continue;
    }
    // The column includes the control byte in a value that is kept, but stops before it in an
    // ignored one.
    if (!ignoring_) ++i_;
    err(kControl);
  }
}

// Checks the JSON grammar by hand and only then converts, so forms strtod would take, such as
// "0x10" or ".5", don't get through as numbers. For a negative number the caller has consumed the
// minus, and `start` steps back to include it. Integers that fit stay exact: unsigned when
// positive, int64_t when negative. Everything else becomes a double.
Json TextReader::parse_number(bool positive) {
  size_t start = positive ? i_ : i_ - 1;
  if (i_ >= s_.size()) err("EOF while parsing a value");
  char c = s_[i_++];
  if (c == '0') {
    // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
    if (i_ < s_.size() && is_digit(s_[i_])) peek_err("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
  } else {
    err("invalid number");
  }
  bool is_float = false;
  if (i_ < s_.size() && s_[i_] == '.') {
    ++i_;
    is_float = true;
    if (!(i_ < s_.size() && is_digit(s_[i_]))) {
      if (i_ < s_.size()) peek_err("invalid number");
      peek_err("EOF while parsing a value");
    }
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    is_float = true;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (i_ >= s_.size()) err("EOF while parsing a value");
    if (!is_digit(s_[i_++])) err("invalid number");
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
  }
  std::string_view text = s_.substr(start, i_ - start);
  if (!is_float) {
    std::string_view digits = positive ? text : text.substr(1);
    uint64_t v = 0;
    bool overflow = false;
    for (char d : digits) {
      uint64_t digit = static_cast<uint64_t>(d - '0');
      // Tests before multiplying, since unsigned overflow would wrap silently. With v =
      // 1844674407370955161, a next digit of 5 still fits and gives UINT64_MAX; a 6 lowers the
      // bound to ...160 and counts as overflow.
      if (v > (UINT64_MAX - digit) / 10) {
        overflow = true;
        break;
      }
      v = v * 10 + digit;
    }
    if (!overflow) {
      if (positive) return Json(v);
      // An integer has no negative zero, so "-0" becomes a double to keep its sign. unsigned_int
      // therefore rejects it as a wrong type.
      if (v == 0) return Json(-0.0);
      // The magnitude may reach 2^63, one more than the largest int64_t, because the smallest
      // int64_t is -2^63. Subtracting from zero in unsigned arithmetic avoids negating a value
      // that has no positive counterpart.
      if (v <= (uint64_t{1} << 63)) return Json(static_cast<int64_t>(0 - v));
    }
  }
  // Also reached by integers too large for 64 bits, which lose precision here.
  double d = parse_double(text);
  // Only overflow to infinity, as with 1e400, is an error; a number too small for a double passes
  // with the value strtod_l gives. An ignored value may overflow.
  if ((d == HUGE_VAL || d == -HUGE_VAL) && !ignoring_) err("number out of range");
  return Json(d);
}

// Recursive reading of one value of any kind; enter bounds the recursion. It doesn't look for a
// pending colon, so callers that come from a key must run before_value first.
Json TextReader::parse_any() {
  int c = ws();
  if (c < 0) peek_err("EOF while parsing a value");
  switch (c) {
    case 'n': ++i_; parse_ident("ull"); return Json(nullptr);
    case 't': ++i_; parse_ident("rue"); return Json(true);
    case 'f': ++i_; parse_ident("alse"); return Json(false);
    case '-': ++i_; return parse_number(false);
    case '"': ++i_; return Json(parse_str());
    case '[': {
      enter();
      ++i_;
      Json arr = Json::array();
      while (has_next_element()) arr.push_back(parse_any());
      close_seq();
      return arr;
    }
    case '{': {
      enter();
      ++i_;
      Json obj = Json::object();
      while (has_next_key()) {
        ++i_;
        std::string key = parse_str();
        pending_colon_ = true;
        before_value();
        // Assignment makes a repeated key take the later value. content keeps both entries for
        // callers that must notice duplicates.
        obj[key] = parse_any();
      }
      close_map();
      return obj;
    }
    default:
      if (is_digit(static_cast<char>(c))) return parse_number(true);
      peek_err("expected value");
  }
}

// On true, i_ is at the next element with its comma consumed; on false it is still on the closing
// bracket, which close_seq takes. The frame's `first` flag tells whether a comma is due, so "[,1]"
// gets past this point and fails when the element is read.
bool TextReader::has_next_element() {
  int c = ws();
  if (c < 0) peek_err("EOF while parsing a list");
  if (c == ']') return false;
  Frame& f = frames_.back();
  if (f.first) {
    f.first = false;
    return true;
  }
  if (c != ',') peek_err("expected `,` or `]`");
  ++i_;
  int d = ws();
  if (d == ']') peek_err(ignoring_ ? "expected value" : "trailing comma");
  if (d < 0) peek_err("EOF while parsing a value");
  return true;
}

// On true, i_ is on the key's opening quote, which the caller must step over before reading the
// string. On false the closing brace is left for close_map.
bool TextReader::has_next_key() {
  int c = ws();
  if (c < 0) peek_err("EOF while parsing an object");
  if (c == '}') return false;
  Frame& f = frames_.back();
  if (f.first) {
    f.first = false;
    if (c != '"') peek_err("key must be a string");
    return true;
  }
  if (c != ',') peek_err("expected `,` or `}`");
  ++i_;
  int d = ws();
  if (d == '"') return true;
  if (d == '}') peek_err(ignoring_ ? "key must be a string" : "trailing comma");
  if (d < 0) peek_err(ignoring_ ? "EOF while parsing an object" : "EOF while parsing a value");
  peek_err("key must be a string");
}

// Needs i_ on a byte, so callers rule out the end of the text first. Scalars are parsed in full,
// so a malformed one reports its own syntax error instead of the mismatch. Brackets stay unread.
std::string TextReader::found_for_mismatch() {
  char c = s_[i_];
  switch (c) {
    case 'n': ++i_; parse_ident("ull"); return "null";
    case 't': ++i_; parse_ident("rue"); return "boolean `true`";
    case 'f': ++i_; parse_ident("alse"); return "boolean `false`";
    case '-': ++i_; return describe_found(parse_number(false));
    case '"': ++i_; return describe_found(Json(parse_str()));
    case '[': return "sequence";
    case '{': return "map";
    default:
      if (is_digit(c)) return describe_found(parse_number(true));
      peek_err("expected value");
  }
}

// For {"a": 12} where a string is wanted, 12 is consumed first and the error is at column 8; with
// [1] in its place it would be at column 6, before the bracket.
void TextReader::mismatch(std::string_view expected) {
  std::string found = found_for_mismatch();
  fail("invalid type: " + found + ", expected " + std::string(expected));
}

std::string TextReader::string() {
  before_value();
  int c = ws();
  if (c < 0) peek_err("EOF while parsing a value");
  if (c == '"') {
    ++i_;
    return parse_str();
  }
  mismatch("a string");
}

bool TextReader::boolean() {
  before_value();
  int c = ws();
  if (c < 0) peek_err("EOF while parsing a value");
  if (c == 't') {
    ++i_;
    parse_ident("rue");
    return true;
  }
  if (c == 'f') {
    ++i_;
    parse_ident("alse");
    return false;
  }
  mismatch("a boolean");
}

// Parses the whole number before judging it. With a maximum of 65535, 70000 and -5 are invalid
// values, while 1.5 is an invalid type. An integer beyond 64 bits has become a double and so also
// counts as a wrong type.
uint64_t TextReader::unsigned_int(uint64_t max, std::string_view name) {
  before_value();
  int c = ws();
  if (c < 0) peek_err("EOF while parsing a value");
  Json n;
  if (c == '-') {
    ++i_;
    n = parse_number(false);
  } else if (is_digit(static_cast<char>(c))) {
    n = parse_number(true);
  } else {
    mismatch(name);
  }
  if (n.is_number_unsigned()) {
    if (n.get<uint64_t>() > max) fail(invalid_value(n, name));
    return n.get<uint64_t>();
  }
  if (n.is_number_integer()) fail(invalid_value(n, name));
  fail(mismatch_type(n, name));
}

double TextReader::f64() {
  before_value();
  int c = ws();
  if (c < 0) peek_err("EOF while parsing a value");
  if (c == '-') {
    ++i_;
    return parse_number(false).get<double>();
  }
  if (is_digit(static_cast<char>(c))) return parse_number(true).get<double>();
  mismatch("f64");
}

// On false only the colon and whitespace have been consumed, so the caller can go on with a typed
// read of the same value. The end of the text also gives false and is reported by that read.
bool TextReader::take_null() {
  before_value();
  if (ws() != 'n') return false;
  ++i_;
  parse_ident("ull");
  return true;
}

Json TextReader::value() {
  before_value();
  return parse_any();
}

// The value is still parsed in full to find its end, so broken syntax under an unknown key stops
// the read too.
void TextReader::skip() {
  before_value();
  bool was = ignoring_;
  ignoring_ = true;
  parse_any();
  ignoring_ = was;
}

// Each successful open must be followed by the close of the same shape, which removes the frame
// and restores the depth. A bracket whose shape isn't allowed is reported as a mismatch and left
// unread.
Reader::Shape TextReader::open(std::string_view expected, bool allow_map, bool allow_seq) {
  before_value();
  int c = ws();
  if (c < 0) peek_err("EOF while parsing a value");
  if (c == '[' && allow_seq) {
    enter();
    ++i_;
    return Shape::Seq;
  }
  if (c == '{' && allow_map) {
    enter();
    ++i_;
    return Shape::Map;
  }
  mismatch(expected);
}

bool TextReader::next_key(std::string& key) {
  if (!has_next_key()) return false;
  ++i_;
  parse_str_into(key);  // the key's room is used again from key to key
  // The colon waits for before_value, so a caller can still reject the key with fail_key.
  pending_colon_ = true;
  return true;
}

bool TextReader::next_element() { return has_next_element(); }

// Consumes the brace and undoes enter. The error branches matter when the caller stops before
// next_key has returned false.
void TextReader::close_map() {
  int c = ws();
  if (c == '}') {
    ++i_;
  } else if (c == ',') {
    peek_err("trailing comma");
  } else if (c < 0) {
    peek_err("EOF while parsing an object");
  } else {
    peek_err("trailing characters");
  }
  frames_.pop_back();
  ++depth_;
}

// Also called by readers that take a fixed number of elements. After two reads of "[1,2,3]" it
// meets the comma and fails with "trailing characters"; "[1,2,]" gives "trailing comma".
void TextReader::close_seq() {
  int c = ws();
  if (c == ']') {
    ++i_;
  } else if (c == ',') {
    ++i_;
    peek_err(ws() == ']' ? "trailing comma" : "trailing characters");
  } else if (c < 0) {
    peek_err("EOF while parsing a list");
  } else {
    peek_err("trailing characters");
  }
  frames_.pop_back();
  ++depth_;
}

Content TextReader::content(std::string_view expected) {
  Content out;
  Shape shape = open(expected, true, true);
  if (shape == Shape::Map) {
    out.is_map = true;
    std::string key;
    while (next_key(key)) {
      // parse_any would stop at the colon, so it has to be consumed here.
      before_value();
      out.entries.emplace_back(key, parse_any());
    }
    close_map();
  } else {
    while (next_element()) out.elements.push_back(parse_any());
    close_seq();
  }
  return out;
}

// --------------------------------------------------------------- value source

void ValueReader::fail(const std::string& message) { throw ReadError(message); }

// Like the other reads here, this doesn't advance: next_ moves only in next_key and next_element.
// The pointer leads into the caller's tree, which must outlive the reader.
std::string ValueReader::string() {
  if (!next_->is_string()) fail(invalid_type(*next_, "a string"));
  return next_->get<std::string>();
}

bool ValueReader::boolean() {
  if (!next_->is_boolean()) fail(invalid_type(*next_, "a boolean"));
  return next_->get<bool>();
}

uint64_t ValueReader::unsigned_int(uint64_t max, std::string_view name) {
  const Json& v = *next_;
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > max) fail(invalid_value(v, name));
    return v.get<uint64_t>();
  }
  // A parsed value may hold a non-negative number as signed, so both storage forms are accepted.
  // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
  if (v.is_number_integer()) {
    if (v.get<int64_t>() < 0 || static_cast<uint64_t>(v.get<int64_t>()) > max) fail(invalid_value(v, name));
    return static_cast<uint64_t>(v.get<int64_t>());
  }
  fail(invalid_type(v, name));
}

double ValueReader::f64() {
  if (!next_->is_number()) fail(invalid_type(*next_, "f64"));
  return next_->get<double>();
}

bool ValueReader::take_null() { return next_->is_null(); }

Json ValueReader::value() { return *next_; }

// Nothing to consume: the next next_key or next_element moves on by itself.
void ValueReader::skip() {}

Reader::Shape ValueReader::open(std::string_view expected, bool allow_map, bool allow_seq) {
  const Json& v = *next_;
  if (v.is_object() && allow_map) {
    frames_.push_back(Frame{&v, 0, v.cbegin()});
    return Shape::Map;
  }
  if (v.is_array() && allow_seq) {
    frames_.push_back(Frame{&v, 0, v.cbegin()});
    return Shape::Seq;
  }
  fail(invalid_type(v, expected));
}

// The iterator moves on before the value is read, so this frame is already at its next member when
// a nested record returns to it.
bool ValueReader::next_key(std::string& key) {
  Frame& f = frames_.back();
  if (f.it == f.node->cend()) return false;
  key = f.it.key();
  next_ = &f.it.value();
  ++f.it;
  return true;
}

bool ValueReader::next_element() {
  Frame& f = frames_.back();
  if (f.index >= f.node->size()) return false;
  next_ = &(*f.node)[f.index++];
  return true;
}

void ValueReader::close_map() { frames_.pop_back(); }

void ValueReader::close_seq() {
  Frame& f = frames_.back();
  // The count is the full length of the array, not the number left over: reading two of three
  // elements reports "invalid length 3".
  if (f.index < f.node->size()) fail(invalid_length(f.node->size(), "fewer elements in array"));
  frames_.pop_back();
}

// Copies the members without opening a frame, so no close belongs to it. A parsed object has
// already merged its repeated keys, so unlike the text source it can't show duplicates.
Content ValueReader::content(std::string_view expected) {
  const Json& v = *next_;
  Content out;
  if (v.is_object()) {
    out.is_map = true;
    for (auto it = v.cbegin(); it != v.cend(); ++it) out.entries.emplace_back(it.key(), it.value());
    return out;
  }
  if (v.is_array()) {
    for (const auto& el : v) out.elements.push_back(el);
    return out;
  }
  fail(invalid_type(v, expected));
}

}  // namespace morvik::storage
