// Helpers of the chat and archive commands.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/storage/storage_paths.hpp"

namespace morvik::storage {

fs::path chats_dir(std::string_view workspace);    // <workspace>/chats
fs::path archive_dir(std::string_view workspace);  // <workspace>/chats/archive

// The first 60 characters (not bytes), with "..." when the text is longer.
std::string shorten_chat_title(std::string_view text);

// The UTC calendar date of a moment: "YYYY-MM-DD".
std::string archive_date_text(uint64_t seconds);

// Flushes a folder's entries (renames, new files) to the disk.
void sync_dir(const fs::path& dir);

}  // namespace morvik::storage
