// The program's own folders: `.morvik` in the home folder and the application
// data folder. What is kept there (chats, logs, the audit, tokens, error
// screenshots) is the user's alone: files without group or other bits (0600
// for a plain file), folders 0700.
#pragma once
#include <filesystem>
#include <system_error>

namespace morvik::platform {

// Whether `path` (made absolute, "." and ".." resolved by its text) lies
// inside one of the program's own folders or is one of them.
bool is_private_path(const std::filesystem::path& path);

// The mode a new or rewritten file at `path` gets from `mode`: without group
// and other bits inside the program's folders, unchanged elsewhere.
unsigned private_file_mode(const std::filesystem::path& path, unsigned mode);

// As std::filesystem::create_directories; each folder it creates inside the
// program's folders is made 0700, the others with the usual mode.
void create_directories_private(const std::filesystem::path& folder, std::error_code& ec);

// Takes group and other bits from every entry of the program's folders that
// belongs to the user (links are neither followed nor changed), except the
// protection key file, which is refused rather than repaired when others could
// read it. Run once at start; a failure on one entry leaves it and goes on.
void tighten_private_folders();

}  // namespace morvik::platform
