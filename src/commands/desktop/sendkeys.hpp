// Keystroke text in the SendKeys notation, turned into xdotool steps:
//   +x ^x %x      x with Shift, Ctrl, Alt (also stacked: ^+x), or a group: +(ab)
//   ~             Enter
//   {ENTER} {TAB} {LEFT 3} ...   named keys, with an optional repeat count
//   {+} {^} {%} {~} {(} {)} {{} {}}   the character itself
// Everything else is typed as it is. Each step is {"text": "..."} (typed with
// `xdotool type`) or {"key": "ctrl+shift+a"} (pressed with `xdotool key`).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace morvik::automation {

// The steps, or nothing with `error` set when the text breaks the notation
// (an unclosed brace or parenthesis, an unknown key name).
std::optional<Json> sendkeys_to_xdotool(std::string_view text, std::string& error);

}  // namespace morvik::automation
