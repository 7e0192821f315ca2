// spawn_claude: starts the Claude Code CLI as the one long-lived background
// process. A CLI still running is told to stop first. The process task
// forwards every output line as "claude:stdout" / "claude:stderr" and reports
// the end with one "claude:exit"; a start that fails sends "claude:error".
#include <algorithm>
#include <memory>
#include <thread>

#include "commands/claude/claude_commands.hpp"
#include "commands/claude/claude_discovery.hpp"
#include "commands/claude/claude_state.hpp"
#include "commands/claude/console.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace morvik::claude {

std::chrono::milliseconds stop_wait_interval{500};

namespace {

namespace fs = std::filesystem;

std::string quoted_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    Json s = args[i];
    out += dump_compact(s);
  }
  return out + "]";
}

// Splits one output stream into lines and sends each as an event at once.
// Lines that are not valid UTF-8 are decoded lossily: a reader that stopped
// would leave the CLI blocked on a full pipe.
class LineForwarder {
 public:
  LineForwarder(App& app, const char* event, const char* stream) : app_(app), event_(event), stream_(stream) {}
  void feed(std::string_view bytes) {
    splitter_.feed(bytes, [&](std::string_view line) { send(line); });
  }
  void finish() {
    splitter_.finish([&](std::string_view line) { send(line); });
  }

 private:
  void send(std::string_view line) {
    Json payload = Json::object();
    payload["stream"] = stream_;
    payload["data"] = platform::utf8_lossy(line);
    app_.emit(event_, payload);
  }
  App& app_;
  const char* event_;
  const char* stream_;
  platform::LineSplitter splitter_;
};

struct RunRequest {
  fs::path program;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::optional<std::string> stdin_text;
  uint64_t run = 0;
};

void run_claude_process(App& app, std::shared_ptr<ClaudeProcessState> state, RunRequest req,
                        std::shared_ptr<ClaudeRunControl> control) {
  platform::ProcessSpec spec;
  spec.argv.push_back(req.program.native());
  spec.argv.insert(spec.argv.end(), req.args.begin(), req.args.end());
  spec.env_unset.push_back("CLAUDECODE");
  spec.pipe_stdin = true;
  if (req.cwd) {
    std::error_code ec;
    if (fs::is_directory(*req.cwd, ec)) spec.cwd = fs::path(*req.cwd);
  }

  auto out = std::make_shared<LineForwarder>(app, "claude:stdout", "stdout");
  auto err = std::make_shared<LineForwarder>(app, "claude:stderr", "stderr");
  platform::Child::Callbacks callbacks;
  callbacks.on_stdout = [out](std::string_view b) { out->feed(b); };
  callbacks.on_stderr = [err](std::string_view b) { err->feed(b); };
  // Runs after both readers have ended and the child has been reaped.
  callbacks.on_exit = [out, err, control](std::optional<int32_t> code) {
    out->finish();
    err->finish();
    std::lock_guard lock(control->mutex);
    control->exited = true;
    // An end that follows our kill has no code of its own.
    if (!control->kill_requested) control->exit_code = code;
    control->cv.notify_all();
  };

  std::string error;
  auto child = platform::Child::spawn(spec, std::move(callbacks), error);
  if (!child) {
    console_line("[Claude] Spawn fehlgeschlagen: " + error);
    app.emit("claude:error", Json("Spawn fehlgeschlagen: " + error));
    state->end_run(req.run);
    return;
  }
  console_line("[Claude] Prozess gestartet");
  bool kill_now;
  {
    std::lock_guard lock(control->mutex);
    control->child = child;
    kill_now = control->kill_requested;
  }
  if (kill_now) child->kill_group();

  const bool print_mode = std::find(req.args.begin(), req.args.end(), "--print") != req.args.end();
  if (req.stdin_text) {
    console_line("[Claude] Sende stdin (" + std::to_string(req.stdin_text->size()) + " bytes)");
    // A CLI that ended early cannot take the text; the run still ends normally.
    (void)child->write_stdin(*req.stdin_text);
    (void)child->write_stdin("\n");
  }
  if (print_mode) {
    child->close_stdin();
  } else {
    auto handle = std::make_shared<ClaudeStdin>(child);
    std::shared_ptr<ClaudeStdin> replaced;
    {
      std::lock_guard lock(state->stdin->mutex);
      replaced = std::exchange(state->stdin->handle, handle);
    }
    replaced.reset();  // closes the older child's input
    if (req.stdin_text) console_line("[Claude] Interaktiver Modus: stdin bleibt offen");
  }

  Json code = nullptr;  // stays null when the run was killed
  bool killed = false;
  {
    std::unique_lock lock(control->mutex);
    control->cv.wait(lock, [&] { return control->exited || control->kill_requested; });
    killed = !control->exited;
    if (control->exited && control->exit_code) code = static_cast<int64_t>(*control->exit_code);
  }
  if (killed) {
    // request_kill has sent SIGTERM to the group (SIGKILL follows after the
    // grace); wait until the child is reaped and both readers are drained.
    child->wait();
  }
  Json payload = Json::object();
  payload["code"] = code;
  app.emit("claude:exit", payload);
  state->end_run(req.run);
}

Outcome body(App& app, const Args& args) {
  auto program = find_claude_binary();
  if (!program) return Outcome::failure(std::string(kNotFound));
  RunRequest req;
  req.program = *program;
  req.args = args.text_list("args");
  req.cwd = args.opt_text("cwd");
  req.stdin_text = args.opt_text("stdinText");
  console_line("[Claude] Binary gefunden: " + platform::utf8_lossy(program->native()));
  console_line("[Claude] Args: " + quoted_list(req.args));

  auto state = app.states().get<ClaudeProcessState>();
  if (state->is_running->load()) {
    std::optional<ClaudeKillSender> previous;
    {
      std::lock_guard lock(state->kill_sender->mutex);
      previous = std::move(state->kill_sender->sender);
      state->kill_sender->sender.reset();
    }
    if (previous) {
      previous->send();
      previous.reset();
      console_line("[Claude] Kill-Signal an vorherigen Prozess gesendet");
    }
    bool stopped = false;
    for (int i = 0; i < kStopWaitRounds && !stopped; ++i) {
      std::this_thread::sleep_for(stop_wait_interval);
      stopped = !state->is_running->load();
    }
    if (!stopped) {
      console_line("[Claude] Force-Reset: Prozess haengt, setze State zurueck");
      state->force_reset();
    }
  }

  auto control = std::make_shared<ClaudeRunControl>();
  std::optional<ClaudeKillSender> replaced;
  {
    // The generation and the sender change together, so two starts at once
    // leave the newer run owning both.
    std::lock_guard lock(state->kill_sender->mutex);
    req.run = state->begin_run();
    replaced = std::move(state->kill_sender->sender);
    state->kill_sender->sender.emplace(control);
  }
  replaced.reset();  // a sender still stored is dropped: that run is killed

  app.runtime().post_blocking([&app, state, req = std::move(req), control]() mutable {
    run_claude_process(app, state, std::move(req), control);
  });
  return Outcome::success(nullptr);
}

}  // namespace

CommandEntry spawn_claude_command() {
  return {"spawn_claude",
          CommandKind::Async,
          CommandContext::App,
          {{"args", ArgKind::TextList}, {"cwd", ArgKind::OptText}, {"stdinText", ArgKind::OptText}},
          body};
}

}  // namespace morvik::claude
