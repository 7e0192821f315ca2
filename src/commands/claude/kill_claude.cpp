// kill_claude: closes the running CLI's input and sends its task the kill
// signal. The task terminates the process group and reports "claude:exit".
#include "commands/claude/claude_commands.hpp"
#include "commands/claude/claude_state.hpp"

namespace morvik::claude {

namespace {

Outcome body(App& app, const Args&) {
  auto state = app.states().get<ClaudeProcessState>();
  std::shared_ptr<ClaudeStdin> input;
  {
    std::lock_guard lock(state->stdin->mutex);
    input = std::move(state->stdin->handle);
  }
  std::optional<ClaudeKillSender> sender;
  {
    std::lock_guard lock(state->kill_sender->mutex);
    sender = std::move(state->kill_sender->sender);
    state->kill_sender->sender.reset();
  }
  if (sender) sender->send();
  // Closed after the signal: a send blocked on a CLI that does not read ends
  // when the process dies, and only then can its input be closed.
  input.reset();
  if (!sender) return Outcome::failure("Kein laufender Claude-Prozess");
  return Outcome::success(nullptr);
}

}  // namespace

CommandEntry kill_claude_command() {
  return {"kill_claude", CommandKind::Async, CommandContext::App, {}, body};
}

}  // namespace morvik::claude
