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

}  // namespace morvik
