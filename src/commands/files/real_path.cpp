// real_path: the file a write to `path` would land on. A relative path is
// taken from the working folder; every symbolic link on the way is followed
// (those of the folders and that of the file itself, a dangling one to the
// name it points at); ".", ".." and repeated "/" are resolved in the order the
// system would. What does not exist yet is appended as written.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>

#include "commands/files/file_commands.hpp"
#include "platform/atomic_file.hpp"
#include "platform/german_os_error.hpp"

namespace morvik {

namespace {

namespace fs = std::filesystem;

// The system's own limit of links followed in one path.
constexpr int kMaxLinks = 40;

std::deque<std::string> parts_of(const std::string& path) {
  std::deque<std::string> out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) out.emplace_back(path, at, end - at);
    at = end + 1;
  }
  return out;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

Outcome real_path(App&, const Args& args) {
  const std::string& path = args.text("path");
  if (path.empty()) return Outcome::failure(platform::german_os_error(ENOENT, platform::Access::Read));
  std::string start = path;
  if (path.front() != '/') {
    std::error_code ec;
    start = fs::current_path(ec).string() + "/" + path;
    if (ec) return Outcome::failure(platform::german_os_error(ec, platform::Access::Read));
  }
  std::deque<std::string> todo = parts_of(start);
  std::string done = "/";
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      done = parent_of(done);
      continue;
    }
    std::string next = done == "/" ? "/" + part : done + "/" + part;
    struct stat st{};
    if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      done = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return Outcome::failure(platform::german_os_error(ELOOP, platform::Access::Read));
    std::error_code ec;
    std::string target = fs::read_symlink(next, ec).string();
    if (ec) return Outcome::failure(platform::german_os_error(ec, platform::Access::Read));
    // The link's own text takes its place; a relative one reads from its folder.
    auto inner = parts_of(target);
    todo.insert(todo.begin(), inner.begin(), inner.end());
    if (!target.empty() && target.front() == '/') done = "/";
  }
  return Outcome::success(Json(done));
}

}  // namespace

CommandEntry real_path_command() {
  return {"real_path", CommandKind::Sync, CommandContext::None, {{"path", ArgKind::Text}}, real_path};
}

}  // namespace morvik
