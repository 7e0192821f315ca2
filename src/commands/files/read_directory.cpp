// read_directory: one folder's entries, filtered and in listing order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "commands/files/directory_entry.hpp"
#include "commands/files/file_commands.hpp"
#include "platform/atomic_file.hpp"
#include "platform/german_os_error.hpp"
#include "platform/utf8.hpp"

namespace morvik {

namespace {

Outcome read_directory(App&, const Args& args) {
  const std::string& path = args.text("path");
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Outcome::failure("Pfad existiert nicht: " + path);
  if (!S_ISDIR(st.st_mode)) return Outcome::failure("Kein Verzeichnis: " + path);

  DIR* dir = ::opendir(path.c_str());
  if (!dir) return Outcome::failure(platform::german_os_error(errno, platform::Access::Read));
  int dir_fd = ::dirfd(dir);
  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      int err = errno;
      if (err != 0) {
        ::closedir(dir);
        return Outcome::failure(platform::german_os_error(err, platform::Access::Read));
      }
      break;
    }
    std::string_view raw(d->d_name);
    if (raw == "." || raw == "..") continue;
    if (is_hidden_listing_name(raw)) continue;
    struct stat est{};
    if (::fstatat(dir_fd, d->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      if (err == ENOENT) continue;  // removed since the folder was read
      ::closedir(dir);
      return Outcome::failure(platform::german_os_error(err, platform::Access::Read));
    }
    DirectoryEntry e;
    e.name = platform::utf8_lossy(raw);
    e.path = join_entry_path(path, e.name);
    e.is_dir = S_ISDIR(est.st_mode);  // a link is never a folder here
    e.size = S_ISREG(est.st_mode) ? static_cast<uint64_t>(est.st_size) : 0;
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  sort_listing(entries);
  return Outcome::success(to_json(entries));
}

}  // namespace

CommandEntry read_directory_command() {
  return {"read_directory", CommandKind::Sync, CommandContext::None, {{"path", ArgKind::Text}}, read_directory};
}

}  // namespace morvik
