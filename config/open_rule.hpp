// The open rule of the shell plugin: which targets may be handed to the
// system's handler for addresses.
#pragma once
#include <string_view>

namespace morvik::config {

// True when `target` begins with "mailto:", "tel:", "http://" or "https://",
// followed by a word character and at least one more character.
bool matches_open_rule(std::string_view target);

}  // namespace morvik::config
