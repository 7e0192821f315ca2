// delete_custom_tool: removes a tool's folder with everything in it.
#include <sys/stat.h>

#include <cerrno>

#include "commands/customtools/commands.hpp"
#include "commands/customtools/tool_folder.hpp"
#include "platform/atomic_file.hpp"

namespace morvik::customtools {

namespace {

namespace fs = std::filesystem;

Outcome delete_custom_tool(App&, const Args& a) {
  const std::string& name = a.text("name");
  const std::string missing = "Tool '" + name + "' existiert nicht";
  if (!is_tool_name(name)) return Outcome::failure(missing);
  auto tool_dir = custom_tools_dir() / name;
  struct stat st{};
  if (::stat(tool_dir.c_str(), &st) != 0) return Outcome::failure(missing);

  std::error_code ec;
  auto link = fs::symlink_status(tool_dir, ec);
  if (!ec && link.type() != fs::file_type::symlink && link.type() != fs::file_type::directory) {
    // A plain file of that name is no tool: it is left alone.
    return Outcome::failure("Kann Tool nicht loeschen: " + platform::os_error_text(ENOTDIR));
  }
  // A link is removed itself; what it points to is not touched.
  fs::remove_all(tool_dir, ec);
  if (ec) return Outcome::failure("Kann Tool nicht loeschen: " + platform::os_error_text(ec));
  return Outcome::success("Tool '" + name + "' geloescht");
}

}  // namespace

CommandEntry delete_custom_tool_command() {
  return {"delete_custom_tool", CommandKind::Async, CommandContext::None, {{"name", ArgKind::Text}},
          delete_custom_tool};
}

}  // namespace morvik::customtools
