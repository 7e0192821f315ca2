// The command-line and launch commands of this area.
#pragma once
#include "lib/command_table.hpp"

namespace morvik {

CommandEntry execute_command_command();
CommandEntry launch_program_command();

}  // namespace morvik
