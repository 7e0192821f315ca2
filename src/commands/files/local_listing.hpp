// The entries of one local folder as read_directory and read_directory_digest
// see them: left-out names dropped, links never folders, sizes of regular
// files only. Unordered.
#pragma once
#include <string>
#include <vector>

#include "commands/files/directory_entry.hpp"

namespace morvik {

// Fills `entries`; answers the error text of a failure, empty on success.
std::string read_local_folder(const std::string& path, std::vector<DirectoryEntry>& entries);

// 32 hex digits that stand for the entries' names, kinds and sizes, whatever
// their order: equal listings give equal texts; a new, removed or renamed
// entry, a changed kind or size gives another.
std::string listing_digest(std::vector<DirectoryEntry> entries);

}  // namespace morvik
