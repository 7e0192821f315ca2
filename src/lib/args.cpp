/*
 * Checks the arguments of a command against its declared keys and hands them out by type.
 * read_args goes through the keys in order, stops at the first error and otherwise stores one slot
 * per key in Args; the getters then convert without checking ranges again, so they rely on it
 * having run with the matching kinds. Checks return an error text on failure and nullopt on
 * success. Text values are referred to rather than copied, so the payload must outlive the Args.
 */
#include "lib/args.hpp"

#include <charconv>
#include <stdexcept>

namespace morvik {

namespace {

// Shortest round-trip digits written without an exponent, with ".0" when the
// number is whole: 1.5 -> "1.5", 2^64 -> "18446744073709552000.0".
std::string format_float(double d) {
  // The shortest scientific form of a double takes at most 24 characters, so 64 is ample.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  if (sci.find_first_of("in") != std::string::npos) return sci;  // inf, nan
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  auto e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  std::string out;
  // The digits are kept without their point, and this says where it goes back: 1.25e+01 gives
  // digits "125" and point 2, so "12.5".
  int point = exp + 1;  // digits before the decimal point
  // 2.5e-02 has point -1, so one zero goes between "0." and "25", giving "0.025".
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // 2^64 has 17 digits and point 20, so three zeros are added before ".0". Zero itself comes out
    // as "0.0".
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return negative ? "-" + out : out;
}

bool is_integer(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

std::string prefix(std::string_view key, std::string_view command) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  return s;
}

std::optional<std::string> expect_uint_max(const Json& v, uint64_t max, std::string_view name) {
  // Unsigned comes first because is_number_integer() is true for unsigned numbers as well, and
  // reading a large one as int64_t would make it negative.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > max) return invalid_value(v, name);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    // The sign is tested before the cast: -1 would turn into 2^64 - 1 and pass as a u64.
    if (v.get<int64_t>() < 0 || static_cast<uint64_t>(v.get<int64_t>()) > max) return invalid_value(v, name);
    return std::nullopt;
  }
  // Floating-point numbers end here even when whole, so 3.0 is an invalid type.
  return invalid_type(v, name);
}

// `out` is to be used only when nullopt is returned; a record list that fails midway leaves the
// records read so far in it.
std::optional<std::string> check_value(const KeySpec& spec, const Json& v, Json& out) {
  switch (spec.kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      if (auto e = expect_string(v)) return e;
      out = v;
      return std::nullopt;
    case ArgKind::OptU64:
      if (auto e = expect_u64(v)) return e;
      out = v;
      return std::nullopt;
    case ArgKind::OptU32:
      if (auto e = expect_u32(v)) return e;
      out = v;
      return std::nullopt;
    case ArgKind::U16:
    case ArgKind::OptU16:
      if (auto e = expect_u16(v)) return e;
      out = v;
      return std::nullopt;
    case ArgKind::TextList:
      if (auto e = expect_string_list(v)) return e;
      out = v;
      return std::nullopt;
    case ArgKind::OptU16List:
      // The message for a bad element describes that element but not its position.
      if (!v.is_array()) return invalid_type(v, "a sequence");
      for (const auto& el : v)
        if (auto e = expect_u16(el)) return e;
      out = v;
      return std::nullopt;
    case ArgKind::OptTextMap:
      if (!v.is_object()) return invalid_type(v, "a map");
      for (const auto& [k, el] : v.items())
        if (auto e = expect_string(el)) return e;
      out = v;
      return std::nullopt;
    case ArgKind::AnyJson:
      out = v;
      return std::nullopt;
    case ArgKind::Record:
      // The key's own reader both checks the record and builds the value to be stored.
      return spec.record(v, out);
    case ArgKind::RecordList: {
      // A long list travels as its JSON text, which the page writes once.
      if (v.is_string()) {
        Json list = parse_json(v.get_ref<const std::string&>());
        if (!list.is_array()) return std::string("invalid value: a text that is no JSON list, expected a sequence");
        // The parsed value is known to be an array here, so this goes just one level deep; a text
        // holding another text was refused above.
        return check_value(spec, list, out);
      }
      if (!v.is_array()) return invalid_type(v, "a sequence");
      out = Json::array();
      for (const auto& el : v) {
        Json rec;
        if (auto e = spec.record(el, rec)) return e;
        out.push_back(std::move(rec));
      }
      return std::nullopt;
    }
  }
  // Reached only for a kind that has no case above.
  return std::string("unsupported argument kind");
}

// For these kinds a missing key and a null both mean absent. AnyJson is not among them: its key
// must be there, though its value may be null.
bool is_optional(ArgKind k) {
  return k == ArgKind::OptText || k == ArgKind::OptU64 || k == ArgKind::OptU32 || k == ArgKind::OptU16 ||
         k == ArgKind::OptU16List || k == ArgKind::OptTextMap;
}

}  // namespace

