#include "commands/files/local_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/atomic_file.hpp"
#include "platform/utf8.hpp"

namespace morvik {

std::string read_local_folder(const std::string& path, std::vector<DirectoryEntry>& entries) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return "Pfad existiert nicht: " + path;
  if (!S_ISDIR(st.st_mode)) return "Kein Verzeichnis: " + path;

  DIR* dir = ::opendir(path.c_str());
  if (!dir) return platform::os_error_text(errno);
  int dir_fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      int err = errno;
      ::closedir(dir);
      return err != 0 ? platform::os_error_text(err) : std::string();
    }
    std::string_view raw(d->d_name);
    if (raw == "." || raw == "..") continue;
    if (is_hidden_listing_name(raw)) continue;
    struct stat est{};
    if (::fstatat(dir_fd, d->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      if (err == ENOENT) continue;  // removed since the folder was read
      ::closedir(dir);
      return platform::os_error_text(err);
    }
    DirectoryEntry e;
    e.name = platform::utf8_lossy(raw);
    e.path = join_entry_path(path, e.name);
    e.is_dir = S_ISDIR(est.st_mode);  // a link is never a folder here
    e.size = S_ISREG(est.st_mode) ? static_cast<uint64_t>(est.st_size) : 0;
    entries.push_back(std::move(e));
  }
}

}  // namespace morvik
