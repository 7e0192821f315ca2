// Commands of this area, in the order of the command table.
#include "lib/command_table.hpp"

namespace morvik {

void register_ssh_commands(CommandTable& table) {}

}  // namespace morvik
