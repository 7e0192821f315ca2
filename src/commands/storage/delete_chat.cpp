// delete_chat: removes the open conversation when there is one.
#include "commands/storage/chat_helpers.hpp"
#include "commands/storage/storage_commands.hpp"

namespace morvik {

namespace {

Outcome delete_chat(App&, const Args& args) {
  using namespace storage;
  const std::string& workspace = args.text("workspace");
  // Checked before the name goes into a path.
  if (!is_plain_name(workspace)) return Outcome::failure(bad_workspace_name(workspace));
  fs::path file = chats_dir(workspace) / "current.json";
  std::error_code ec;
  // Does not follow a link: one that points nowhere still counts as present, and fs::remove takes
  // away the link, not its target.
  auto st = fs::symlink_status(file, ec);
  // With no conversation open there is nothing to do, so deleting twice succeeds.
  if (ec || !fs::exists(st)) return Outcome::success();
  fs::remove(file, ec);
  if (ec) return Outcome::failure(io_error(ec, platform::Access::Write));
  return Outcome::success();
}

}  // namespace

CommandEntry delete_chat_command() {
  return {"delete_chat", CommandKind::Sync, CommandContext::None, {{"workspace", ArgKind::Text}}, delete_chat};
}

}  // namespace morvik
