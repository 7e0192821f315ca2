// Settings: addresses of outside services, helper programs and paths that a
// user (or a test) may change. Each setting has a built-in default and can be
// overridden by the environment variable MORVIK_<KEY> (key upper-cased).
//
//   opener            program that opens a path or address   "gio open"
//   terminal          terminal that runs a launch script      "x-terminal-emulator -e"
//   search_url        web-search result page                  "https://html.duckduckgo.com/html/"
//   ...further keys are documented where they are read.
#pragma once
#include <string>
#include <string_view>

namespace morvik::platform {

std::string setting(std::string_view key, std::string_view fallback);

}  // namespace morvik::platform
