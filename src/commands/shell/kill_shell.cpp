// kill_shell: sends the kill to the shell task and answers without waiting;
// the end is announced by shell:exit with null.
#include "commands/shell/shell_commands.hpp"

namespace morvik {

namespace {

Outcome kill_shell(App& app, const Args&) {
  auto state = app.states().get<ShellProcessState>();
  std::lock_guard lock(state->kill_sender->mutex);
  std::optional<KillSender> sender = std::move(state->kill_sender->value);
  state->kill_sender->value.reset();
  if (!sender) return Outcome::failure("Keine laufende Shell");
  sender->send();  // the task may already have left its wait: nothing to do then
  return Outcome::success();
}

}  // namespace

CommandEntry kill_shell_command() {
  return {"kill_shell", CommandKind::Async, CommandContext::App, {}, kill_shell};
}

}  // namespace morvik
