// read_directory_digest: a short text that stands for what read_directory
// would list in the folder, by each entry's name, kind and size (the fields a
// project tree compares). Equal listings give equal texts; a new, removed or
// renamed entry, a changed kind or size gives another. A poll that finds
// nothing changed thus carries 32 characters instead of the whole listing.
#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/files/directory_entry.hpp"
#include "commands/files/file_commands.hpp"
#include "commands/files/local_listing.hpp"

namespace morvik {

namespace {

Outcome read_directory_digest(App&, const Args& args) {
  std::vector<DirectoryEntry> entries;
  std::string error = read_local_folder(args.text("path"), entries);
  if (!error.empty()) return Outcome::failure(error);
  // Names are unique in a folder: their byte order is a fixed order of the set.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  crypto_generichash_state state;
  unsigned char hash[16];
  crypto_generichash_init(&state, nullptr, 0, sizeof hash);
  std::string line;
  for (const auto& e : entries) {
    // A name holds no NUL byte, so the fields cannot run into each other.
    line.assign(e.name);
    line += '\0';
    line += e.is_dir ? '1' : '0';
    line += std::to_string(e.size);
    line += '\0';
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(line.data()), line.size());
  }
  crypto_generichash_final(&state, hash, sizeof hash);
  char hex[sizeof hash * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return Outcome::success(Json(std::string(hex)));
}

}  // namespace

CommandEntry read_directory_digest_command() {
  return {"read_directory_digest", CommandKind::Sync, CommandContext::None, {{"path", ArgKind::Text}},
          read_directory_digest};
}

}  // namespace morvik
