/*
 * Strips white space from both ends of a UTF-8 string and returns the middle as a new string. One
 * decoder serves both directions: the front scan steps over whole characters, while the back scan
 * first walks left to a lead byte.
 */
#include "commands/claude/text_trim.hpp"

#include <cstdint>

namespace morvik::claude {

namespace {

bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character starting at `i` of valid UTF-8; returns its length.
size_t decode_at(std::string_view s, size_t i, uint32_t& c) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A length that would run past the end falls back to one byte, so nothing outside the view is
  // read.
  if (i + len > s.size()) len = 1;
  // For 0xE3 0x80 0x80 the mask 0x7F >> 3 keeps 3, and the loop shifts it up to 0x3000.
  c = len == 1 ? b : b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    uint32_t c;
    size_t len = decode_at(text, begin, c);
    if (!is_white_space(c)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    uint32_t c;
    decode_at(text, start, c);
    if (!is_white_space(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace morvik::claude
