// write_file_content: creates missing parent folders, then creates or
// truncates the file and writes the text's UTF-8 bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "commands/files/file_commands.hpp"
#include "commands/files/private_log_files.hpp"
#include "platform/atomic_file.hpp"

namespace morvik {

namespace {

Outcome write_file_content(App&, const Args& args) {
  const std::string& path = args.text("path");
  const std::string& content = args.text("content");
  keep_log_file_private(path);
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  struct stat st{};
  if (!parent.empty() && ::stat(parent.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return Outcome::failure(platform::os_error_text(ec));
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Outcome::failure(platform::os_error_text(errno));
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Outcome::failure(platform::os_error_text(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return Outcome::failure(platform::os_error_text(errno));
  return Outcome::success();
}

}  // namespace

CommandEntry write_file_content_command() {
  return {"write_file_content", CommandKind::Sync, CommandContext::None,
          {{"path", ArgKind::Text}, {"content", ArgKind::Text}}, write_file_content};
}

}  // namespace morvik
