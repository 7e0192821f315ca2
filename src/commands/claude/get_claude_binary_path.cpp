// get_claude_binary_path: the path of the Claude Code CLI, or a failure that
// tells the user how to install it. A cheap probe the page calls before it
// chooses the CLI route.
#include "commands/claude/claude_commands.hpp"
#include "commands/claude/claude_discovery.hpp"
#include "platform/utf8.hpp"

namespace morvik::claude {

namespace {

Outcome body(App&, const Args&) {
  auto found = find_claude_binary();
  if (!found) return Outcome::failure(std::string(kNotFoundLong));
  return Outcome::success(platform::utf8_lossy(found->native()));
}

}  // namespace

CommandEntry get_claude_binary_path_command() {
  return {"get_claude_binary_path", CommandKind::Sync, CommandContext::None, {}, body};
}

}  // namespace morvik::claude
