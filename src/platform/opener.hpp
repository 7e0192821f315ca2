// Hands a path or address to the system's handler without waiting for it.
// The handler is the setting "opener" (default "gio open"); the target is
// passed as one argument, never read as command syntax.
#pragma once
#include <string>
#include <vector>

namespace morvik::platform {

// Returns an empty text on success, else the reason the handler could not
// start, as "{message} (os error {code})".
std::string open_with_system(const std::string& target);

// Splits a setting value such as "x-terminal-emulator -e" into words
// (blanks separate; single and double quotes group).
std::vector<std::string> split_command_words(const std::string& text);

}  // namespace morvik::platform
