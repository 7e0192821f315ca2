// send_to_claude: writes one message line to a CLI started without "--print".
#include "commands/claude/claude_commands.hpp"
#include "commands/claude/claude_state.hpp"
#include "commands/claude/console.hpp"

namespace morvik::claude {

namespace {

Outcome body(App& app, const Args& args) {
  const std::string& text = args.text("text");
  auto state = app.states().get<ClaudeProcessState>();
  if (!state->is_running->load()) return Outcome::failure("Kein laufender Claude-Prozess");
  std::shared_ptr<ClaudeStdin> handle;
  {
    std::lock_guard lock(state->stdin->mutex);
    handle = state->stdin->handle;
  }
  if (!handle) return Outcome::failure("Claude stdin nicht verfuegbar (--print Modus?)");
  // The slot is not held across the writes: kill_claude must get through
  // even while a write waits on a CLI that does not read. Sends to the same
  // child still go one after the other, each with its own line feed.
  std::lock_guard send_lock(handle->send_mutex);
  if (auto e = handle->child->write_stdin(text); !e.empty()) return Outcome::failure("stdin write fehlgeschlagen: " + e);
  if (auto e = handle->child->write_stdin("\n"); !e.empty())
    return Outcome::failure("stdin newline fehlgeschlagen: " + e);
  // Pipe writes are unbuffered: there is nothing left to flush.
  console_line("[Claude] Nachricht gesendet (" + std::to_string(text.size()) + " bytes)");
  return Outcome::success(nullptr);
}

}  // namespace

CommandEntry send_to_claude_command() {
  return {"send_to_claude", CommandKind::Async, CommandContext::App, {{"text", ArgKind::Text}}, body};
}

}  // namespace morvik::claude
