// write_file_content: creates missing parent folders, then writes the text's
// UTF-8 bytes as the file's whole new content. A regular file (new or
// existing) is written to a temporary file beside it and renamed over it, so
// a write that fails part way (a full disk, an I/O error) leaves the old
// content whole; the file keeps its mode, and a link is followed to its
// target, which is replaced. What is no regular file (a device, a pipe) is
// written in place, and so is a file whose folder we may not change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "commands/files/file_commands.hpp"
#include "commands/files/private_log_files.hpp"
#include "platform/atomic_file.hpp"
#include "platform/german_os_error.hpp"
#include "platform/private_files.hpp"

namespace morvik {

namespace {

namespace fs = std::filesystem;

// Follows symbolic links from `path` to the entry they end at, which need not
// exist (a dangling link names the file to create). Fails with ELOOP as
// open() would.
bool follow_links(fs::path& path, int& error) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) {
      error = ec.value();
      return false;
    }
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  error = ELOOP;
  return false;
}

// Creates or truncates the file and writes into it.
Outcome write_in_place(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Outcome::failure(platform::german_os_error(errno, platform::Access::Write));
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Outcome::failure(platform::german_os_error(err, platform::Access::Write));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return Outcome::failure(platform::german_os_error(errno, platform::Access::Write));
  return Outcome::success();
}

Outcome write_file_content(App&, const Args& args) {
  const std::string& path = args.text("path");
  const std::string& content = args.text("content");
  keep_log_file_private(path);
  fs::path parent = fs::path(path).parent_path();
  struct stat st{};
  if (!parent.empty() && ::stat(parent.c_str(), &st) != 0) {
    std::error_code ec;
    platform::create_directories_private(parent, ec);
    if (ec) return Outcome::failure(platform::german_os_error(ec, platform::Access::Write));
  }
  fs::path target = path;
  int link_error = 0;
  if (!follow_links(target, link_error)) return Outcome::failure(platform::german_os_error(link_error, platform::Access::Write));
  // Only a regular file we may write, or a name still free, is replaced
  // through a temporary file; the rest fails or is written as before.
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
    return write_in_place(path, content);
  if (!exists && target.filename().empty()) return write_in_place(path, content);
  std::error_code ec = platform::write_file_atomic_umask(target, content);
  // A writable file in a folder we may not change (or one with the sticky
  // bit) cannot be replaced, only overwritten, as it always could be.
  if (ec.value() == EACCES || ec.value() == EPERM) return write_in_place(path, content);
  if (ec) return Outcome::failure(platform::german_os_error(ec, platform::Access::Write));
  return Outcome::success();
}

}  // namespace

CommandEntry write_file_content_command() {
  return {"write_file_content", CommandKind::Sync, CommandContext::None,
          {{"path", ArgKind::Text}, {"content", ArgKind::Text}}, write_file_content};
}

}  // namespace morvik
