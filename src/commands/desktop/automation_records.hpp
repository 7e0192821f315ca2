// Records that cross the seam between the automation helper, the back end and
// the front end, with their readers and writers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace morvik::automation {

// What the interaction step prints: one JSON object, nothing around it.
struct PsResult {
  bool success = false;
  bool element_found = false;
  std::string message;
};
// Nothing when the text is not exactly one readable PsResult object.
std::optional<PsResult> read_ps_result(std::string_view trimmed_output);

struct WindowElement {
  std::string element_type, name, automation_id;
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool is_enabled = false, is_visible = false;
};
Json to_json(const WindowElement& e);

// Reads the element step's trimmed output: empty, "null" or "[]" is the empty
// list, a bare object a list of one, any other first character than "{" or
// "[" the empty list. Fails with "JSON-Parse Fehler: {}\nRaw: {}".
bool read_element_list(std::string_view trimmed_output, std::vector<WindowElement>& out, std::string& error);

Json ui_interact_result(bool success, std::string_view action, bool element_found, std::string_view message);
Json screenshot_result(std::string_view path, uint32_t width, uint32_t height,
                       const std::optional<std::string>& window_title);

struct LaunchMonitorResult {
  std::optional<uint32_t> pid;
  bool ready = false;
  uint64_t startup_time_ms = 0;
  std::optional<std::string> window_title;
  bool port_open = false;
  std::string message;
};
Json to_json(const LaunchMonitorResult& r);

}  // namespace morvik::automation
