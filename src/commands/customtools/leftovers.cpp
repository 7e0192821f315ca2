/*
 * Sweeps temporary entries of interrupted writes out of the tools folder, at two levels. The outer
 * pass looks at the direct subfolders: one with a temporary name goes as a whole once it counts as
 * abandoned, and the others are searched one level deep for temporary files. Both levels share one
 * abandonment test, built on the writer's process id and the entry's age.
 */
#include "commands/customtools/leftovers.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include "platform/stale_temp_files.hpp"

namespace morvik::customtools {

namespace fs = std::filesystem;

namespace {

// The process id in "<...>.tmp-<pid>-<suffix>"; 0 when there is none.
long writer_pid(const std::string& name) {
  // stol stops at the first non-digit, so "x.tmp-412-ab" gives 412; text without leading digits
  // throws and becomes 0.
  auto at = name.rfind(".tmp-");
  if (at == std::string::npos) return 0;
  try {
    return std::stol(name.substr(at + 5));
  } catch (...) {
    return 0;
  }
}

// A leftover of a writer that is gone, or one nobody touched for a minute.
bool abandoned(const fs::path& entry, const struct stat& st) {
  long pid = writer_pid(entry.filename().string());
  // Signal 0 sends nothing and only probes the process. Only ESRCH proves it gone; with EPERM it
  // exists, so the age decides.
  if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  return std::time(nullptr) - st.st_mtim.tv_sec > platform::kStaleTempAge.count();
}

std::size_t clean_tool_folder(const fs::path& folder) {
  std::error_code ec;
  std::size_t removed = 0, others = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    struct stat st{};
    if (platform::is_atomic_temp_name(entry.filename().native()) && ::lstat(entry.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && abandoned(entry, st) && fs::remove(entry, ec)) {
      ++removed;
    } else {
      // Everything kept counts here, including a temporary file still too fresh, and so keeps the
      // folder from being removed below.
      ++others;
    }
  }
  // A folder that only ever held a cut-short write is no tool.
  if (!ec && removed > 0 && others == 0) fs::remove(folder, ec);
  return removed;
}

}  // namespace

std::size_t remove_custom_tool_leftovers(const fs::path& tools_dir) {
  std::error_code ec;
  std::size_t removed = 0;
  for (fs::directory_iterator it(tools_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    struct stat st{};
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (platform::is_atomic_temp_name(entry.filename().native())) {
      std::error_code rec;
      if (abandoned(entry, st) && fs::remove_all(entry, rec) > 0 && !rec) ++removed;
      continue;
    }
    removed += clean_tool_folder(entry);
  }
  return removed;
}

void remove_custom_tool_leftovers_once(const fs::path& tools_dir) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard lock(mutex);
    // The lock covers only the bookkeeping, so a second caller returns at once, even while the
    // first is still sweeping.
    if (!swept.insert(tools_dir.native()).second) return;
  }
  remove_custom_tool_leftovers(tools_dir);
}

}  // namespace morvik::customtools
