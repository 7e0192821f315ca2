// The composition root of the core: the program's managed states and its
// command table, put together from the command areas. The layers below know
// no area; only this file and the shell above it name them.
#pragma once
#include "lib/command_table.hpp"
#include "lib/state_registry.hpp"

namespace morvik {

// Registers the three managed states, in this order: ClaudeProcessState,
// ShellProcessState, SSHSessionState. Returns false when one was already
// registered (a fatal fault of start-up).
bool register_managed_states(StateRegistry& states);

// The program's table, built once in the declared order of the areas.
const CommandTable& command_table();

// Test executables add commands of their own through this hook, before the
// table is first used; the release program never sets it.
void set_extra_commands(void (*add)(CommandTable& table));

// Adds the commands of each area, in the table's order.
void register_storage_commands(CommandTable& table);
void register_claude_commands(CommandTable& table);
void register_file_commands(CommandTable& table);
void register_exec_commands(CommandTable& table);
void register_custom_tool_commands(CommandTable& table);
void register_web_search_commands(CommandTable& table);
void register_shell_commands(CommandTable& table);
void register_ssh_commands(CommandTable& table);
void register_desktop_commands(CommandTable& table);
void register_api_commands(CommandTable& table);

}  // namespace morvik
