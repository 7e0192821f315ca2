// Registers the three managed states, in this order: ClaudeProcessState,
// ShellProcessState, SSHSessionState. Returns false when one was already
// registered (a fatal fault of start-up).
#pragma once
#include "lib/state_registry.hpp"

namespace morvik {

bool register_managed_states(StateRegistry& states);

}  // namespace morvik
