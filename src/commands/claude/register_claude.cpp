// Commands of this area, in the order of the command table.
#include "commands/claude/claude_commands.hpp"
#include "lib/command_table.hpp"

namespace morvik {

void register_claude_commands(CommandTable& table) {
  table.add(claude::get_claude_binary_path_command());
  table.add(claude::spawn_claude_command());
  table.add(claude::send_to_claude_command());
  table.add(claude::kill_claude_command());
  table.add(claude::run_claude_print_command());
}

}  // namespace morvik
