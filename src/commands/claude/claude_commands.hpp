// The commands of the Claude Code bridge, one per file.
#pragma once
#include <chrono>

#include "lib/command_table.hpp"

namespace morvik::claude {

CommandEntry get_claude_binary_path_command();
CommandEntry spawn_claude_command();
CommandEntry send_to_claude_command();
CommandEntry kill_claude_command();
CommandEntry run_claude_print_command();

// How spawn_claude waits for a CLI it told to stop: this many rounds of this
// interval before it gives the old run up. Tests shorten the interval.
inline constexpr int kStopWaitRounds = 60;
extern std::chrono::milliseconds stop_wait_interval;

}  // namespace morvik::claude
