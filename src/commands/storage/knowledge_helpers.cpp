/*
 * Turns a workspace name and a project ID into a folder path, and picks out Markdown files by
 * their ending.
 */
#include "commands/storage/knowledge_helpers.hpp"

namespace morvik::storage {

std::optional<fs::path> knowledge_dir(std::string_view workspace, std::string_view project_id, std::string& error) {
  if (!is_plain_name(workspace)) {
    error = bad_workspace_name(workspace);
    return std::nullopt;
  }
  if (!is_plain_name(project_id)) {
    error = bad_project_id(project_id);
    return std::nullopt;
  }
  return workspace_dir(workspace) / "knowledge" / std::string(project_id);
}

// The length test keeps the unsigned subtraction from wrapping on short names; the bare name ".md"
// passes.
bool is_knowledge_file(std::string_view name) { return name.size() >= 3 && name.substr(name.size() - 3) == ".md"; }

}  // namespace morvik::storage
