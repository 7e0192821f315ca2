/*
 * Decodes an event name as UTF-8 and refuses it at the first character outside the permitted set.
 */
#include "lib/events.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace morvik {

bool is_valid_event_name(std::string_view name) {
  int32_t i = 0;
  const auto len = static_cast<int32_t>(name.size());
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // Malformed UTF-8 yields a negative value.
    if (c < 0) return false;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (!u_isalnum(c)) return false;
  }
  return true;
}

}  // namespace morvik