// The wording is part of the error texts that web_search_test.cpp compares, such as "integer
// `-1`". Strings are shown in JSON form, with quotes and escapes.
std::string describe_found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(v.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + dump_compact(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

// For a value of the wrong kind, such as 2.5 where a u32 is expected.
std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

// For a value of the right kind that does not fit, such as 70000 for a u16.
std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_found(found) + ", expected " + std::string(expected);
}

std::optional<std::string> expect_string(const Json& v) {
  if (v.is_string()) return std::nullopt;
  return invalid_type(v, "a string");
}
std::optional<std::string> expect_bool(const Json& v) {
  if (v.is_boolean()) return std::nullopt;
  return invalid_type(v, "a boolean");
}
// With this maximum only a negative number can fail the range test.
std::optional<std::string> expect_u64(const Json& v) { return expect_uint_max(v, UINT64_MAX, "u64"); }
std::optional<std::string> expect_u32(const Json& v) { return expect_uint_max(v, UINT32_MAX, "u32"); }
std::optional<std::string> expect_u16(const Json& v) { return expect_uint_max(v, 65535, "u16"); }
std::optional<std::string> expect_i64(const Json& v) {
  if (v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return invalid_value(v, "i64");
    return std::nullopt;
  }
  return invalid_type(v, "i64");
}
// Whole numbers pass too, so 2 need not be written as 2.0.
std::optional<std::string> expect_f64(const Json& v) {
  if (v.is_number()) return std::nullopt;
  return invalid_type(v, "f64");
}
std::optional<std::string> expect_string_list(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const auto& el : v)
    if (auto e = expect_string(el)) return e;
  return std::nullopt;
}

// Appends without looking for the key. slot() returns the first match, so a second value under the
// same key would not be seen.
void Args::set(std::string_view key, Json value, bool present) {
  slots_.push_back(Slot{std::string(key), std::move(value), present});
}

// Keeps only the address, so `value` must stay alive and in place as long as this Args is read.
void Args::refer(std::string_view key, const Json& value) {
  slots_.push_back(Slot{std::string(key), nullptr, true, &value});
}

// A key set as absent still has a slot, so the throw means that the command asks for a key it
// never declared: a programming mistake, not bad input.
const Args::Slot& Args::slot(std::string_view key) const {
  for (const auto& s : slots_)
    if (s.key == key) return s;
  throw std::logic_error("argument key not declared: " + std::string(key));
}

// Returns a reference without copying. An absent optional key holds null, on which get_ref throws,
// so opt_text is the getter for those.
const std::string& Args::text(std::string_view key) const { return slot(key).value().get_ref<const std::string&>(); }

// An empty string is present and differs from nullopt.
std::optional<std::string> Args::opt_text(std::string_view key) const {
  const auto& s = slot(key);
  if (!s.present) return std::nullopt;
  return s.value().get<std::string>();
}

std::optional<uint64_t> Args::opt_u64(std::string_view key) const {
  const auto& s = slot(key);
  if (!s.present) return std::nullopt;
  return s.value().get<uint64_t>();
}

std::optional<uint32_t> Args::opt_u32(std::string_view key) const {
  const auto& s = slot(key);
  if (!s.present) return std::nullopt;
  // The conversion would cut a larger number without notice, turning 4294967296 into 0; expect_u32
  // has ruled that out beforehand.
  return s.value().get<uint32_t>();
}

uint16_t Args::u16(std::string_view key) const { return slot(key).value().get<uint16_t>(); }

std::optional<uint16_t> Args::opt_u16(std::string_view key) const {
  const auto& s = slot(key);
  if (!s.present) return std::nullopt;
  return s.value().get<uint16_t>();
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  return slot(key).value().get<std::vector<std::string>>();
}

std::optional<std::vector<uint16_t>> Args::opt_u16_list(std::string_view key) const {
  const auto& s = slot(key);
  if (!s.present) return std::nullopt;
  return s.value().get<std::vector<uint16_t>>();
}

// The pairs come in the iteration order of the JSON object.
std::optional<std::vector<std::pair<std::string, std::string>>> Args::opt_text_map(std::string_view key) const {
  const auto& s = slot(key);
  if (!s.present) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : s.value().items()) out.emplace_back(k, v.get<std::string>());
  return out;
}

const Json& Args::json(std::string_view key) const { return slot(key).value(); }

// False for an optional key that was missing or null, but true for an AnyJson key given as null.
bool Args::has(std::string_view key) const { return slot(key).present; }

// Keys in the payload that are not declared are ignored. On an error `out` already holds the keys
// before the bad one, so it must not be used.
std::optional<std::string> read_args(std::string_view command, const std::vector<KeySpec>& keys,
                                     const ArgPayload& payload, Args& out) {
  for (const auto& spec : keys) {
    // Tested inside the loop, so a command without keys accepts a bytes payload.
    if (payload.binary) {
      return prefix(spec.key, command) + "command " + std::string(command) + " expected a value for key " +
             std::string(spec.key) + " but the IPC call used a bytes payload";
    }
    // Stays null when the payload has no object, which is then treated like an object lacking the
    // key.
    const Json* found = nullptr;
    if (payload.object && payload.object->is_object()) {
      auto it = payload.object->find(std::string(spec.key));
      if (it != payload.object->end()) found = &*it;
    }
    if (!found) {
      if (is_optional(spec.kind)) {
        out.set(spec.key, nullptr, false);
        continue;
      }
      return prefix(spec.key, command) + "command " + std::string(command) + " missing required key " +
             std::string(spec.key);
    }
    // A null for any other required kind falls through to the type checks and is reported as
    // "invalid type: null".
    if (found->is_null()) {
      if (is_optional(spec.kind)) {
        out.set(spec.key, nullptr, false);
        continue;
      }
      if (spec.kind == ArgKind::AnyJson) {
        out.set(spec.key, nullptr, true);
        continue;
      }
    }
    // Handled apart from check_value, which would copy the text; contents such as a whole
    // knowledge file can be long.
    if (spec.kind == ArgKind::Text) {
      if (auto err = expect_string(*found)) return prefix(spec.key, command) + *err;
      out.refer(spec.key, *found);
      continue;
    }
    Json value;
    if (auto err = check_value(spec, *found, value)) return prefix(spec.key, command) + *err;
    out.set(spec.key, std::move(value), true);
  }
  return std::nullopt;
}

}  // namespace morvik
