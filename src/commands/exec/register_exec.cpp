// Commands of this area, in the order of the command table.
#include "commands/exec/exec_commands.hpp"
#include "lib/command_table.hpp"

namespace morvik {

void register_exec_commands(CommandTable& table) {
  table.add(execute_command_command());
  table.add(launch_program_command());
}

}  // namespace morvik
