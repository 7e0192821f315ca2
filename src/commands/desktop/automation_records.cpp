/*
 * Checks the helper's JSON field by field before it becomes a C++ record, and builds JSON answers
 * in the other direction. read_element_list sends each array item through read_element, which
 * fills a record once all nine fields have passed; read_ps_result works alone and answers only
 * with a record or nothing. Syntax errors come back as return values, because parse exceptions are
 * either switched off or caught here. No state is kept between calls.
 */
#include "commands/desktop/automation_records.hpp"

#include <set>

#include "lib/args.hpp"

namespace morvik::automation {

namespace {

std::optional<std::string> expect_i32(const Json& v) {
  if (auto e = expect_i64(v)) return e;
  // The parser stores non-negative integers as unsigned and negative ones as signed, so both are
  // brought to int64_t before the range test: 2147483648 is refused, -5 passes.
  int64_t n = v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
  if (n < INT32_MIN || n > INT32_MAX) return invalid_value(v, "i32");
  return std::nullopt;
}

std::optional<std::string> read_element(const Json& v, WindowElement& e) {
  if (!v.is_object()) return invalid_type(v, "struct WindowElement");
  static const char* const kFields[] = {"element_type", "name", "automation_id", "x", "y",
                                        "width", "height", "is_enabled", "is_visible"};
  for (const char* f : kFields) {
    auto it = v.find(f);
    // Fields are tested in list order and the first problem is the one reported: with only
    // element_type and name present, the text names `automation_id`.
    if (it == v.end()) return std::string("missing field `") + f + "`";
    std::string_view name(f);
    std::optional<std::string> err;
    if (name == "element_type" || name == "name" || name == "automation_id")
      err = expect_string(*it);
    else if (name == "is_enabled" || name == "is_visible")
      err = expect_bool(*it);
    else
      err = expect_i32(*it);
    if (err) return err;
  }
  // Indexing a const Json needs the key to exist; the loop above has settled that. A failed check
  // returns before this point, so it leaves e untouched.
  e.element_type = v["element_type"].get<std::string>();
  e.name = v["name"].get<std::string>();
  e.automation_id = v["automation_id"].get<std::string>();
  e.x = static_cast<int32_t>(v["x"].get<int64_t>());
  e.y = static_cast<int32_t>(v["y"].get<int64_t>());
  e.width = static_cast<int32_t>(v["width"].get<int64_t>());
  e.height = static_cast<int32_t>(v["height"].get<int64_t>());
  e.is_enabled = v["is_enabled"].get<bool>();
  e.is_visible = v["is_visible"].get<bool>();
  return std::nullopt;
}

}  // namespace

std::optional<PsResult> read_ps_result(std::string_view text) {
  if (text.empty() || text.front() != '{') return std::nullopt;
  // Each of the three keys may appear once at the top level.
  std::multiset<std::string> top_keys;
  auto note_keys = [&](int depth, nlohmann::detail::parse_event_t event, Json& parsed) {
    // The parsed object holds a single value for a repeated key, so repeats have to be counted
    // while parsing. Depth 1 leaves out the keys of nested objects.
    if (event == nlohmann::detail::parse_event_t::key && depth == 1) top_keys.insert(parsed.get<std::string>());
    return true;
  };
  // With exceptions off, broken JSON or text after the closing brace yields a discarded value.
  Json v = Json::parse(text, note_keys, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  PsResult r;
  for (const char* key : {"success", "element_found", "message"}) {
    // A count of 0 means missing, 2 or more means repeated. Additional keys are ignored.
    if (top_keys.count(key) != 1) return std::nullopt;
  }
  if (!v["success"].is_boolean() || !v["element_found"].is_boolean() || !v["message"].is_string())
    return std::nullopt;
  r.success = v["success"].get<bool>();
  r.element_found = v["element_found"].get<bool>();
  r.message = v["message"].get<std::string>();
  return r;
}

Json to_json(const WindowElement& e) {
  Json j = Json::object();
  j["element_type"] = e.element_type;
  j["name"] = e.name;
  j["automation_id"] = e.automation_id;
  j["x"] = e.x;
  j["y"] = e.y;
  j["width"] = e.width;
  j["height"] = e.height;
  j["is_enabled"] = e.is_enabled;
  j["is_visible"] = e.is_visible;
  return j;
}

bool read_element_list(std::string_view text, std::vector<WindowElement>& out, std::string& error) {
  out.clear();
  if (text.empty() || text == "null" || text == "[]") return true;
  std::string raw;
  if (text.front() == '{')
    raw = "[" + std::string(text) + "]";
  else if (text.front() == '[')
    raw = std::string(text);
  else
    return true;
  Json list;
  std::string why;
  try {
    list = Json::parse(raw);
    if (!list.is_array()) {
      why = invalid_type(list, "a sequence");
    } else {
      for (const auto& item : list) {
        WindowElement e;
        if (auto err = read_element(item, e)) {
          why = *err;
          break;
        }
        out.push_back(std::move(e));
      }
    }
  } catch (const Json::exception& e) {
    why = e.what();
  }
  if (!why.empty()) {
    // Items read before the bad one are dropped, so a failure leaves no partial list. For a bare
    // object the raw text shows the added brackets.
    out.clear();
    error = "JSON-Parse Fehler: " + why + "\nRaw: " + raw;
    return false;
  }
  return true;
}

Json ui_interact_result(bool success, std::string_view action, bool element_found, std::string_view message) {
  Json j = Json::object();
  j["success"] = success;
  j["action"] = std::string(action);
  j["element_found"] = element_found;
  j["message"] = std::string(message);
  return j;
}

Json screenshot_result(std::string_view path, uint32_t width, uint32_t height,
                       const std::optional<std::string>& window_title) {
  Json j = Json::object();
  j["path"] = std::string(path);
  j["width"] = width;
  j["height"] = height;
  // An absent title is written as null, so the key is present either way.
  j["window_title"] = window_title ? Json(*window_title) : Json();
  return j;
}

Json to_json(const LaunchMonitorResult& r) {
  Json j = Json::object();
  j["pid"] = r.pid ? Json(*r.pid) : Json();
  j["ready"] = r.ready;
  j["startup_time_ms"] = r.startup_time_ms;
  j["window_title"] = r.window_title ? Json(*r.window_title) : Json();
  j["port_open"] = r.port_open;
  j["message"] = r.message;
  return j;
}

}  // namespace morvik::automation
