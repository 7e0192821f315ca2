// Managed state of the SSH connections and remote shells, keyed by server id.
// One value for the application's life, registered at start-up.
#pragma once

namespace morvik {

struct SSHSessionState {
  SSHSessionState() = default;
};

}  // namespace morvik
