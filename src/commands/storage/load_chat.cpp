// load_chat: the open conversation, or an empty list when there is none.
#include "commands/storage/chat_helpers.hpp"
#include "commands/storage/storage_commands.hpp"
#include "commands/storage/storage_json.hpp"
#include "commands/storage/storage_records.hpp"

namespace morvik {

namespace {

// Reads the same chats/current.json that save_chat replaces, and takes only the workspace because
// there is one open conversation for each.
Outcome load_chat(App&, const Args& args) {
  using namespace storage;
  const std::string& workspace = args.text("workspace");
  if (!is_plain_name(workspace)) return Outcome::failure(bad_workspace_name(workspace));
  fs::path file = chats_dir(workspace) / "current.json";
  // Before the first save there is no file; that counts as an empty conversation, so the caller
  // needs no special case.
  if (!exists_here(file)) return Outcome::success(Json::array());
  std::string text;
  if (auto problem = read_utf8(file, text)) return Outcome::failure(*problem);
  try {
    // Text that does not parse is reported as a failure, not as an empty list, so damage stays
    // distinguishable from no chat.
    return Outcome::success(read_messages_file(text));
  } catch (const ReadError& e) {
    return Outcome::failure(e.what());
  }
}

}  // namespace

CommandEntry load_chat_command() {
  return {"load_chat", CommandKind::Sync, CommandContext::None, {{"workspace", ArgKind::Text}}, load_chat};
}

}  // namespace morvik
