// The result records of the remote commands are the local ones: a listing
// entry (in the local listing's order) and a command's output.
#pragma once
#include <vector>

#include "commands/exec/command_output.hpp"
#include "commands/files/directory_entry.hpp"

namespace morvik::remote {

using morvik::CommandOutput;
using morvik::DirectoryEntry;
using morvik::to_json;

inline void sort_entries(std::vector<DirectoryEntry>& entries) { morvik::sort_listing(entries); }

}  // namespace morvik::remote
