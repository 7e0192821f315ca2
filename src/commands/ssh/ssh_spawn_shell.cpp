// ssh_spawn_shell: starts an interactive shell on a connected server: one
// long-lived ssh process on a pseudo-terminal of its own, so that ssh asks
// the server for a terminal too (prompt, echo, Ctrl+C on the server). Its
// output becomes ssh_shell:stdout events tagged with the server id (one
// stream, in order; ssh_shell:stderr is not sent on this path), and a
// watcher reports its end.
#include <atomic>
#include <thread>

#include "commands/shell/output_forwarder.hpp"
#include "commands/ssh/ssh_commands.hpp"
#include "commands/ssh/ssh_exec.hpp"

namespace morvik {

namespace {

using namespace std::chrono_literals;

std::atomic<uint64_t> g_next_start{1};

// Every 500 ms: has this start's ssh process ended? Then the exit event, and
// the entry goes. A start whose entry is gone (killed, disconnected) or was
// replaced ends the watcher silently.
void watch_exit(App& app, std::shared_ptr<Locked<std::unordered_map<std::string, SshShell>>> shells,
                std::string server_id, uint64_t start_id) {
  for (;;) {
    std::this_thread::sleep_for(500ms);
    std::lock_guard lock(shells->mutex);
    auto it = shells->value.find(server_id);
    if (it == shells->value.end() || it->second.start_id != start_id) return;
    std::optional<int32_t> code;
    {
      std::lock_guard end_lock(it->second.ended->mutex);
      if (!it->second.ended->exited) continue;
      code = it->second.ended->code;
    }
    Json payload = Json::object();
    payload["server_id"] = server_id;
    payload["code"] = code ? Json(*code) : Json(nullptr);
    app.emit("ssh_shell:exit", payload);
    shells->value.erase(it);
    return;
  }
}

Outcome ssh_spawn_shell(App& app, const Args& args) {
  auto state = app.states().get<SSHSessionState>();
  const std::string& id = args.text("serverId");
  const uint64_t start_id = g_next_start++;

  // Check and reserve in one step: two overlapping starts for one server
  // never both run a shell.
  {
    std::lock_guard lock(state->shells->mutex);
    if (state->shells->value.count(id)) return Outcome::failure("SSH Shell laeuft bereits fuer diesen Server");
    SshShell reserved;
    reserved.start_id = start_id;
    reserved.ended = std::make_shared<StopSignal>();
    state->shells->value.emplace(id, std::move(reserved));
  }
  auto drop_reservation = [&] {
    std::lock_guard lock(state->shells->mutex);
    auto it = state->shells->value.find(id);
    if (it != state->shells->value.end() && it->second.start_id == start_id) state->shells->value.erase(it);
  };

  std::optional<SshConnection> conn;
  {
    std::lock_guard lock(state->connections->mutex);
    auto it = state->connections->value.find(id);
    if (it != state->connections->value.end()) conn = it->second;
  }
  if (!conn) {
    drop_reservation();
    return Outcome::failure("Keine SSH-Verbindung fuer Server: " + id);
  }

  platform::ProcessSpec spec;
  spec.argv = ssh_argv(*conn, true, std::nullopt);
  // ssh hands the terminal type and size to the server's terminal.
  spec.env_set = {{"TERM", "xterm-256color"}};
  spec.terminal = platform::TerminalSize{};  // 80 x 24
  auto ended = std::make_shared<StopSignal>();
  auto out = std::make_shared<OutputForwarder>();
  auto emit_out = [&app, id](std::string text) {
    Json payload = Json::object();
    payload["server_id"] = id;
    payload["data"] = std::move(text);
    app.emit("ssh_shell:stdout", payload);
  };
  platform::Child::Callbacks callbacks;
  callbacks.on_stdout = [out, emit_out](std::string_view bytes) { out->feed(bytes, emit_out); };
  callbacks.on_process_exit = [ended](std::optional<int32_t> code) { ended->set_exited(code); };
  callbacks.on_exit = [out, emit_out](std::optional<int32_t>) { out->finish(emit_out); };
  std::string error;
  auto child = platform::Child::spawn(spec, std::move(callbacks), error);
  if (!child) {
    drop_reservation();
    return Outcome::failure("SSH Shell konnte nicht gestartet werden: " + error);
  }

  auto [sender, receiver] = make_text_channel();
  std::thread([child, receiver] {
    while (auto text = receiver->recv()) {
      if (!child->write_stdin(*text).empty()) break;
    }
    receiver->close();  // later sends fail: "SSH Shell stdin Fehler"
  }).detach();

  {
    std::lock_guard lock(state->shells->mutex);
    auto it = state->shells->value.find(id);
    if (it == state->shells->value.end() || it->second.start_id != start_id) {
      // Stopped (ssh_kill_shell, ssh_disconnect) while it was starting.
      SshShell gone{child, std::move(sender), ended, start_id};
      stop_ssh_shell(gone);
      return Outcome::success();
    }
    it->second.child = child;
    it->second.stdin_sender.emplace(std::move(sender));
    it->second.ended = ended;
  }
  app.runtime().post_blocking([&app, shells = state->shells, id, start_id] { watch_exit(app, shells, id, start_id); });
  return Outcome::success();
}

}  // namespace

CommandEntry ssh_spawn_shell_command() {
  return {"ssh_spawn_shell", CommandKind::Async, CommandContext::App, {{"serverId", ArgKind::Text}}, ssh_spawn_shell};
}

}  // namespace morvik
