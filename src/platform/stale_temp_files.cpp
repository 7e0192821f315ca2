#include "platform/stale_temp_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <set>
#include <string>

namespace morvik::platform {

namespace {

constexpr std::string_view kMarker = ".tmp-";
constexpr std::size_t kSuffixLength = 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_base36(char c) { return is_digit(c) || (c >= 'a' && c <= 'z'); }

}  // namespace

bool is_atomic_temp_name(std::string_view name) {
  std::size_t at = name.rfind(kMarker);
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = name.substr(at + kMarker.size());
  std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos) return false;
  for (char c : rest.substr(0, dash))
    if (!is_digit(c)) return false;
  std::string_view suffix = rest.substr(dash + 1);
  if (suffix.size() != kSuffixLength) return false;
  for (char c : suffix)
    if (!is_base36(c)) return false;
  return true;
}

std::size_t remove_stale_temp_files(const std::filesystem::path& folder, std::chrono::seconds min_age) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec);
  if (ec) return 0;
  const std::time_t now = std::time(nullptr);
  std::size_t removed = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& entry = it->path();
    if (!is_atomic_temp_name(entry.filename().native())) continue;
    struct stat st{};
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtim.tv_sec <= min_age.count()) continue;
    if (::unlink(entry.c_str()) == 0) ++removed;
  }
  return removed;
}

void remove_stale_temp_files_once(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard lock(mutex);
    if (!swept.insert(folder.native()).second) return;
  }
  remove_stale_temp_files(folder);
}

}  // namespace morvik::platform
