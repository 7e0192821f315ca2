// ssh_kill_shell: stops the server's remote shell and waits for its end; no
// ssh_shell:exit follows. Answers null also when no shell ran.
#include "commands/ssh/ssh_commands.hpp"
#include "commands/ssh/ssh_exec.hpp"

namespace morvik {

namespace {

Outcome ssh_kill_shell(App& app, const Args& args) {
  auto state = app.states().get<SSHSessionState>();
  std::lock_guard lock(state->shells->mutex);
  auto it = state->shells->value.find(args.text("serverId"));
  if (it != state->shells->value.end()) {
    SshShell shell = std::move(it->second);
    state->shells->value.erase(it);
    stop_ssh_shell(shell);
  }
  return Outcome::success();
}

}  // namespace

CommandEntry ssh_kill_shell_command() {
  return {"ssh_kill_shell", CommandKind::Async, CommandContext::App, {{"serverId", ArgKind::Text}}, ssh_kill_shell};
}

}  // namespace morvik
