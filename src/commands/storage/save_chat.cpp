// save_chat: replaces the workspace's open conversation (chats/current.json)
// with the given list. A current.json that does not parse is kept aside.
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include "commands/storage/chat_helpers.hpp"
#include "commands/storage/storage_commands.hpp"
#include "commands/storage/storage_records.hpp"

namespace morvik {

namespace {

// What each conversation file looked like after this process wrote it. A file
// that still looks so holds what was written and needs no check before it is
// replaced; reading and checking a long conversation costs more than writing it.
struct FileLook {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec mtime;
};
std::mutex g_written_mutex;
std::unordered_map<std::string, FileLook> g_written;

std::optional<FileLook> look_of(const storage::fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileLook{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool same_look(const FileLook& a, const FileLook& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec;
}

bool still_as_written(const storage::fs::path& file) {
  auto now = look_of(file);
  if (!now) return false;
  std::lock_guard<std::mutex> lock(g_written_mutex);
  auto it = g_written.find(file.string());
  return it != g_written.end() && same_look(it->second, *now);
}

void remember_written(const storage::fs::path& file) {
  auto now = look_of(file);
  std::lock_guard<std::mutex> lock(g_written_mutex);
  if (now)
    g_written[file.string()] = *now;
  else
    g_written.erase(file.string());
}

Outcome save_chat(App&, const Args& args) {
  using namespace storage;
  const std::string& workspace = args.text("workspace");
  if (!is_plain_name(workspace)) return Outcome::failure(bad_workspace_name(workspace));
  fs::path dir = chats_dir(workspace);
  if (auto problem = make_dirs(dir)) return Outcome::failure(*problem);
  std::string text = write_messages_file(args.json("messages"));
  fs::path file = dir / "current.json";
  if (!still_as_written(file))
    if (auto problem = keep_damaged_file(file, messages_text_problem, "save_chat")) return Outcome::failure(*problem);
  if (auto problem = write_whole(file, text)) return Outcome::failure(*problem);
  remember_written(file);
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
