// resize_shell: the shell runs on pipes, without a terminal whose size could
// be set; the values are read and nothing changes.
#include "commands/shell/shell_commands.hpp"

namespace morvik {

namespace {

Outcome resize_shell(App&, const Args& args) {
  (void)args.u16("cols");
  (void)args.u16("rows");
  return Outcome::success();
}

}  // namespace

CommandEntry resize_shell_command() {
  return {"resize_shell", CommandKind::Async, CommandContext::None, {{"cols", ArgKind::U16}, {"rows", ArgKind::U16}},
          resize_shell};
}

}  // namespace morvik
