// save_workspace: writes the record to <workspaces>/<name>/workspace.json and
// makes sure the folder and its knowledge folder exist. Tokens are protected
// before anything is created; a workspace.json that does not parse is kept
// aside instead of being overwritten.
#include <stdexcept>

#include "commands/storage/storage_commands.hpp"
#include "commands/storage/storage_paths.hpp"
#include "commands/storage/storage_records.hpp"

namespace morvik {

namespace {

Outcome save_workspace(App&, const Args& args) {
  using namespace storage;
  const Json& config = args.json("config");
  const std::string& name = config["name"].get_ref<const std::string&>();
  if (!is_plain_name(name)) return Outcome::failure(bad_workspace_name(name));
  std::string text;
  try {
    text = write_workspace_file(config);
  } catch (const std::runtime_error& e) {
    return Outcome::failure(e.what());
  }
  fs::path dir = workspace_dir(name);
  if (auto problem = make_dirs(dir)) return Outcome::failure(*problem);
  if (auto problem = make_dirs(dir / "knowledge")) return Outcome::failure(*problem);
  fs::path file = dir / "workspace.json";
  if (auto problem = keep_damaged_file(file, workspace_text_problem, "save_workspace"))
    return Outcome::failure(*problem);
  if (auto problem = write_whole(file, text)) return Outcome::failure(*problem);
  return Outcome::success();
}

}  // namespace

CommandEntry save_workspace_command() {
  return {"save_workspace",
          CommandKind::Sync,
          CommandContext::None,
          {{"config", ArgKind::Record, storage::read_workspace_arg}},
          save_workspace};
}

}  // namespace morvik
