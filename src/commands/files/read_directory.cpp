// read_directory: one folder's entries, filtered and in listing order.
#include <vector>

#include "commands/files/directory_entry.hpp"
#include "commands/files/file_commands.hpp"
#include "commands/files/local_listing.hpp"

namespace morvik {

namespace {

Outcome read_directory(App&, const Args& args) {
  std::vector<DirectoryEntry> entries;
  std::string error = read_local_folder(args.text("path"), entries);
  // An empty folder also gives an empty error text and succeeds with an empty list; after a
  // failure part way, the entries already collected are discarded.
  if (!error.empty()) return Outcome::failure(error);
  // read_local_folder appends in readdir order, which follows no rule.
  sort_listing(entries);
  return Outcome::success(to_json(entries));
}

}  // namespace

CommandEntry read_directory_command() {
  return {"read_directory", CommandKind::Sync, CommandContext::None, {{"path", ArgKind::Text}}, read_directory};
}

}  // namespace morvik
