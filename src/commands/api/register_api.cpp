// Commands of this area, in the order of the command table.
#include "lib/command_table.hpp"

namespace morvik {

CommandEntry api_request_command();

void register_api_commands(CommandTable& table) { table.add(api_request_command()); }

}  // namespace morvik
