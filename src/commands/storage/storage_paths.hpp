// Folders and files of the workspace storage, and the checks every command
// makes before a name becomes part of a path.
//
//   <home>/.morvik/workspaces/<workspace>/workspace.json
//                                        /knowledge/<projectId>/*.md
//                                        /chats/current.json
//                                        /chats/archive/<id>.json, <id>.meta.json
// ("." stands in for the home folder when none is known.)
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/german_os_error.hpp"

namespace morvik::storage {

namespace fs = std::filesystem;

fs::path workspaces_dir();

// Usable as one path component: not empty, not "." or "..", no "\", "/", ":"
// and no character below 32.
bool is_plain_name(std::string_view name);

// Rejection texts for names that fail the test.
std::string bad_workspace_name(std::string_view name);
std::string bad_project_id(std::string_view id);
std::string bad_chat_id(std::string_view id);
std::string bad_file_name(std::string_view name);

// The workspace folder; the name must have passed is_plain_name.
fs::path workspace_dir(std::string_view name);

// The system's error in the program's German words, "... (os error {n})"
// (platform/german_os_error.hpp).
std::string io_error(const std::error_code& ec, platform::Access access = platform::Access::Read);

// Whether the path can be queried and exists (following links).
bool exists_here(const fs::path& p);

// Reads a whole file as UTF-8 text; the error text on failure.
std::optional<std::string> read_utf8(const fs::path& p, std::string& out);

// Creates a folder with its missing parents (a missing ~/.morvik with mode
// 0700); the error text on failure.
std::optional<std::string> make_dirs(const fs::path& p);

// Writes a whole file through a temporary file and a rename; the error text on failure.
std::optional<std::string> write_whole(const fs::path& p, std::string_view content);

// Before a file is replaced: when it exists but cannot be read or does not
// parse, it is kept under "<name>.defekt-<ms>" beside it (and logged), so a
// save never overwrites it silently. The error text when it cannot be kept.
// `check` gives the parse problem of a text, or nothing when it parses.
std::optional<std::string> keep_damaged_file(const fs::path& p,
                                             std::optional<std::string> (*check)(std::string_view text),
                                             std::string_view log_prefix);

// Milliseconds since the Unix epoch (0 for a clock before it).
uint64_t now_millis();

// One diagnostic line on the error output: "[prefix] message".
void log_line(std::string_view prefix, std::string_view message);

}  // namespace morvik::storage
