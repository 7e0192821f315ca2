#include "commands/files/local_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <sodium.h>

#include <algorithm>
#include <cerrno>

#include "platform/atomic_file.hpp"
#include "platform/german_os_error.hpp"
#include "platform/utf8.hpp"

namespace morvik {

std::string read_local_folder(const std::string& path, std::vector<DirectoryEntry>& entries) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return "Pfad existiert nicht: " + path;
  if (!S_ISDIR(st.st_mode)) return "Kein Verzeichnis: " + path;

  DIR* dir = ::opendir(path.c_str());
  if (!dir) return platform::german_os_error(errno, platform::Access::Read);
  int dir_fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      int err = errno;
      ::closedir(dir);
      return err != 0 ? platform::german_os_error(err, platform::Access::Read) : std::string();
    }
    std::string_view raw(d->d_name);
    if (raw == "." || raw == "..") continue;
    if (is_hidden_listing_name(raw)) continue;
    struct stat est{};
    if (::fstatat(dir_fd, d->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      if (err == ENOENT) continue;  // removed since the folder was read
      ::closedir(dir);
      return platform::german_os_error(err, platform::Access::Read);
    }
    DirectoryEntry e;
    e.name = platform::utf8_lossy(raw);
    e.path = join_entry_path(path, e.name);
    e.is_dir = S_ISDIR(est.st_mode);  // a link is never a folder here
    e.size = S_ISREG(est.st_mode) ? static_cast<uint64_t>(est.st_size) : 0;
    entries.push_back(std::move(e));
  }
}

std::string listing_digest(std::vector<DirectoryEntry> entries) {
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
  return hex;
}

}  // namespace morvik
