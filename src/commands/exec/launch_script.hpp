// The shell script that launch_program opens in a terminal, and the private
// folder it is written to.
#pragma once
#include <string>
#include <string_view>

namespace morvik {

// "'...'" for sh: the text stays one word and nothing in it is expanded.
std::string sh_quote(std::string_view text);

// The script: removes itself, sets the terminal title, changes to the
// folder, runs the command line, then waits for Enter.
std::string launch_script_text(std::string_view title, std::string_view folder, std::string_view command);

// Writes the script under a new unique name in the private launch folder
// ($XDG_RUNTIME_DIR/morvik-launch, else /tmp/morvik-launch-<uid>; mode 0700,
// owned by the user). Returns false with `error` set on failure.
bool write_launch_script(const std::string& text, std::string& path, std::string& error);

}  // namespace morvik
