// ssh_execute_command: runs a command line on the server, optionally in a
// folder, and answers its output; a time-out is an ordinary answer.
#include <algorithm>

#include "commands/ssh/remote_records.hpp"
#include "commands/ssh/ssh_commands.hpp"
#include "commands/ssh/ssh_exec.hpp"

namespace morvik {

namespace {

// Longer than any wait anyone means; keeps the deadline arithmetic in range.
constexpr uint64_t kLongestTimeoutMs = uint64_t{1} << 40;

Outcome ssh_execute_command(App& app, const Args& args) {
  auto state = app.states().get<SSHSessionState>();
  const std::string& id = args.text("serverId");
  // Held until the run has finished: one-shot remote runs go one at a time.
  std::lock_guard lock(state->connections->mutex);
  auto it = state->connections->value.find(id);
  if (it == state->connections->value.end()) return Outcome::failure("Keine SSH-Verbindung fuer Server: " + id);

  // The command line runs as given: running it is this command's purpose.
  std::string remote = args.text("command");
  if (auto cwd = args.opt_text("cwd")) remote = "cd " + quote_remote_path(*cwd) + " && " + remote;
  uint64_t ms = std::min(args.opt_u64("timeoutMs").value_or(30000), kLongestTimeoutMs);

  SshRun run;
  if (auto error = ssh_exec(it->second, remote, std::chrono::milliseconds(ms), run)) {
    if (error->find("Timeout") != std::string::npos)
      return Outcome::success(to_json(remote::CommandOutput{"", "Befehl Timeout ueberschritten", std::nullopt, true}));
    return Outcome::failure(*error);
  }
  return Outcome::success(
      to_json(remote::CommandOutput{std::move(run.stdout_text), std::move(run.stderr_text), run.exit_code, false}));
}

}  // namespace

CommandEntry ssh_execute_command_command() {
  return {"ssh_execute_command",
          CommandKind::Async,
          CommandContext::App,
          {{"serverId", ArgKind::Text},
           {"command", ArgKind::Text},
           {"cwd", ArgKind::OptText},
           {"timeoutMs", ArgKind::OptU64}},
          ssh_execute_command};
}

}  // namespace morvik
