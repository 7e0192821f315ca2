// load_archived_chat: the messages of one archived conversation; the archive stays.
#include "commands/storage/chat_helpers.hpp"
#include "commands/storage/storage_commands.hpp"
#include "commands/storage/storage_json.hpp"
#include "commands/storage/storage_records.hpp"

namespace morvik {

namespace {

// The workspace and the chat ID both become parts of the path, so both must pass the name test
// before it is built.
Outcome load_archived_chat(App&, const Args& args) {
  using namespace storage;
  const std::string& workspace = args.text("workspace");
  const std::string& chat_id = args.text("chatId");
  if (!is_plain_name(workspace)) return Outcome::failure(bad_workspace_name(workspace));
  if (!is_plain_name(chat_id)) return Outcome::failure(bad_chat_id(chat_id));
  // For the ID "c1" this is c1.json, which lies beside the c1.meta.json that list_chats reads.
  fs::path file = archive_dir(workspace) / (chat_id + ".json");
  // The caller asked for one particular chat, so its absence is an error, where load_chat answers
  // with an empty list.
  if (!exists_here(file)) return Outcome::failure("Archivierter Chat '" + chat_id + "' nicht gefunden");
  std::string text;
  if (auto problem = read_utf8(file, text)) return Outcome::failure(*problem);
  try {
    // The parse stays inside the try block so that a ReadError becomes the failure text of the
    // command.
    return Outcome::success(read_messages_file(text));
  } catch (const ReadError& e) {
    return Outcome::failure(e.what());
  }
}

}  // namespace

CommandEntry load_archived_chat_command() {
  return {"load_archived_chat",
          CommandKind::Sync,
          CommandContext::None,
          {{"workspace", ArgKind::Text}, {"chatId", ArgKind::Text}},
          load_archived_chat};
}

}  // namespace morvik
