// The custom-tool commands, one per file.
#pragma once
#include "lib/command_table.hpp"

namespace morvik::customtools {

CommandEntry get_custom_tools_dir_command();
CommandEntry list_custom_tools_command();
CommandEntry create_custom_tool_command();
CommandEntry delete_custom_tool_command();
CommandEntry execute_custom_tool_command();

}  // namespace morvik::customtools
