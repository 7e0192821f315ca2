// Commands of this area, in the order of the command table.
#include "commands/ssh/ssh_commands.hpp"
#include "lib/command_table.hpp"

namespace morvik {

void register_ssh_commands(CommandTable& table) {
  table.add(ssh_connect_command());
  table.add(ssh_disconnect_command());
  table.add(ssh_status_command());
  table.add(ssh_execute_command_command());
  table.add(ssh_read_file_command());
  table.add(ssh_write_file_command());
  table.add(ssh_read_directory_command());
  table.add(ssh_spawn_shell_command());
  table.add(ssh_write_shell_stdin_command());
  table.add(ssh_kill_shell_command());
}

}  // namespace morvik
