// Diagnostic lines of the Claude Code bridge on the program's standard
// output. Each line is written whole, so lines of parallel tasks never mix.
#pragma once
#include <string_view>

namespace morvik::claude {

void console_line(std::string_view text);

}  // namespace morvik::claude
