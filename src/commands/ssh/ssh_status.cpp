// ssh_status: whether a connection is recorded for the id; no network traffic.
#include "commands/ssh/ssh_commands.hpp"
#include "commands/ssh/ssh_state.hpp"

namespace morvik {

namespace {

Outcome ssh_status(App& app, const Args& args) {
  auto state = app.states().get<SSHSessionState>();
  std::lock_guard lock(state->connections->mutex);
  return Outcome::success(state->connections->value.count(args.text("serverId")) != 0);
}

}  // namespace

CommandEntry ssh_status_command() {
  return {"ssh_status", CommandKind::Async, CommandContext::App, {{"serverId", ArgKind::Text}}, ssh_status};
}

}  // namespace morvik
