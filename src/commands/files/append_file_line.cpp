// append_file_line: adds one line to the end of a file, for the append-only
// records (the audit's day file). The file is opened for appending (created
// when missing, parent folders too), the line and its line feed go out in one
// write, and the file is synced before the answer, so the cost of a line does
// not grow with the file. What is no regular file is refused before anything
// is written, and a pipe without a reader never holds up the call.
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

Outcome append_file_line(App&, const Args& args) {
  const std::string& path = args.text("path");
  std::string line = args.text("line");
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  keep_log_file_private(path);
  fs::path parent = fs::path(path).parent_path();
  struct stat st{};
  if (!parent.empty() && ::stat(parent.c_str(), &st) != 0) {
    std::error_code ec;
    platform::create_directories_private(parent, ec);
    if (ec) return Outcome::failure(platform::german_os_error(ec, platform::Access::Write));
  }
  const std::string refusal = "Keine regulaere Datei: " + path;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Outcome::failure(refusal);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC,
                  platform::private_file_mode(path, 0666));
  if (fd < 0) return Outcome::failure(errno == ENXIO || errno == EISDIR ? refusal : platform::german_os_error(errno, platform::Access::Write));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Outcome::failure(refusal);
  }
  // The line goes out in one write call (a regular file takes it whole), so it
  // never interleaves with another writer's. A write that stops part way (a full disk) is cut back off, so no
  // half line stays at the end of the file.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      if (left != line.size()) (void)!::ftruncate(fd, st.st_size);
      ::close(fd);
      return Outcome::failure(platform::german_os_error(err, platform::Access::Write));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return Outcome::failure(platform::german_os_error(err, platform::Access::Write));
  }
  if (::close(fd) != 0 && errno != EINTR) return Outcome::failure(platform::german_os_error(errno, platform::Access::Write));
  return Outcome::success();
}

}  // namespace

CommandEntry append_file_line_command() {
  return {"append_file_line", CommandKind::Sync, CommandContext::None,
          {{"path", ArgKind::Text}, {"line", ArgKind::Text}}, append_file_line};
}

}  // namespace morvik
