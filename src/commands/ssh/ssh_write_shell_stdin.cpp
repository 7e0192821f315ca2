// ssh_write_shell_stdin: hands the text unchanged to the server's remote shell.
#include "commands/ssh/ssh_commands.hpp"
#include "commands/ssh/ssh_state.hpp"

namespace morvik {

namespace {

Outcome ssh_write_shell_stdin(App& app, const Args& args) {
  auto state = app.states().get<SSHSessionState>();
  std::lock_guard lock(state->shells->mutex);
  auto it = state->shells->value.find(args.text("serverId"));
  // An entry still starting has no input yet.
  if (it == state->shells->value.end() || !it->second.stdin_sender)
    return Outcome::failure("Keine SSH Shell aktiv fuer diesen Server");
  if (!it->second.stdin_sender->send(args.text("data"))) return Outcome::failure("SSH Shell stdin Fehler");
  return Outcome::success();
}

}  // namespace

CommandEntry ssh_write_shell_stdin_command() {
  return {"ssh_write_shell_stdin",
          CommandKind::Async,
          CommandContext::App,
          {{"serverId", ArgKind::Text}, {"data", ArgKind::Text}},
          ssh_write_shell_stdin};
}

}  // namespace morvik
