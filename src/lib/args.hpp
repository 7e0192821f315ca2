// Argument kinds of the command table and the reader that turns one call's
// argument object into checked values, with the fixed failure texts.
//
// Wording of the wrong-kind descriptions (frozen by args_test.cpp):
//   found:    null | boolean `true` | integer `5` | integer `-5` |
//             floating point `1.5` | string "abc" | sequence | map
//   expected: a string | u64 | u32 | u16 | a sequence | a map | struct <Name>
//   "invalid type: {found}, expected {expected}" for a kind mismatch,
//   "invalid value: {found}, expected {expected}" for an integer out of range.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"

namespace morvik {

enum class ArgKind {
  Text,            // required string
  OptText,         // optional string
  OptU64,          // optional whole number 0..2^64-1
  OptU32,          // optional whole number 0..2^32-1
  U16,             // required small number 0..65535
  OptU16,          // optional small number
  TextList,        // required array of strings
  OptU16List,      // optional array of small numbers
  OptTextMap,      // optional object of string values
  AnyJson,         // required, any value (null included)
  Record,          // required record (object of fields, or array of field values)
  RecordList,      // required array of records (message lists), or its JSON text
};

// Checks (and normalises) one record value. Returns the mismatch description
// ("invalid type: ..., expected struct X", "missing field `x`", ...) or
// nothing when the value is accepted; on success `out` holds the record as an
// object with its fields in declared order.
using RecordReader = std::optional<std::string> (*)(const Json& in, Json& out);

struct KeySpec {
  std::string_view key;
  ArgKind kind;
  RecordReader record = nullptr;  // for Record and RecordList
};

// The typed values of one call, read in the table's key order.
class Args {
 public:
  void set(std::string_view key, Json value, bool present);
  // A given value that is read where it lies, not copied (a text can be many
  // megabytes): `value` must outlive these Args, as the call's payload does.
  void refer(std::string_view key, const Json& value);

  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<uint64_t> opt_u64(std::string_view key) const;
  std::optional<uint32_t> opt_u32(std::string_view key) const;
  uint16_t u16(std::string_view key) const;
  std::optional<uint16_t> opt_u16(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::optional<std::vector<uint16_t>> opt_u16_list(std::string_view key) const;
  std::optional<std::vector<std::pair<std::string, std::string>>> opt_text_map(std::string_view key) const;
  const Json& json(std::string_view key) const;    // AnyJson, Record, RecordList
  bool has(std::string_view key) const;             // an optional key that was given

 private:
  struct Slot {
    std::string key;
    Json owned;
    bool present;
    const Json* referred = nullptr;
    const Json& value() const { return referred ? *referred : owned; }
  };
  const Slot& slot(std::string_view key) const;
  std::vector<Slot> slots_;
};

// The call's argument payload as the shell hands it over.
struct ArgPayload {
  const Json* object = nullptr;  // the argument object (may be any JSON value)
  bool binary = false;           // the page sent a bytes body instead
};

// Reads every key of `keys` in order. On the first failure returns its full
// text ("invalid args `key` for command `cmd`: ..."); otherwise fills `out`.
std::optional<std::string> read_args(std::string_view command, const std::vector<KeySpec>& keys,
                                     const ArgPayload& payload, Args& out);

// Description helpers, shared with the record readers.
std::string describe_found(const Json& v);
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);

// Field checks for record readers: each returns the mismatch text or nothing.
std::optional<std::string> expect_string(const Json& v);
std::optional<std::string> expect_bool(const Json& v);
std::optional<std::string> expect_u64(const Json& v);
std::optional<std::string> expect_i64(const Json& v);
std::optional<std::string> expect_u32(const Json& v);
std::optional<std::string> expect_u16(const Json& v);
std::optional<std::string> expect_f64(const Json& v);
std::optional<std::string> expect_string_list(const Json& v);

}  // namespace morvik
