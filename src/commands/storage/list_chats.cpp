// list_chats: the archive entries (<id>.meta.json), newest first.
#include <algorithm>

#include "commands/storage/chat_helpers.hpp"
#include "commands/storage/storage_commands.hpp"
#include "commands/storage/storage_json.hpp"
#include "commands/storage/storage_records.hpp"
#include "platform/utf8.hpp"

namespace morvik {

namespace {

// One matching entry that cannot be read or parsed fails the whole call, unlike list_workspaces,
// which passes over damaged files.
Outcome list_chats(App&, const Args& args) {
  using namespace storage;
  const std::string& workspace = args.text("workspace");
  if (!is_plain_name(workspace)) return Outcome::failure(bad_workspace_name(workspace));
  fs::path archive = archive_dir(workspace);
  // A workspace without an archive folder has no archived chats, which is an empty list and not an
  // error.
  if (!exists_here(archive)) return Outcome::success(Json::array());
  std::error_code ec;
  fs::directory_iterator it(archive, ec);
  if (ec) return Outcome::failure(io_error(ec));
  std::vector<Json> entries;
  constexpr std::string_view kEnding = ".meta.json";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!platform::is_valid_utf8(name)) continue;
    // The size test must come first, since the subtraction would wrap for shorter names. For
    // "c1.meta.json" (12 characters, ending 10) the comparison starts at position 2; "c1.json" is
    // skipped.
    if (name.size() < kEnding.size() || name.compare(name.size() - kEnding.size(), kEnding.size(), kEnding) != 0)
      continue;
    std::string text;
    if (auto problem = read_utf8(it->path(), text)) return Outcome::failure(*problem);
    try {
      entries.push_back(read_history_entry_file(text));
    } catch (const ReadError& e) {
      return Outcome::failure(e.what());
    }
  }
  // A failed increment also turns the iterator into the end iterator, so only `ec` tells a broken
  // listing from a finished one.
  if (ec) return Outcome::failure(io_error(ec));
  // IDs are compared as text in descending order, so "9" comes before "10"; equal IDs keep the
  // order of the folder listing.
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    return a["id"].get_ref<const std::string&>() > b["id"].get_ref<const std::string&>();
  });
  Json list = Json::array();
  for (auto& e : entries) list.push_back(std::move(e));
  return Outcome::success(std::move(list));
}

}  // namespace

CommandEntry list_chats_command() {
  return {"list_chats", CommandKind::Sync, CommandContext::None, {{"workspace", ArgKind::Text}}, list_chats};
}

}  // namespace morvik
