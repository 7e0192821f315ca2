// Commands of this area, in the order of the command table.
#include "commands/shell/shell_commands.hpp"
#include "lib/command_table.hpp"

namespace morvik {

void register_shell_commands(CommandTable& table) {
  table.add(spawn_shell_command());
  table.add(write_shell_stdin_command());
  table.add(resize_shell_command());
  table.add(kill_shell_command());
  table.add(ack_shell_output_command());
}

}  // namespace morvik
