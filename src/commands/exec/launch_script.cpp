/*
 * Builds a small sh script as text and writes it to a uniquely named file in a folder kept for the
 * current user. launch_script_text passes title and folder through sh_quote, so both stay plain
 * data, while the command goes in as shell code. write_launch_script first has private_folder make
 * or check the folder and then hands the file's path back through `path`.
 */
#include "commands/exec/launch_script.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/atomic_file.hpp"

namespace morvik {

// A single quote cannot be escaped inside single quotes, so it closes the quoting, adds an escaped
// quote and reopens: it's becomes 'it'\''s'.
std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string launch_script_text(std::string_view title, std::string_view folder, std::string_view command) {
  // Control characters would reach the terminal as escape sequences.
  std::string plain_title;
  for (char c : title) plain_title += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  std::string s;
  s += "#!/bin/sh\n";
  // Runs before the command, so the file is gone even when the terminal is closed early.
  s += "rm -f -- \"$0\"\n";
  s += "printf '\\033]0;%s\\007' " + sh_quote(plain_title) + "\n";
  s += "cd -- " + sh_quote(folder) + "\n";
  s += std::string(command) + "\n";
  s += "printf '%s' 'Weiter mit der Eingabetaste . . . '\n";
  s += "read -r _\n";
  return s;
}

namespace {

// Makes (or checks) the private folder: a real folder of this user that no
// one else may enter.
bool private_folder(std::string& dir, std::string& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
    dir = std::string(runtime) + "/morvik-launch";
  else
    dir = "/tmp/morvik-launch-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = platform::os_error_text(errno);
    return false;
  }
  struct stat st{};
  // lstat does not follow links, so a link at this name fails the folder test below.
  if (::lstat(dir.c_str(), &st) != 0) {
    error = platform::os_error_text(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    error = dir + " ist kein eigener Ordner dieses Benutzers";
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    error = platform::os_error_text(errno);
    return false;
  }
  return true;
}

}  // namespace

bool write_launch_script(const std::string& text, std::string& path, std::string& error) {
  std::string dir;
  if (!private_folder(dir, error)) return false;
  std::string name = dir + "/morvik_run_XXXXXX.sh";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  // The 3 is the length of ".sh"; the six X before it are replaced in the buffer.
  int fd = ::mkostemps(buf.data(), 3, O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) {
    error = platform::os_error_text(errno);
    return false;
  }
  path.assign(buf.data());
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = platform::os_error_text(errno);
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace morvik
