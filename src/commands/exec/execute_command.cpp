// execute_command: runs one command line through /bin/sh -c, reads both
// output streams while waiting, and answers a CommandOutput. A time-out ends
// the wait only; the process runs on and the runner reaps it later.
#include <sys/stat.h>

#include <chrono>
#include <limits>

#include "commands/exec/command_output.hpp"
#include "commands/exec/exec_commands.hpp"
#include "platform/process.hpp"

namespace morvik {

namespace {

constexpr uint64_t kDefaultTimeoutMs = 600'000;

// The wait's limit, or none when its end time cannot be represented.
std::optional<std::chrono::milliseconds> wait_limit(uint64_t ms) {
  using namespace std::chrono;
  auto room = duration_cast<milliseconds>(steady_clock::time_point::max() - steady_clock::now()).count();
  if (room <= 0 || ms >= static_cast<uint64_t>(room)) return std::nullopt;
  return milliseconds(static_cast<int64_t>(ms));
}

Outcome execute_command(App&, const Args& args) {
  platform::ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", args.text("command")};
  if (auto cwd = args.opt_text("cwd"); cwd && !cwd->empty()) {
    struct stat st{};
    if (::stat(cwd->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) spec.cwd = *cwd;
  }
  platform::CaptureOptions options;
  options.timeout = wait_limit(args.opt_u64("timeoutMs").value_or(kDefaultTimeoutMs));
  options.max_bytes_per_stream = kOutputCapBytes;

  // The answer's text is written while the output is read.
  CommandOutputWriter writer;
  writer.connect(options);

  platform::CaptureResult result;
  std::string error;
  if (!platform::run_capture(spec, options, result, error)) return Outcome::failure(error);
  if (result.timed_out) return Outcome::success(to_json(timed_out_output("Befehl Timeout ueberschritten")));
  return Outcome::success_text(writer.finish(result));
}

}  // namespace

CommandEntry execute_command_command() {
  return {"execute_command", CommandKind::Async, CommandContext::None,
          {{"command", ArgKind::Text}, {"cwd", ArgKind::OptText}, {"timeoutMs", ArgKind::OptU64}}, execute_command};
}

}  // namespace morvik
