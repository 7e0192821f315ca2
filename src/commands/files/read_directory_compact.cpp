// read_directory_compact: read_directory's listing in a form that is cheap to
// carry to the page and read there: one text, the JSON of
// {"digest": read_directory_digest's text, "entries": [[name, 1 for a folder
// else 0, size], ...]} in listing order. Each entry's path is the folder as
// given, "/" unless it already ends with one, then the name.
#include <vector>

#include "commands/files/directory_entry.hpp"
#include "commands/files/file_commands.hpp"
#include "commands/files/local_listing.hpp"

namespace morvik {

namespace {

Outcome read_directory_compact(App&, const Args& args) {
  std::vector<DirectoryEntry> entries;
  std::string error = read_local_folder(args.text("path"), entries);
  if (!error.empty()) return Outcome::failure(error);
  std::string digest = listing_digest(entries);
  sort_listing(entries);
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(Json::array({e.name, e.is_dir ? 1 : 0, e.size}));
  Json answer = Json::object();
  answer["digest"] = digest;
  answer["entries"] = std::move(list);
  return Outcome::success(Json(answer.dump()));
}

}  // namespace

CommandEntry read_directory_compact_command() {
  return {"read_directory_compact", CommandKind::Sync, CommandContext::None, {{"path", ArgKind::Text}},
          read_directory_compact};
}

}  // namespace morvik
