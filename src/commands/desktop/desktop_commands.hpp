// The desktop automation commands of this area.
#pragma once
#include "lib/command_table.hpp"

namespace morvik {

CommandEntry ui_interact_window_command();
CommandEntry detect_window_elements_command();
CommandEntry take_desktop_screenshot_command();
CommandEntry launch_and_monitor_command();

}  // namespace morvik
