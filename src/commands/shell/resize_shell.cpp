// resize_shell: sets the size of the running shell's terminal (its foreground
// program hears of it by SIGWINCH); without a shell nothing changes.
#include "commands/shell/shell_commands.hpp"

namespace morvik {

namespace {

Outcome resize_shell(App& app, const Args& args) {
  platform::TerminalSize size{args.u16("cols"), args.u16("rows")};
  auto state = app.states().get<ShellProcessState>();
  std::lock_guard lock(state->terminal->mutex);
  if (state->terminal->value) state->terminal->value->resize_terminal(size);
  return Outcome::success();
}

}  // namespace

CommandEntry resize_shell_command() {
  return {"resize_shell", CommandKind::Async, CommandContext::App, {{"cols", ArgKind::U16}, {"rows", ArgKind::U16}},
          resize_shell};
}

}  // namespace morvik
