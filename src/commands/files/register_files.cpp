// Commands of this area, in the order of the command table.
#include "commands/files/file_commands.hpp"
#include "lib/command_table.hpp"

namespace morvik {

void register_file_commands(CommandTable& table) {
  table.add(read_directory_command());
  table.add(read_directory_digest_command());
  table.add(read_directory_compact_command());
  table.add(read_file_content_command());
  table.add(read_file_binary_command());
  table.add(write_file_content_command());
  table.add(append_file_line_command());
  table.add(open_path_command());
  table.add(real_path_command());
}

}  // namespace morvik
