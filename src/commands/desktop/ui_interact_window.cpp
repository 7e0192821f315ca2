// ui_interact_window: clicks, types into or focuses one element of a
// top-level window, found in the accessibility tree (AT-SPI); mouse and
// keystrokes go through xdotool.
#include <cctype>

#include "commands/desktop/automation_records.hpp"
#include "commands/desktop/automation_runner.hpp"
#include "commands/desktop/desktop_commands.hpp"
#include "commands/desktop/sendkeys.hpp"
#include "commands/desktop/title_match.hpp"

namespace morvik {

namespace {

// char may be negative for non-ASCII bytes, and std::tolower needs a value that fits an unsigned
// char, hence the cast.
std::string ascii_lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A window that is not found is still a successful outcome whose record says false; only a failed
// window listing or helper run gives a failure.
Outcome ui_interact_window(App&, const Args& args) {
  const std::string& title = args.text("windowTitle");
  const std::string& action = args.text("action");
  const std::string& element = args.text("elementName");
  std::string text = args.opt_text("inputText").value_or("");

  std::vector<automation::WindowInfo> windows;
  std::string error;
  if (!automation::list_accessible_windows(windows, error)) return Outcome::failure(error);
  // The first window whose title equals the given one or contains it, both
  // without regard to case.
  const automation::WindowInfo* found = nullptr;
  // Both tests are needed: the pattern test reads the brackets of a title such as "[1] Editor" as
  // a set, so that title would not match itself. An earlier window that merely contains the title
  // wins over a later exact one, and an empty title takes the first window.
  for (const auto& w : windows)
    if (automation::equals_ignore_case(w.name, title) || automation::title_contains(w.name, title)) {
      found = &w;
      break;
    }
  if (!found) return Outcome::success(automation::ui_interact_result(false, action, false, "Fenster nicht gefunden: " + title));

  Json values{{"window", found->ref}, {"title", title},       {"element", element},
              {"action", ascii_lower(action)}, {"text", text}, {"xdotool", automation::xdotool_program()}};
  std::string keys_error;
  auto keys = automation::sendkeys_to_xdotool(text, keys_error);
  // Broken notation does not end the command here: the helper gets null keys and the message, next
  // to the plain text. Without inputText the keys are an empty array, not null.
  values["keys"] = keys ? *keys : Json();
  if (!keys) values["keys_error"] = keys_error;

  automation::HelperOutput out;
  if (!automation::run_helper("interact", values, std::chrono::minutes(3), out, error)) return Outcome::failure(error);
  // Output that cannot be read as a result is passed on as the message of an unsuccessful record.
  if (auto ps = automation::read_ps_result(out.stdout_text))
    return Outcome::success(automation::ui_interact_result(ps->success, action, ps->element_found, ps->message));
  return Outcome::success(automation::ui_interact_result(false, action, false, out.stdout_text));
}

}  // namespace

CommandEntry ui_interact_window_command() {
  return {"ui_interact_window", CommandKind::Async, CommandContext::None,
          {{"windowTitle", ArgKind::Text},
           {"action", ArgKind::Text},
           {"elementName", ArgKind::Text},
           {"inputText", ArgKind::OptText}},
          ui_interact_window};
}

}  // namespace morvik
