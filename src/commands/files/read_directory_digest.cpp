// read_directory_digest: a short text that stands for what read_directory
// would list in the folder, by each entry's name, kind and size (the fields a
// project tree compares). A poll that finds nothing changed thus carries 32
// characters instead of the whole listing.
#include <vector>

#include "commands/files/file_commands.hpp"
#include "commands/files/local_listing.hpp"

namespace morvik {

namespace {

Outcome read_directory_digest(App&, const Args& args) {
  std::vector<DirectoryEntry> entries;
  std::string error = read_local_folder(args.text("path"), entries);
  if (!error.empty()) return Outcome::failure(error);
  return Outcome::success(Json(listing_digest(std::move(entries))));
}

}  // namespace

CommandEntry read_directory_digest_command() {
  return {"read_directory_digest", CommandKind::Sync, CommandContext::None, {{"path", ArgKind::Text}},
          read_directory_digest};
}

}  // namespace morvik
