// save_chat: replaces the workspace's open conversation (chats/current.json)
// with the given list. A current.json that does not parse is kept aside.
#include "commands/storage/chat_helpers.hpp"
#include "commands/storage/storage_commands.hpp"
#include "commands/storage/storage_records.hpp"

namespace morvik {

namespace {

Outcome save_chat(App&, const Args& args) {
  using namespace storage;
  const std::string& workspace = args.text("workspace");
  if (!is_plain_name(workspace)) return Outcome::failure(bad_workspace_name(workspace));
  fs::path dir = chats_dir(workspace);
  if (auto problem = make_dirs(dir)) return Outcome::failure(*problem);
  std::string text = write_messages_file(args.json("messages"));
  fs::path file = dir / "current.json";
  if (auto problem = keep_damaged_file(file, messages_text_problem, "save_chat")) return Outcome::failure(*problem);
  if (auto problem = write_whole(file, text)) return Outcome::failure(*problem);
  return Outcome::success();
}

}  // namespace

CommandEntry save_chat_command() {
  return {"save_chat",
          CommandKind::Sync,
          CommandContext::None,
          {{"workspace", ArgKind::Text}, {"messages", ArgKind::RecordList, storage::read_message_arg}},
          save_chat};
}

}  // namespace morvik
