// read_file_content: a whole file as strict UTF-8 text.
#include <sys/stat.h>

#include "commands/files/file_commands.hpp"
#include "platform/atomic_file.hpp"
#include "platform/utf8.hpp"

namespace morvik {

namespace {

Outcome read_file_content(App&, const Args& args) {
  const std::string& path = args.text("path");
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Outcome::failure("Datei existiert nicht: " + path);
  std::string bytes;
  std::error_code ec;
  if (!platform::read_file(path, bytes, ec)) return Outcome::failure(platform::os_error_text(ec));
  if (!platform::is_valid_utf8(bytes)) return Outcome::failure("stream did not contain valid UTF-8");
  return Outcome::success(Json(std::move(bytes)));
}

}  // namespace

CommandEntry read_file_content_command() {
  return {"read_file_content", CommandKind::Sync, CommandContext::None, {{"path", ArgKind::Text}}, read_file_content};
}

}  // namespace morvik
