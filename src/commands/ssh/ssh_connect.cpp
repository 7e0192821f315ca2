// ssh_connect: tests a server with "echo ok" and records it under its id.
#include "commands/ssh/ssh_commands.hpp"
#include "commands/ssh/ssh_exec.hpp"

namespace morvik {

namespace {

Outcome ssh_connect(App& app, const Args& args) {
  auto state = app.states().get<SSHSessionState>();
  const std::string& id = args.text("serverId");
  SshConnection wanted{args.text("host"), args.text("user"), args.opt_text("keyPath"), args.u16("port")};
  if (wanted.key_path && wanted.key_path->empty()) wanted.key_path.reset();

  // A recorded id with the same values is connected already. One whose host,
  // user, key or port changed is tested again: keeping the old record would
  // send every later action to the server the id no longer names.
  std::optional<SshConnection> before;
  {
    std::lock_guard lock(state->connections->mutex);
    auto it = state->connections->value.find(id);
    if (it != state->connections->value.end()) {
      if (it->second == wanted) return Outcome::success();
      before = it->second;
    }
  }
  auto forget_stale = [&] {
    if (!before) return;
    std::lock_guard lock(state->connections->mutex);
    auto it = state->connections->value.find(id);
    if (it != state->connections->value.end() && it->second == *before) state->connections->value.erase(it);
  };

  SshRun run;
  if (auto error = ssh_exec(wanted, "echo ok", std::chrono::seconds(15), run)) {
    forget_stale();
    return Outcome::failure(*error);
  }
  if (run.exit_code == 0 && trim(run.stdout_text).find("ok") != std::string::npos) {
    std::lock_guard lock(state->connections->mutex);
    state->connections->value[id] = wanted;
    return Outcome::success();
  }
  forget_stale();
  return Outcome::failure("SSH-Verbindung zu " + wanted.user + "@" + wanted.host + ":" + std::to_string(wanted.port) +
                          " fehlgeschlagen: " + trim(run.stderr_text));
}

}  // namespace

CommandEntry ssh_connect_command() {
  return {"ssh_connect",
          CommandKind::Async,
          CommandContext::App,
          {{"serverId", ArgKind::Text},
           {"host", ArgKind::Text},
           {"port", ArgKind::U16},
           {"user", ArgKind::Text},
           {"keyPath", ArgKind::OptText}},
          ssh_connect};
}

}  // namespace morvik
