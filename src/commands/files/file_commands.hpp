// The local file commands of this area: read, write, list, open, resolve.
#pragma once
#include "lib/command_table.hpp"

namespace morvik {

CommandEntry read_directory_command();
CommandEntry read_directory_digest_command();
CommandEntry read_directory_compact_command();
CommandEntry read_file_content_command();
CommandEntry read_file_binary_command();
CommandEntry write_file_content_command();
CommandEntry append_file_line_command();
CommandEntry open_path_command();
CommandEntry real_path_command();

}  // namespace morvik
