// get_workspace: the record of the workspace folder named by `name`.
#include "commands/storage/storage_commands.hpp"
#include "commands/storage/storage_json.hpp"
#include "commands/storage/storage_paths.hpp"
#include "commands/storage/storage_records.hpp"

namespace morvik {

namespace {

Outcome get_workspace(App&, const Args& args) {
  using namespace storage;
  const std::string& name = args.text("name");
  // Built up front because two checks share it: a name that is not plain gets the same answer as
  // an unknown workspace.
  std::string not_found = "Workspace '" + name + "' nicht gefunden";
  if (!is_plain_name(name)) return Outcome::failure(not_found);
  fs::path file = workspace_dir(name) / "workspace.json";
  // The record decides, not the folder: a workspace folder without workspace.json is reported as
  // not found.
  if (!exists_here(file)) return Outcome::failure(not_found);
  std::string text;
  if (auto problem = read_utf8(file, text)) return Outcome::failure(*problem);
  // A ReadError from parsing becomes the command's failure text instead of leaving the handler.
  try {
    return Outcome::success(read_workspace_file(text));
  } catch (const ReadError& e) {
    return Outcome::failure(e.what());
  }
}

}  // namespace

CommandEntry get_workspace_command() {
  return {"get_workspace", CommandKind::Sync, CommandContext::None, {{"name", ArgKind::Text}}, get_workspace};
}

}  // namespace morvik
