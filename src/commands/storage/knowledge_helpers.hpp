// Helpers of the knowledge file commands.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/storage/storage_paths.hpp"

namespace morvik::storage {

// The knowledge folder <workspace>/knowledge/<projectId>, after both names
// passed the name test; otherwise the rejection text in `error`.
std::optional<fs::path> knowledge_dir(std::string_view workspace, std::string_view project_id, std::string& error);

// Whether a name ends with ".md" (exactly, lower case).
bool is_knowledge_file(std::string_view name);

}  // namespace morvik::storage
