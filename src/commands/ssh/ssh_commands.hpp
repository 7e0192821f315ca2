// The commands of the SSH area, one per file.
#pragma once
#include "lib/command_table.hpp"

namespace morvik {

CommandEntry ssh_connect_command();
CommandEntry ssh_disconnect_command();
CommandEntry ssh_status_command();
CommandEntry ssh_execute_command_command();
CommandEntry ssh_read_file_command();
CommandEntry ssh_write_file_command();
CommandEntry ssh_read_directory_command();
CommandEntry ssh_spawn_shell_command();
CommandEntry ssh_write_shell_stdin_command();
CommandEntry ssh_kill_shell_command();

}  // namespace morvik
