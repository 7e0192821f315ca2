// ssh_write_file: creates the remote parent folder and writes the content
// through the remote command's standard input (never as part of a command).
#include "commands/ssh/ssh_commands.hpp"
#include "commands/ssh/ssh_exec.hpp"

namespace morvik {

namespace {

// The path without its last component ("/" separates; a trailing one is
// ignored). Empty when the path has no folder part.
std::string parent_folder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  std::string parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent.empty() ? "/" : parent;
}

Outcome ssh_write_file(App& app, const Args& args) {
  auto state = app.states().get<SSHSessionState>();
  const std::string& id = args.text("serverId");
  std::lock_guard lock(state->connections->mutex);
  auto it = state->connections->value.find(id);
  if (it == state->connections->value.end()) return Outcome::failure("Keine SSH-Verbindung fuer Server: " + id);

  const std::string& path = args.text("path");
  std::string parent = parent_folder(path);
  std::string remote = (parent.empty() ? "" : "mkdir -p " + shell_quote(parent) + " && ") + "cat > " + shell_quote(path);

  platform::ProcessSpec spec;
  spec.argv = ssh_argv(it->second, false, remote);
  platform::CaptureOptions options;
  options.stdin_data = args.text("content");
  // Bounds the write as well: a client that stops reading cannot hang the call.
  options.timeout = std::chrono::seconds(30);
  platform::CaptureResult result;
  std::string error;
  if (!platform::run_capture(spec, options, result, error))
    return Outcome::failure("SSH konnte nicht gestartet werden: " + error);
  if (result.stdin_failed) return Outcome::failure("stdin-Fehler: " + result.stdin_error);
  if (result.timed_out) return Outcome::failure("SSH write Timeout");
  if (result.exit_code != 0)
    return Outcome::failure("Datei konnte nicht geschrieben werden: " + trim(result.stderr_text));
  return Outcome::success();
}

}  // namespace

CommandEntry ssh_write_file_command() {
  return {"ssh_write_file",
          CommandKind::Async,
          CommandContext::App,
          {{"serverId", ArgKind::Text}, {"path", ArgKind::Text}, {"content", ArgKind::Text}},
          ssh_write_file};
}

}  // namespace morvik
