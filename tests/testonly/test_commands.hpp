// Commands that only test builds register: they exercise the calling
// convention (every argument kind, thread, ordering and events) without
// depending on any real command.
#pragma once
#include "lib/command_table.hpp"

namespace morvik::testonly {

void add_test_commands(CommandTable& table);

}  // namespace morvik::testonly
