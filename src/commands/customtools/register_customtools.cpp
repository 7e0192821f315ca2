// Commands of this area, in the order of the command table.
#include "commands/customtools/commands.hpp"
#include "lib/command_table.hpp"

namespace morvik {

void register_custom_tool_commands(CommandTable& table) {
  table.add(customtools::get_custom_tools_dir_command());
  table.add(customtools::list_custom_tools_command());
  table.add(customtools::create_custom_tool_command());
  table.add(customtools::delete_custom_tool_command());
  table.add(customtools::execute_custom_tool_command());
}

}  // namespace morvik
