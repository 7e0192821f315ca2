// delete_archived_chat: removes an archive's conversation file, then its entry.
#include "commands/storage/chat_helpers.hpp"
#include "commands/storage/storage_commands.hpp"

namespace morvik {

namespace {

// Returns an error text only when the removal fails; an absent file gives nullopt, so a repeated
// delete succeeds.
std::optional<std::string> remove_if_there(const storage::fs::path& p) {
  std::error_code ec;
  // Looks at the link itself, so a link whose target is gone still counts as present and is
  // removed.
  auto st = storage::fs::symlink_status(p, ec);
  if (ec || !storage::fs::exists(st)) return std::nullopt;
  storage::fs::remove(p, ec);
  if (ec) return storage::io_error(ec, platform::Access::Write);
  return std::nullopt;
}

Outcome delete_archived_chat(App&, const Args& args) {
  using namespace storage;
  const std::string& workspace = args.text("workspace");
  const std::string& chat_id = args.text("chatId");
  if (!is_plain_name(workspace)) return Outcome::failure(bad_workspace_name(workspace));
  // The id becomes part of a file name below, so it is checked before any path is built.
  if (!is_plain_name(chat_id)) return Outcome::failure(bad_chat_id(chat_id));
  fs::path archive = archive_dir(workspace);
  // If this fails, the entry file is still there and the delete can be repeated.
  if (auto problem = remove_if_there(archive / (chat_id + ".json"))) return Outcome::failure(*problem);
  if (auto problem = remove_if_there(archive / (chat_id + ".meta.json"))) return Outcome::failure(*problem);
  return Outcome::success();
}

}  // namespace

CommandEntry delete_archived_chat_command() {
  return {"delete_archived_chat",
          CommandKind::Sync,
          CommandContext::None,
          {{"workspace", ArgKind::Text}, {"chatId", ArgKind::Text}},
          delete_archived_chat};
}

}  // namespace morvik
