// delete_workspace: removes the workspace folder with everything in it
// (record, knowledge, chats, archive). An absent workspace is no error.
#include "commands/storage/storage_commands.hpp"
#include "commands/storage/storage_paths.hpp"

namespace morvik {

namespace {

Outcome delete_workspace(App&, const Args& args) {
  using namespace storage;
  const std::string& name = args.text("name");
  if (!is_plain_name(name)) return Outcome::failure(bad_workspace_name(name));
  fs::path dir = workspace_dir(name);
  std::error_code ec;
  auto st = fs::symlink_status(dir, ec);
  if (ec || !fs::exists(st)) return Outcome::success();
  fs::remove_all(dir, ec);
  if (ec) return Outcome::failure(io_error(ec, platform::Access::Write));
  return Outcome::success();
}

}  // namespace

CommandEntry delete_workspace_command() {
  return {"delete_workspace", CommandKind::Sync, CommandContext::None, {{"name", ArgKind::Text}}, delete_workspace};
}

}  // namespace morvik
