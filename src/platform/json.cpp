#include "platform/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/utf8.hpp"

namespace morvik {

namespace {

// The compact writer below gives the same text as nlohmann's dump(-1) with
// the replace handler, but copies runs of plain text whole: answers carry
// whole command outputs and files, and the per-character serialiser was the
// largest cost of a call that returns them.

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

// True when one of the eight bytes is below 0x20, a quote, a backslash or
// not ASCII.
bool needs_care(uint64_t w) {
  auto has_zero = [](uint64_t x) { return ((x - kOnes) & ~x & kHigh) != 0; };
  bool control = ((w - kOnes * 0x20) & ~w & kHigh) != 0;
  return (w & kHigh) || control || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\'));
}

#ifdef __SSE2__
// The same for sixteen bytes.
bool needs_care(const char* p) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, quote), _mm_or_si128(backslash, x))) != 0;
}
#endif

// The first index at or after i whose block of eight (or sixteen) bytes below
// `limit` holds a byte that needs care; bytes after it are left to the caller.
size_t skip_plain(const char* p, size_t i, size_t limit) {
#ifdef __SSE2__
  while (i + 16 <= limit && !needs_care(p + i)) i += 16;
#endif
  for (; i + 8 <= limit; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (needs_care(w)) break;
  }
  return i;
}

void write_escaped_byte(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, 6);
    }
  }
}

// Appends s as a JSON string: plain runs are copied whole, multi-byte
// characters checked as they come. A string that is not valid UTF-8 is
// left to the library, which replaces the bad bytes. A long plain run is
// copied in pieces of kCopyPiece bytes, while the piece just checked is
// still in the cache, so that the text is read from memory only once.
void write_string(std::string& out, const std::string& s) {
  constexpr size_t kCopyPiece = 64u << 10;
  const size_t mark = out.size();
  out += '"';
  const char* p = s.data();
  const size_t n = s.size();
  size_t run = 0, i = 0;
  while (i < n) {
    i = skip_plain(p, i, std::min(n, i + kCopyPiece));
    if (i - run >= kCopyPiece) {
      out.append(p + run, i - run);
      run = i;
      continue;
    }
    if (i >= n) break;
    auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      int len = platform::utf8_sequence_length(s, i);
      if (len <= 0) {
        out.resize(mark);
        out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
      }
      i += static_cast<size_t>(len);
      continue;
    }
    if (c < 0x20 || c == '"' || c == '\\') {
      out.append(p + run, i - run);
      write_escaped_byte(out, c);
      run = i + 1;
    }
    ++i;
  }
  out.append(p + run, n - run);
  out += '"';
}

constexpr const char* kReplacement = "\xEF\xBF\xBD";

template <typename N>
void write_integer(std::string& out, N v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_compact(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_string(out, it.key());
        out += ':';
        write_compact(out, it.value());
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write_compact(out, e);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::number_integer: write_integer(out, v.get<int64_t>()); return;
    case Json::value_t::number_unsigned: write_integer(out, v.get<uint64_t>()); return;
    default: out += v.dump(-1, ' ', false, Json::error_handler_t::replace); return;  // floats, binary, discarded
  }
}

// The library's pretty form with a two-space indent: each member and element
// on its own line, "key": value, empty containers as {} and [].
void write_pretty(std::string& out, const Json& v, size_t depth) {
  const bool object = v.is_object();
  if ((!object && !v.is_array()) || v.empty()) {
    write_compact(out, v);
    return;
  }
  out += object ? "{\n" : "[\n";
  const size_t inner = (depth + 1) * 2;
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ",\n";
    first = false;
    out.append(inner, ' ');
    if (object) {
      write_string(out, it.key());
      out += ": ";
    }
    write_pretty(out, it.value(), depth + 1);
  }
  out += '\n';
  out.append(depth * 2, ' ');
  out += object ? '}' : ']';
}

// Bytes of all strings and keys: the output is reserved once for them.
size_t text_size(const Json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().size() + 2;
  size_t n = 8;
  if (v.is_object())
    for (auto it = v.begin(); it != v.end(); ++it) n += it.key().size() + 3 + text_size(it.value());
  else if (v.is_array())
    for (const auto& e : v) n += 1 + text_size(e);
  return n;
}

}  // namespace

Json object_with_room(size_t count) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(count);
  return object;
}

std::string dump_compact(const Json& value) {
  std::string out;
  out.reserve(text_size(value) + 16);
  write_compact(out, value);
  return out;
}

JsonStringWriter::JsonStringWriter(std::string& out) : out_(out) { out_ += '"'; }

// Like write_string, with bad bytes replaced instead of handed to the
// library, and a sequence cut off by the piece's end kept for the next piece.
void JsonStringWriter::write_piece(std::string_view piece) {
  const char* p = piece.data();
  const size_t n = piece.size();
  size_t run = 0, i = 0;
  while (i < n) {
    i = skip_plain(p, i, n);
    if (i >= n) break;
    auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      int len = platform::utf8_sequence_length(piece, i);
      if (len > 0) {
        i += static_cast<size_t>(len);
        continue;
      }
      out_.append(p + run, i - run);
      if (len < 0) {
        pending_.assign(piece.substr(i));
        return;
      }
      out_ += kReplacement;
      run = ++i;
      continue;
    }
    if (c < 0x20 || c == '"' || c == '\\') {
      out_.append(p + run, i - run);
      write_escaped_byte(out_, c);
      run = i + 1;
    }
    ++i;
  }
  out_.append(p + run, n - run);
}

void JsonStringWriter::feed(std::string_view bytes) {
  while (!pending_.empty() && !bytes.empty()) {
    // The cut sequence, completed from the new bytes as far as they reach.
    std::string probe = pending_;
    probe.append(bytes.substr(0, 4 - pending_.size()));
    int len = platform::utf8_sequence_length(probe, 0);
    if (len < 0) {  // still cut off: the new bytes are all in the probe
      pending_ = std::move(probe);
      return;
    }
    if (len > 0) {
      out_.append(probe, 0, static_cast<size_t>(len));
      bytes.remove_prefix(static_cast<size_t>(len) - pending_.size());
      pending_.clear();
      break;
    }
    // Its first byte is bad: one replacement, and the rest is read again.
    out_ += kReplacement;
    std::string rest = pending_.substr(1);
    pending_.clear();
    write_piece(rest);
  }
  write_piece(bytes);
}

void JsonStringWriter::end_bytes() {
  if (!pending_.empty()) out_ += kReplacement;
  pending_.clear();
}

void JsonStringWriter::close() {
  end_bytes();
  out_ += '"';
}

void append_compact(std::string& out, const Json& value) { write_compact(out, value); }

std::string dump_pretty(const Json& value) {
  std::string out;
  out.reserve(text_size(value) * 5 / 4 + 16);
  write_pretty(out, value, 0);
  return out;
}

}  // namespace morvik
