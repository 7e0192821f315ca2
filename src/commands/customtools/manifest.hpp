// CustomToolManifest, the record of one tool's tool.json: reading it with
// precise fault descriptions, and its two written forms.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/json.hpp"

namespace morvik::customtools {

struct CustomToolManifest {
  std::string name;
  std::string description;
  Json parameters;  // any JSON value, object keys kept in byte order
  std::string script;
  std::optional<std::string> interpreter;
  std::optional<uint64_t> timeout_ms;
  std::optional<std::string> created_at;
  std::optional<std::string> created_by;
};

// Reads the text of a tool.json. On a fault returns its description, which
// ends with " at line {l} column {c}" (where the reader stopped).
// The four first keys are required; the others may be missing or null;
// other keys are ignored; a repeated key is a fault.
std::variant<CustomToolManifest, std::string> read_manifest(std::string_view text);

// The record with all eight keys in declared order (null for absent values).
Json manifest_json(const CustomToolManifest& m);
// tool.json on disk: two-space indentation, no newline at the end.
std::string manifest_file_text(const CustomToolManifest& m);

// A copy of `v` whose objects (at every depth) have their keys in ascending
// byte order.
Json sorted_keys(const Json& v);

// The current time in UTC, RFC 3339 with "+00:00" and a fraction of 3, 6 or
// 9 digits (none on a whole second).
std::string rfc3339_utc_now();
std::string rfc3339_utc(int64_t seconds, uint32_t nanos);

}  // namespace morvik::customtools
