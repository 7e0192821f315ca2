// ssh_disconnect: stops the server's remote shell, then forgets its record.
#include "commands/ssh/ssh_commands.hpp"
#include "commands/ssh/ssh_exec.hpp"

namespace morvik {

namespace {

Outcome ssh_disconnect(App& app, const Args& args) {
  auto state = app.states().get<SSHSessionState>();
  const std::string& id = args.text("serverId");
  {
    std::lock_guard lock(state->shells->mutex);
    auto it = state->shells->value.find(id);
    if (it != state->shells->value.end()) {
      SshShell shell = std::move(it->second);
      state->shells->value.erase(it);
      stop_ssh_shell(shell);
    }
  }
  {
    std::lock_guard lock(state->connections->mutex);
    state->connections->value.erase(id);
  }
  return Outcome::success();
}

}  // namespace

CommandEntry ssh_disconnect_command() {
  return {"ssh_disconnect", CommandKind::Async, CommandContext::App, {{"serverId", ArgKind::Text}}, ssh_disconnect};
}

}  // namespace morvik
