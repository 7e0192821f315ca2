// The result records of the remote commands, in the same JSON shape as the
// local file and command results: a listing entry and a command's output.
// Kept in their own namespace here until both sides share one definition.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace morvik::remote {

struct DirectoryEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  uint64_t size = 0;
};

Json to_json(const DirectoryEntry& e);

// Folders first, then by lower-cased name (full Unicode lower case); stable.
void sort_entries(std::vector<DirectoryEntry>& entries);

struct CommandOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<int32_t> exit_code;
  bool timed_out = false;
};

Json to_json(const CommandOutput& o);

}  // namespace morvik::remote
