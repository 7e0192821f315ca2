// ack_shell_output: the page reports how much output of the local shell its
// terminal widget has written (`length`: the texts' summed length in UTF-16
// code units); without a number it has attached anew and waits for nothing
// sent before. Lets a reader that waits
// for the page go on. Without a shell there is nothing to report to.
#include "commands/shell/shell_commands.hpp"

namespace morvik {

namespace {

Outcome ack_shell_output(App& app, const Args& args) {
  auto state = app.states().get<ShellProcessState>();
  std::shared_ptr<OutputFlow> flow;
  {
    std::lock_guard lock(state->output_flow->mutex);
    flow = state->output_flow->value;
  }
  if (!flow) return Outcome::success();
  if (auto length = args.opt_u64("length"))
    flow->written(*length);
  else
    flow->catch_up();
  return Outcome::success();
}

}  // namespace

CommandEntry ack_shell_output_command() {
  return {"ack_shell_output", CommandKind::Async, CommandContext::App, {{"length", ArgKind::OptU64}},
          ack_shell_output};
}

}  // namespace morvik
