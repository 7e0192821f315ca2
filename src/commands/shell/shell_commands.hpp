// The commands of the local shell, one per file, and the shell task they start.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/shell/shell_state.hpp"
#include "lib/command_table.hpp"

namespace morvik {

CommandEntry spawn_shell_command();
CommandEntry write_shell_stdin_command();
CommandEntry kill_shell_command();
CommandEntry resize_shell_command();
CommandEntry ack_shell_output_command();

// The program and flags of the local shell: setting "local_shell", split at
// spaces. Default "/bin/bash -i".
std::vector<std::string> local_shell_argv();

// The shell task: starts the shell, forwards its output as events, waits for
// its end or the kill, then clears the state. Blocks until all of that is done.
void run_shell_process(App& app, std::optional<std::string> cwd, std::shared_ptr<StopSignal> signal,
                       std::shared_ptr<TextReceiver> input, ShellProcessState state);

}  // namespace morvik
