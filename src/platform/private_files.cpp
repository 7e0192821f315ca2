#include "platform/private_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "platform/folders.hpp"

namespace morvik::platform {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kOthers = 077;
// The protection layer's key file (platform/protect.cpp) keeps its own rule:
// a key that others could read is refused, never made private after the fact.
constexpr const char* kProtectionKeyFile = "protection.key";

std::array<std::optional<fs::path>, 2> private_roots() {
  std::optional<fs::path> dot;
  if (auto home = home_dir(); home && !home->empty()) dot = (*home / ".morvik").lexically_normal();
  std::optional<fs::path> data;
  if (auto d = app_data_dir(); d && !d->empty()) data = d->lexically_normal();
  return {dot, data};
}

bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing "" of a root written with "/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

fs::path absolute_normal(const fs::path& path) {
  std::error_code ec;
  fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
  return abs.lexically_normal();
}

// Takes group and other bits from one entry of the user's; links are left.
void tighten(const fs::path& entry) {
  struct stat st{};
  if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
  mode_t want = S_ISDIR(st.st_mode) ? 0700 : (st.st_mode & 0700);
  if ((st.st_mode & 07777) != want) ::chmod(entry.c_str(), want);
}

}  // namespace

bool is_private_path(const fs::path& path) {
  fs::path p = absolute_normal(path);
  for (const auto& root : private_roots())
    if (root && inside(p, *root)) return true;
  return false;
}

unsigned private_file_mode(const fs::path& path, unsigned mode) {
  return is_private_path(path) ? (mode & ~unsigned{kOthers}) : mode;
}

void create_directories_private(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  fs::path target = absolute_normal(folder);
  fs::path so_far;
  for (const auto& part : target) {
    so_far /= part;
    struct stat st{};
    if (::stat(so_far.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::not_a_directory);
        return;
      }
      continue;
    }
    if (::mkdir(so_far.c_str(), is_private_path(so_far) ? 0700 : 0777) != 0 && errno != EEXIST) {
      ec = std::error_code(errno, std::generic_category());
      return;
    }
  }
}

void tighten_private_folders() {
  for (const auto& root : private_roots()) {
    if (!root) continue;
    struct stat st{};
    if (::lstat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    tighten(*root);
    std::error_code ec;
    // Links are not followed, so nothing outside the root is reached.
    const fs::path key_file = *root / kProtectionKeyFile;
    for (fs::recursive_directory_iterator it(*root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
      if (it->path() != key_file) tighten(it->path());
  }
}

}  // namespace morvik::platform
