// ssh_read_file: the text of a remote file (cat over ssh).
#include "commands/ssh/ssh_commands.hpp"
#include "commands/ssh/ssh_exec.hpp"

namespace morvik {

namespace {

Outcome ssh_read_file(App& app, const Args& args) {
  auto state = app.states().get<SSHSessionState>();
  const std::string& id = args.text("serverId");
  std::lock_guard lock(state->connections->mutex);
  auto it = state->connections->value.find(id);
  if (it == state->connections->value.end()) return Outcome::failure("Keine SSH-Verbindung fuer Server: " + id);

  SshRun run;
  if (auto error = ssh_exec(it->second, "cat " + quote_remote_path(args.text("path")), std::chrono::seconds(30), run))
    return Outcome::failure(*error);
  if (run.exit_code != 0) return Outcome::failure("Datei konnte nicht gelesen werden: " + trim(run.stderr_text));
  return Outcome::success(Json(std::move(run.stdout_text)));
}

}  // namespace

CommandEntry ssh_read_file_command() {
  return {"ssh_read_file",
          CommandKind::Async,
          CommandContext::App,
          {{"serverId", ArgKind::Text}, {"path", ArgKind::Text}},
          ssh_read_file};
}

}  // namespace morvik
