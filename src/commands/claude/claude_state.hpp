// Managed state of the Claude Code child process. One value for the
// application's life, registered at start-up.
#pragma once

namespace morvik {

struct ClaudeProcessState {
  ClaudeProcessState() = default;
};

}  // namespace morvik
