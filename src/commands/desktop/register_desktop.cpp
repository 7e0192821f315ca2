// Commands of this area, in the order of the command table.
#include "commands/desktop/auto_login.hpp"
#include "commands/desktop/desktop_commands.hpp"
#include "lib/command_table.hpp"

namespace morvik {

void register_desktop_commands(CommandTable& table) {
  table.add(ui_interact_window_command());
  table.add(detect_window_elements_command());
  table.add(take_desktop_screenshot_command());
  table.add(launch_and_monitor_command());
  table.add(set_auto_login_command());
  table.add(clear_auto_login_command());
}

}  // namespace morvik
