// Where custom tools live and which names may become paths below that folder.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace morvik::customtools {

// <roaming data>/morvik/custom-tools, or morvik/custom-tools under the
// current working folder when the roaming data folder is unknown. Only
// computes the path; creates nothing.
std::filesystem::path custom_tools_dir();

// The tool-name rule: every character is a Unicode letter or number, "-" or
// "_". The empty name passes the character test; callers decide about it.
bool tool_name_chars_ok(std::string_view name);

// A non-empty name that passes the rule: a direct subfolder of the tools folder.
inline bool is_tool_name(std::string_view name) { return !name.empty() && tool_name_chars_ok(name); }

// A script file name that stays inside the tool's folder: no "/" or "\",
// no drive prefix, not "", "." or "..", no NUL.
bool is_plain_file_name(std::string_view name);

// "tool.json" in any case: the name of a tool's manifest.
bool is_manifest_name(std::string_view name);

// Path text for the page: UTF-8, undecodable bytes replaced.
std::string path_text(const std::filesystem::path& p);

}  // namespace morvik::customtools
