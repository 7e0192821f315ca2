// The task of the one local shell: the child process on a pseudo-terminal of
// its own, the reader of the terminal's output (the runner's reader thread),
// its input writer and the end steps. Prompt, echo and the programs' output
// and errors come from the one terminal, in the order written, as
// shell:stdout; shell:stderr is not sent on this path.
#include <filesystem>
#include <sstream>
#include <thread>

#include "commands/shell/output_forwarder.hpp"
#include "commands/shell/shell_commands.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"

namespace morvik {

namespace {

using namespace std::chrono_literals;

// A shell ends on the hang-up; it and its programs get a moment before SIGKILL.
constexpr auto kKillGrace = 300ms;
// After the shell itself has ended, programs it left running in the
// background may still hold the terminal. They get this long, then the rest
// of the session is stopped, as a closing terminal would hang them up.
constexpr auto kLingerAfterExit = 1000ms;
// Longest wait for a stopped session (SIGKILL included) to let go of the
// terminal; a process that left the session cannot hold the shell in its end
// phase.
constexpr auto kOutputBound = 3000ms;

}  // namespace

std::vector<std::string> local_shell_argv() {
  std::istringstream words(platform::setting("local_shell", "/bin/bash -i"));
  std::vector<std::string> argv;
  for (std::string w; words >> w;) argv.push_back(w);
  return argv;
}

void run_shell_process(App& app, std::optional<std::string> cwd, std::shared_ptr<StopSignal> signal,
                       std::shared_ptr<TextReceiver> input, ShellProcessState state) {
  auto end_steps = [&] {
    {
      std::lock_guard lock(signal->mutex);
      signal->receiver_gone = true;
    }
    input->close();  // ends the input writer
    {
      std::lock_guard lock(state.stdin_sender->mutex);
      state.stdin_sender->value.reset();
    }
    {
      std::lock_guard lock(state.kill_sender->mutex);
      state.kill_sender->value.reset();
    }
    {
      std::lock_guard lock(state.terminal->mutex);
      state.terminal->value.reset();
    }
    {
      std::lock_guard lock(state.output_flow->mutex);
      state.output_flow->value.reset();
    }
    state.is_running->store(false);
  };

  platform::ProcessSpec spec;
  spec.argv = local_shell_argv();
  std::error_code ec;
  if (cwd && std::filesystem::is_directory(*cwd, ec)) spec.cwd = *cwd;
  // The terminal panel is an xterm; programs that draw (readline) speak to it.
  spec.env_set = {{"TERM", "xterm-256color"}};
  spec.terminal = platform::TerminalSize{};  // 80 x 24

  auto out = std::make_shared<OutputForwarder>();
  auto flow = std::make_shared<OutputFlow>();
  {
    std::lock_guard lock(state.output_flow->mutex);
    state.output_flow->value = flow;
  }
  // While the page is behind, the reader waits here and the terminal fills.
  auto emit_out = [&app, flow](std::string text) {
    flow->wait_for_room();
    flow->sent(OutputFlow::length_of(text));
    app.emit("shell:stdout", Json(std::move(text)));
  };
  platform::Child::Callbacks callbacks;
  callbacks.on_stdout = [out, emit_out](std::string_view bytes) { out->feed(bytes, emit_out); };
  callbacks.on_process_exit = [signal](std::optional<int32_t> code) { signal->set_exited(code); };
  callbacks.on_exit = [signal, out, emit_out](std::optional<int32_t>) {
    out->finish(emit_out);
    signal->set_output_ended();
  };

  std::string error;
  auto child = platform::Child::spawn(spec, std::move(callbacks), error);
  if (!child) {
    flow->release();
    app.emit("shell:error", Json("Shell-Start fehlgeschlagen: " + error));
    end_steps();
    return;
  }

  {
    std::lock_guard lock(state.terminal->mutex);
    state.terminal->value = child;
  }

  std::thread([child, input] {
    while (auto text = input->recv()) {
      if (!child->write_stdin(*text).empty()) break;
    }
    input->close();  // later sends fail with "channel closed"
  }).detach();

  signal->wait([&] { return signal->kill || signal->exited; });
  bool exited;
  std::optional<int32_t> code;
  {
    std::lock_guard lock(signal->mutex);
    signal->receiver_gone = true;  // a kill sent from now on finds nobody waiting
    exited = signal->exited;
    code = signal->code;
  }
  // The terminal closes: what is left of its output is read without waiting
  // for the page, so the end is never held up.
  flow->release();
  if (exited) {
    app.emit("shell:exit", code ? Json(*code) : Json(nullptr));
    if (!signal->wait_for(kLingerAfterExit, [&] { return signal->output_ended; })) child->kill_group(kKillGrace);
  } else {
    // The whole session: programs started from the shell end with it.
    child->kill_group(kKillGrace);
    signal->wait_for(kOutputBound, [&] { return signal->exited; });
    app.emit("shell:exit", Json(nullptr));
  }
  signal->wait_for(kOutputBound, [&] { return signal->output_ended; });
  end_steps();
}

}  // namespace morvik
