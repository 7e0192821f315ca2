/*
 * Creates the managed states and hands them to the registry; the && chain stops at the first
 * refusal, leaving earlier ones registered.
 */
#include "lib/managed_states.hpp"

#include <memory>

#include "commands/claude/claude_state.hpp"
#include "commands/shell/shell_state.hpp"
#include "commands/ssh/ssh_state.hpp"

namespace morvik {

bool register_managed_states(StateRegistry& states) {
  return states.manage(std::make_shared<ClaudeProcessState>()) &&
         states.manage(std::make_shared<ShellProcessState>()) && states.manage(std::make_shared<SSHSessionState>());
}

}  // namespace morvik
