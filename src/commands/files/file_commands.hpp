// The local file, command-line and launch commands of this area.
#pragma once
#include "lib/command_table.hpp"

namespace morvik {

CommandEntry read_directory_command();
CommandEntry read_file_content_command();
CommandEntry read_file_binary_command();
CommandEntry write_file_content_command();
CommandEntry open_path_command();
CommandEntry execute_command_command();
CommandEntry launch_program_command();

}  // namespace morvik
