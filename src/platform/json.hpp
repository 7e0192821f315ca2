// JSON value type used by the whole back end. Objects keep the order in which
// their members were written, so records serialise in their declared order.
#pragma once
#include <nlohmann/json.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace morvik {

using Json = nlohmann::ordered_json;

// An empty object with room for `count` members. An object keeps its members
// in a vector, and a member (its key is const) is copied, not moved, when that
// vector grows: without the room, adding a member after a 64 MiB string
// copies the string.
Json object_with_room(size_t count);

// Compact JSON text. Strings that are not valid UTF-8 have the bad bytes
// replaced by U+FFFD instead of failing.
std::string dump_compact(const Json& value);
// The same text appended to `out` (answers built from many records).
void append_compact(std::string& out, const Json& value);

// Writes one JSON string into `out` from bytes that arrive in pieces (output
// while it is read): the same text dump_compact writes for the string
// utf8_lossy makes of all the bytes, without keeping the bytes.
class JsonStringWriter {
 public:
  explicit JsonStringWriter(std::string& out);  // writes the opening quote
  void feed(std::string_view bytes);
  // The bytes have ended: a sequence cut off at their end is one U+FFFD.
  // What is fed afterwards starts afresh.
  void end_bytes();
  void close();  // end_bytes() and the closing quote

 private:
  void write_piece(std::string_view piece);
  std::string& out_;
  std::string pending_;  // the start of a sequence cut off by a piece's end
};

// Pretty JSON text with a two-space indent, as the stored files use it.
std::string dump_pretty(const Json& value);

// Parses JSON text as Json::parse(text, nullptr, false) does: the same value,
// or a discarded value when the text is not JSON. Long strings (a file's
// content in a call's arguments) are copied whole instead of character by
// character.
Json parse_json(std::string_view text);

}  // namespace morvik
