// Commands of this area, in the order of the command table.
#include "lib/command_table.hpp"

namespace morvik {

CommandEntry web_search_command();

void register_web_search_commands(CommandTable& table) { table.add(web_search_command()); }

}  // namespace morvik
