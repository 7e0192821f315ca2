/*
 * Validates, repairs and converts UTF-8 on top of one classifier, which tells a valid sequence
 * from an invalid one and from one that the text's end cuts off. A scanner uses it to skip over
 * valid text, and the decoder copies those runs and replaces what lies between them. The two
 * classes carry state from call to call: one an offset up to which the text is known to be valid,
 * the other the bytes of an unfinished character.
 */
#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace morvik::platform {

// Reads s[i] unchecked, so i must be below s.size().
int utf8_sequence_length(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  int len;
  // Bounds for the second byte only. The narrowed values reject overlong forms (after E0 and F0),
  // surrogates (after ED) and code points above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    // Checked byte by byte, so a wrong byte wins over a missing one: E2 41 at the end gives 0, E2
    // 82 gives -1.
    if (i + static_cast<size_t>(k) >= s.size()) return -1;
    auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return 0;
  }
  return len;
}

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";
constexpr auto sequence_length = utf8_sequence_length;

// Index of the first byte at or after `i` that starts no complete valid
// sequence, or s.size(). Runs of ASCII are checked 16 or 8 bytes at a time.
size_t valid_prefix_end(std::string_view s, size_t i) {
  const size_t n = s.size();
  const char* p = s.data();
  while (i < n) {
#ifdef __SSE2__
    while (i + 16 <= n && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) == 0) i += 16;
#endif
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      // A set high bit marks a non-ASCII byte somewhere in the word; i stays put and the steps
      // below find it.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(p[i]) < 0x80) {
      ++i;
      continue;
    }
    int len = sequence_length(s, i);
    if (len <= 0) return i;
    i += static_cast<size_t>(len);
  }
  return n;
}

// Decodes s; when `keep_tail`, an incomplete sequence at the end is returned
// in `tail` instead of being replaced. Valid runs are copied whole.
std::string decode(std::string_view s, bool keep_tail, std::string* tail) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t end = valid_prefix_end(s, i);
    out.append(s.data() + i, end - i);
    i = end;
    if (i >= s.size()) break;
    int n = sequence_length(s, i);
    if (n < 0 && keep_tail) {
      tail->assign(s.substr(i));
      return out;
    }
    out += kReplacement;
    // Skips one byte, not the whole broken sequence: E2 82 41 becomes two replacements and then
    // "A".
    ++i;
    // An incomplete sequence at the very end is one replacement.
    if (n < 0) break;
  }
  return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) { return decode(bytes, false, nullptr); }

void make_utf8_lossy(std::string& text) {
  if (valid_prefix_end(text, 0) == text.size()) return;
  // decode builds a new string before the assignment, so its view of `text` stays valid while it
  // reads.
  text = decode(text, false, nullptr);
}

bool is_valid_utf8(std::string_view s) { return valid_prefix_end(s, 0) == s.size(); }

std::u32string utf8_to_utf32(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    int n = sequence_length(s, i);
    auto c = static_cast<unsigned char>(s[i]);
    if (n <= 0) {
      out.push_back(c);
      ++i;
      continue;
    }
    // Takes the payload bits of the lead byte; each further byte adds six. For E2 82 AC: 0x02,
    // then 0x82, then 0x20AC.
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
    out.push_back(cp);
    i += static_cast<size_t>(n);
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// `text` must be the earlier text with more at its end, because bytes before checked_ are not read
// again. Once bad_ is set it stays set.
void Utf8GrowingCheck::advance(std::string_view text) {
  if (bad_ || checked_ >= text.size()) return;
  size_t end = valid_prefix_end(text, checked_);
  // A sequence that the text's end cuts off is checked again once more has come.
  if (end < text.size() && sequence_length(text, end) == 0) bad_ = true;
  // Stops before a cut-off sequence: "ab" E2 82 leaves 2, and once AC has come the next call moves
  // it to 5.
  checked_ = end;
}

std::string Utf8StreamDecoder::feed(std::string_view chunk) {
  if (pending_.empty()) return decode(chunk, true, &pending_);
  // Joins the kept bytes and the chunk in a local copy, since decode may write a new tail into
  // pending_.
  std::string data = pending_;
  data.append(chunk);
  pending_.clear();
  return decode(data, true, &pending_);
}

std::string Utf8StreamDecoder::finish() {
  // However many bytes are pending, they become one replacement, as in decode at the end of a
  // text.
  std::string out = pending_.empty() ? std::string() : std::string(kReplacement);
  pending_.clear();
  return out;
}

}  // namespace morvik::platform
