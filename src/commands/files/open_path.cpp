// open_path: hands an existing file or folder to the system's opener (the
// setting "opener") as one argument, without waiting for it.
#include <sys/stat.h>

#include "commands/files/file_commands.hpp"
#include "platform/opener.hpp"

namespace morvik {

namespace {

Outcome open_path(App&, const Args& args) {
  const std::string& path = args.text("path");
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Outcome::failure("Pfad existiert nicht: " + path);
  // A relative path beginning with "-" would be read as an option by the
  // opener; "./" in front names the same file.
  std::string target = path.front() == '-' ? "./" + path : path;
  std::string error = platform::open_with_system(target);
  if (!error.empty()) return Outcome::failure(error);
  return Outcome::success();
}

}  // namespace

CommandEntry open_path_command() {
  return {"open_path", CommandKind::Sync, CommandContext::None, {{"path", ArgKind::Text}}, open_path};
}

}  // namespace morvik
