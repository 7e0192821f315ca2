// get_custom_tools_dir: makes sure the custom tools folder exists and answers its path.
#include "commands/customtools/commands.hpp"
#include "commands/customtools/leftovers.hpp"
#include "commands/customtools/tool_folder.hpp"
#include "platform/atomic_file.hpp"

namespace morvik::customtools {

namespace {

// create_directories reports no error when the folder is already there, so ec means it could not
// be made. The sweep comes second because it iterates that folder.
Outcome get_custom_tools_dir(App&, const Args&) {
  auto dir = custom_tools_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Outcome::failure("Kann Ordner nicht erstellen: " + platform::os_error_text(ec));
  // The count of removed leftovers is dropped, so a sweep that removes nothing does not fail the
  // command.
  remove_custom_tool_leftovers_once(dir);
  return Outcome::success(path_text(dir));
}

}  // namespace

CommandEntry get_custom_tools_dir_command() {
  return {"get_custom_tools_dir", CommandKind::Async, CommandContext::None, {}, get_custom_tools_dir};
}

}  // namespace morvik::customtools
