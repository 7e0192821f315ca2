// take_desktop_screenshot: saves the primary screen, or one top-level window
// found by its exact title (without regard to case), as a PNG file whatever
// the file's extension.
#include <charconv>

#include "commands/desktop/automation_records.hpp"
#include "commands/desktop/automation_runner.hpp"
#include "commands/desktop/desktop_commands.hpp"
#include "commands/desktop/title_match.hpp"

namespace morvik {

namespace {

// The path without its last component; empty when it has no folder part.
std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Every white-space separated piece that reads as an unsigned 32-bit number
// (a leading "+" allowed), in order.
std::vector<uint32_t> numbers_in(const std::string& text) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view piece(text.data() + start, i - start);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) continue;
    uint32_t n = 0;
    auto res = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (res.ec == std::errc() && res.ptr == piece.data() + piece.size()) out.push_back(n);
  }
  return out;
}

Outcome take_desktop_screenshot(App&, const Args& args) {
  const std::string& path = args.text("outputPath");
  auto title = args.opt_text("windowTitle");
  std::string error;

  Json values{{"folder", folder_of(path)},
              {"file", path},
              {"window", nullptr},
              {"xdotool", automation::xdotool_program()},
              {"import", automation::import_program()}};
  if (title) {
    std::vector<automation::WindowInfo> windows;
    if (!automation::list_x_windows(windows, error)) return Outcome::failure(error);
    const automation::WindowInfo* found = nullptr;
    for (const auto& w : windows)
      if (automation::equals_ignore_case(w.name, *title)) {
        found = &w;
        break;
      }
    // Never a picture of the whole screen under the name of a window that
    // is not there.
    if (!found) return Outcome::failure("Screenshot fehlgeschlagen: Fenster nicht gefunden: " + *title);
    values["window"] = found->x_id;
  }

  automation::HelperOutput out;
  if (!automation::run_helper("screenshot", values, std::chrono::minutes(2), out, error)) return Outcome::failure(error);
  if (out.exit_code != 0) return Outcome::failure("Screenshot fehlgeschlagen: " + automation::trim_unicode(out.stderr_text));
  auto numbers = numbers_in(out.stdout_text);
  uint32_t width = numbers.size() > 0 ? numbers[0] : 1920;
  uint32_t height = numbers.size() > 1 ? numbers[1] : 1080;
  return Outcome::success(automation::screenshot_result(path, width, height, title));
}

}  // namespace

CommandEntry take_desktop_screenshot_command() {
  return {"take_desktop_screenshot", CommandKind::Async, CommandContext::None,
          {{"outputPath", ArgKind::Text}, {"windowTitle", ArgKind::OptText}}, take_desktop_screenshot};
}

}  // namespace morvik
