// archive_chat: moves the open conversation into chats/archive as <id>.json
// (its text byte for byte) and <id>.meta.json (its archive entry), then
// removes current.json. The id is the moment in milliseconds; when files of
// that id exist already (two archives in one millisecond) the next free
// number is taken, so no archive replaces another. current.json is removed
// only once both archive files are written and flushed.
#include <sys/stat.h>

#include "commands/storage/chat_helpers.hpp"
#include "commands/storage/storage_commands.hpp"
#include "commands/storage/storage_json.hpp"
#include "commands/storage/storage_records.hpp"

namespace morvik {

namespace {

// Whether a name is in use (a file, a link, anything but "no such entry").
bool taken(const storage::fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

Outcome archive_chat(App&, const Args& args) {
  using namespace storage;
  const std::string& workspace = args.text("workspace");
  const std::string& title_arg = args.text("title");
  if (!is_plain_name(workspace)) return Outcome::failure(bad_workspace_name(workspace));
  fs::path current = chats_dir(workspace) / "current.json";
  if (!exists_here(current)) return Outcome::failure("Kein aktiver Chat zum Archivieren");
  uint64_t millis = now_millis();
  fs::path archive = archive_dir(workspace);
  if (auto problem = make_dirs(archive)) return Outcome::failure(*problem);
  std::string text;
  if (auto problem = read_utf8(current, text)) return Outcome::failure(*problem);
  Json messages;
  try {
    messages = read_messages_file(text);
  } catch (const ReadError& e) {
    return Outcome::failure(e.what());
  }

  uint64_t number = millis;
  while (taken(archive / (std::to_string(number) + ".json")) || taken(archive / (std::to_string(number) + ".meta.json")))
    ++number;
  std::string id = std::to_string(number);
  if (auto problem = write_whole(archive / (id + ".json"), text)) return Outcome::failure(*problem);

  std::string title = title_arg;
  if (title.empty()) {
    title = "Unbenannter Chat";
    for (const auto& m : messages) {
      if (m["role"] == "user") {
        title = shorten_chat_title(m["content"].get_ref<const std::string&>());
        break;
      }
    }
  }
  Json entry = history_entry(id, title, archive_date_text(millis / 1000), messages.size());
  if (auto problem = write_whole(archive / (id + ".meta.json"), dump_pretty(entry))) return Outcome::failure(*problem);
  sync_dir(archive);

  std::error_code ec;
  fs::remove(current, ec);
  if (ec) return Outcome::failure(io_error(ec, platform::Access::Write));
  return Outcome::success(id);
}

}  // namespace

CommandEntry archive_chat_command() {
  return {"archive_chat",
          CommandKind::Sync,
          CommandContext::None,
          {{"workspace", ArgKind::Text}, {"title", ArgKind::Text}},
          archive_chat};
}

}  // namespace morvik
