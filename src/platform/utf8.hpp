// Lossy UTF-8 decoding: invalid bytes become U+FFFD. The streaming decoder
// keeps an incomplete sequence at the end of a chunk for the next one, so a
// character split across two reads is not damaged.
#pragma once
#include <string>
#include <string_view>

namespace morvik::platform {

std::string utf8_lossy(std::string_view bytes);
// The same in place: a valid text is left as it is (no copy).
void make_utf8_lossy(std::string& text);
bool is_valid_utf8(std::string_view bytes);

// Length of the valid sequence that starts at bytes[i]; 0 when it is
// invalid, -1 when the text ends before it is complete.
int utf8_sequence_length(std::string_view bytes, size_t i);

// Code points of a UTF-8 text (for character-wise matching); a byte that
// starts no valid sequence stands for itself.
std::u32string utf8_to_utf32(std::string_view text);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Checks a text that grows at its end (output while it is read) piece by
// piece, so that a long text is checked by the time it is complete.
class Utf8GrowingCheck {
 public:
  // Checks what was appended to `text` since the last call.
  void advance(std::string_view text);
  // True when all of `text` is valid; a sequence cut off at its end is not.
  bool valid(std::string_view text) const { return !bad_ && checked_ == text.size(); }

 private:
  size_t checked_ = 0;
  bool bad_ = false;
};

class Utf8StreamDecoder {
 public:
  std::string feed(std::string_view chunk);
  std::string finish();  // flushes a dangling partial sequence as U+FFFD

 private:
  std::string pending_;
};

}  // namespace morvik::platform
