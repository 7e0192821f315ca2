// read_file_content: a whole regular file of at most 50 MiB as strict UTF-8 text.
#include "commands/files/file_commands.hpp"
#include "platform/regular_file.hpp"
#include "platform/utf8.hpp"

namespace morvik {

namespace {

Outcome read_file_content(App&, const Args& args) {
  const std::string& path = args.text("path");
  platform::BoundedRead read = platform::read_regular_file(path);
  if (read.refusal != platform::ReadRefusal::None) return Outcome::failure(platform::refusal_text(path, read));
  if (!platform::is_valid_utf8(read.bytes)) return Outcome::failure("stream did not contain valid UTF-8");
  return Outcome::success(Json(std::move(read.bytes)));
}

}  // namespace

CommandEntry read_file_content_command() {
  return {"read_file_content", CommandKind::Sync, CommandContext::None, {{"path", ArgKind::Text}}, read_file_content};
}

}  // namespace morvik
