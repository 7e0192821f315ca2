// spawn_shell: starts the one local shell in a task of its own and answers at
// once; a start failure is reported by the event shell:error.
#include "commands/shell/shell_commands.hpp"

namespace morvik {

namespace {

Outcome spawn_shell(App& app, const Args& args) {
  ShellProcessState state = *app.states().get<ShellProcessState>();
  // Check and set in one step: two spawns arriving together never both start.
  bool expected = false;
  if (!state.is_running->compare_exchange_strong(expected, true)) return Outcome::failure("Shell laeuft bereits");

  auto signal = std::make_shared<StopSignal>();
  {
    std::lock_guard lock(state.kill_sender->mutex);
    state.kill_sender->value.emplace(signal);
  }
  auto [sender, receiver] = make_text_channel();
  {
    std::lock_guard lock(state.stdin_sender->mutex);
    state.stdin_sender->value.emplace(std::move(sender));
  }
  app.runtime().post_blocking([&app, cwd = args.opt_text("cwd"), signal, receiver, state] {
    run_shell_process(app, cwd, signal, receiver, state);
  });
  return Outcome::success();
}

}  // namespace

CommandEntry spawn_shell_command() {
  return {"spawn_shell", CommandKind::Async, CommandContext::App, {{"cwd", ArgKind::OptText}}, spawn_shell};
}

}  // namespace morvik
