// What a creation cut short by a crash leaves in the custom tools folder:
// staging folders of new tools ("<name>.tmp-<pid>-<10 characters>") and the
// atomic writes' temporary files inside tool folders. Neither is ever a tool;
// nothing else removes them.
#pragma once
#include <cstddef>
#include <filesystem>

namespace morvik::customtools {

// Removes the leftovers whose writer is gone (its process no longer runs) or
// that were not touched for a minute, and a tool folder that held nothing but
// such files. Other entries are never touched. Answers how many leftovers
// were removed.
std::size_t remove_custom_tool_leftovers(const std::filesystem::path& tools_dir);

// The same, once per folder and program run: at the first custom-tool
// command after the start.
void remove_custom_tool_leftovers_once(const std::filesystem::path& tools_dir);

}  // namespace morvik::customtools
