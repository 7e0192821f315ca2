// The one way a desktop command runs the automation helper and reads what it
// prints. The helper is a fixed Python program (helpers/automation_helper.py)
// that reaches the desktop through AT-SPI, xdotool and ImageMagick's import;
// the caller's values go to it as one JSON object on standard input.
//
// Settings:
//   automation_helper   path of the helper program
//                       (default: <exe dir>/../share/morvik-desktop/automation_helper.py,
//                        else the copy in the source tree this was built from)
//   automation_python   Python interpreter with the GObject bindings
//                       (default: /usr/bin/python3 when present, else python3)
//   xdotool, import     input/focus tool and X11 capture tool ("xdotool", "import")
//   automation_timeout_ms  how long one helper run may take before it is stopped
//                          (default 180000; the window listing of the launch wait uses at most 20000)
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace morvik::automation {

struct HelperOutput {
  std::string stdout_text;  // decoded, trimmed at both ends
  std::string stderr_text;  // decoded, as it is
  int32_t exit_code = 0;
  bool timed_out = false;  // set when run_helper failed because the helper did not end in time
};

// Runs the helper in `mode` with `values` on its standard input. A helper that
// has not ended after `limit` (at most the automation_timeout_ms setting) is stopped (with its children) and counts as a
// failure. Returns false with `error` = "PowerShell Fehler: {}" when it cannot
// be started or did not end in time.
bool run_helper(std::string_view mode, const Json& values, std::chrono::milliseconds limit, HelperOutput& out,
                std::string& error);

// Removes Unicode white space (line breaks included) from both ends.
std::string trim_unicode(std::string_view text);

std::string xdotool_program();
std::string import_program();

// A top-level window as the helper lists it.
struct WindowInfo {
  Json ref;          // what the helper needs to find it again (AT-SPI: app, index, name, pid)
  std::string name;  // its title
  uint64_t x_id = 0;  // X11 window id (X client listing only)
};

// Top-level windows of the accessibility tree, in the desktop's order.
bool list_accessible_windows(std::vector<WindowInfo>& out, std::string& error);
// Top-level X11 client windows, in the window manager's order.
bool list_x_windows(std::vector<WindowInfo>& out, std::string& error);

}  // namespace morvik::automation
