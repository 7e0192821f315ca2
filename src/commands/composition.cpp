/*
 * Registers the shared states and, on first use, builds one command table by letting the areas add
 * their entries in turn.
 */
#include "commands/composition.hpp"

#include <memory>

#include "commands/claude/claude_state.hpp"
#include "commands/shell/shell_state.hpp"
#include "commands/ssh/ssh_state.hpp"

namespace morvik {

bool register_managed_states(StateRegistry& states) {
  // The chain stops at the first refusal, so the states after it stay unregistered.
  return states.manage(std::make_shared<ClaudeProcessState>()) &&
         states.manage(std::make_shared<ShellProcessState>()) && states.manage(std::make_shared<SSHSessionState>());
}

namespace {
void (*g_extra_commands)(CommandTable&) = nullptr;
}  // namespace

void set_extra_commands(void (*add)(CommandTable& table)) { g_extra_commands = add; }

const CommandTable& command_table() {
  // A function-local static: the lambda runs once, even with concurrent first calls, and a hook
  // set later has no effect.
  static const CommandTable table = [] {
    CommandTable t;
    register_storage_commands(t);
    register_claude_commands(t);
    register_file_commands(t);
    register_exec_commands(t);
    register_custom_tool_commands(t);
    register_web_search_commands(t);
    register_shell_commands(t);
    register_ssh_commands(t);
    register_desktop_commands(t);
    register_api_commands(t);
    if (g_extra_commands) g_extra_commands(t);
    return t;
  }();
  return table;
}

}  // namespace morvik
