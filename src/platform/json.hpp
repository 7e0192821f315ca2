// JSON value type used by the whole back end. Objects keep the order in which
// their members were written, so records serialise in their declared order.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace morvik {

using Json = nlohmann::ordered_json;

// Compact JSON text. Strings that are not valid UTF-8 have the bad bytes
// replaced by U+FFFD instead of failing.
std::string dump_compact(const Json& value);
// The same text appended to `out` (answers built from many records).
void append_compact(std::string& out, const Json& value);

// Pretty JSON text with a two-space indent, as the stored files use it.
std::string dump_pretty(const Json& value);

// Parses JSON text as Json::parse(text, nullptr, false) does: the same value,
// or a discarded value when the text is not JSON. Long strings (a file's
// content in a call's arguments) are copied whole instead of character by
// character.
Json parse_json(std::string_view text);

}  // namespace morvik
