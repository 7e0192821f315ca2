// DirectoryEntry and the order of a folder listing, shared by the local
// listing (read_directory) and the remote one (ssh_read_directory).
//
// Order: folders first; within each group by name after full Unicode
// lower-casing, the lower-cased texts compared byte by byte as UTF-8 (a prefix
// first); stable, so names equal after lower-casing keep the listing's order.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace morvik {

struct DirectoryEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  uint64_t size = 0;
};

Json to_json(const DirectoryEntry& entry);
Json to_json(const std::vector<DirectoryEntry>& entries);

// The full Unicode lower-case mapping of a UTF-8 text (invalid bytes become
// U+FFFD first).
std::string unicode_lower(std::string_view text);

// Sorts a listing in place, in listing order.
void sort_listing(std::vector<DirectoryEntry>& entries);

// The entry's path: the folder exactly as given, "/" unless it already ends
// with one, then the name.
std::string join_entry_path(std::string_view folder, std::string_view name);

// Names a local listing leaves out: "target", "__pycache__", "node_modules"
// (exact, case-sensitive) and dot names other than those beginning with
// ".env", ".gitignore", ".dockerignore", ".editorconfig", ".eslintrc" or
// ".prettierrc".
bool is_hidden_listing_name(std::string_view name);

}  // namespace morvik
