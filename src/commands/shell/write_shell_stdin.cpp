// write_shell_stdin: hands the text unchanged to the local shell's input writer.
#include "commands/shell/shell_commands.hpp"

namespace morvik {

namespace {

Outcome write_shell_stdin(App& app, const Args& args) {
  auto state = app.states().get<ShellProcessState>();
  std::lock_guard lock(state->stdin_sender->mutex);
  auto& sender = state->stdin_sender->value;
  if (!sender) return Outcome::failure("Keine aktive Shell");
  if (!sender->send(args.text("data"))) return Outcome::failure("stdin-Fehler: channel closed");
  return Outcome::success();
}

}  // namespace

CommandEntry write_shell_stdin_command() {
  return {"write_shell_stdin", CommandKind::Async, CommandContext::App, {{"data", ArgKind::Text}},
          write_shell_stdin};
}

}  // namespace morvik
