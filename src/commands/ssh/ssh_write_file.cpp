// ssh_write_file: creates the remote parent folder and writes the content
// through the remote command's standard input (never as part of a command),
// into a temporary file that is renamed over the target once complete.
#include "commands/ssh/ssh_commands.hpp"
#include <mutex>

#include "commands/ssh/ssh_exec.hpp"
#include "platform/utf8.hpp"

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

// The remote command: the content goes into a new file beside the target,
// which replaces the target only when all `size` bytes arrived. A connection
// cut or a client killed part-way leaves the old file whole; the temporary
// file is removed whenever the shell gets to it. A link is followed, so the
// file it points to is replaced, and the old file's owner (where allowed)
// and permissions carry over.
std::string write_command(const std::string& path, size_t size) {
  std::string parent = parent_folder(path);
  std::string line = parent.empty() ? "" : "mkdir -p " + quote_remote_path(parent) + " && ";
  line += "f=" + quote_remote_path(path) + " && { [ ! -L \"$f\" ] || f=$(readlink -f -- \"$f\"); } && ";
  line += "t=$(dirname -- \"$f\")/.$(basename -- \"$f\").tmp-$$ && ";
  line += "{ (umask 077; : > \"$t\") && cat > \"$t\" && [ $(wc -c < \"$t\") -eq " + std::to_string(size) + " ] && ";
  line += "{ if [ -e \"$f\" ]; then chown \"$(stat -c %u:%g -- \"$f\")\" \"$t\" 2>/dev/null; ";
  line += "chmod \"$(stat -c %a -- \"$f\")\" \"$t\"; ";
  line += "else chmod \"$(printf %o $((0666 & ~$(umask))))\" \"$t\"; fi; } && mv -f -- \"$t\" \"$f\" || ";
  line += "{ rm -f -- \"$t\"; echo \"Unvollstaendig uebertragen, $f bleibt unveraendert\" >&2; exit 1; }; }";
  return line;
}

Outcome ssh_write_file(App& app, const Args& args) {
  auto state = app.states().get<SSHSessionState>();
  const std::string& id = args.text("serverId");
  std::lock_guard lock(state->connections->mutex);
  auto it = state->connections->value.find(id);
  if (it == state->connections->value.end()) return Outcome::failure("Keine SSH-Verbindung fuer Server: " + id);

  const std::string& path = args.text("path");
  const std::string& content = args.text("content");
  std::string remote = write_command(path, content.size());

  platform::ProcessSpec spec;
  spec.argv = ssh_argv(it->second, false, remote);
  spec.pipe_stdin = true;
  struct Collected {
    std::mutex mutex;
    std::string stderr_bytes;
  };
  auto collected = std::make_shared<Collected>();
  auto ended = std::make_shared<StopSignal>();
  platform::Child::Callbacks callbacks;
  callbacks.on_stderr = [collected](std::string_view bytes) {
    std::lock_guard lock(collected->mutex);
    collected->stderr_bytes.append(bytes);
  };
  callbacks.on_exit = [ended](std::optional<int32_t> code) {
    {
      std::lock_guard lock(ended->mutex);
      ended->code = code;
    }
    ended->set_output_ended();
  };
  std::string error;
  auto child = platform::Child::spawn(spec, std::move(callbacks), error);
  if (!child) return Outcome::failure("SSH konnte nicht gestartet werden: " + error);

  // The whole content first, without a time limit: cutting a slow upload
  // short would leave a truncated file on the server.
  std::string write_error = child->write_stdin(content);
  child->close_stdin();
  if (!write_error.empty()) return Outcome::failure("stdin-Fehler: " + write_error);

  // Then the end of the client. After a time-out it runs on by itself and is
  // reaped when it ends.
  if (!ended->wait_for(std::chrono::seconds(30), [&] { return ended->output_ended; }))
    return Outcome::failure("SSH write Timeout");
  std::optional<int32_t> code;
  {
    std::lock_guard lock(ended->mutex);
    code = ended->code;
  }
  if (code != 0) {
    std::lock_guard lock(collected->mutex);
    return Outcome::failure("Datei konnte nicht geschrieben werden: " +
                            trim(platform::utf8_lossy(collected->stderr_bytes)));
  }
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
