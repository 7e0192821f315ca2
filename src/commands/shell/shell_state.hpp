// Managed state of the one local shell. One value for the application's life,
// registered at start-up.
#pragma once

namespace morvik {

struct ShellProcessState {
  ShellProcessState() = default;
};

}  // namespace morvik
