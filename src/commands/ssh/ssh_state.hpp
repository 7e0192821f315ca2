// Managed state of the SSH connections and remote shells, keyed by server id.
// One value for the application's life, registered at start-up. The two maps
// have their own locks; no code holds both at once.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "commands/shell/channels.hpp"
#include "platform/process.hpp"

namespace morvik {

// A server whose connection test passed.
struct SshConnection {
  std::string host;
  std::string user;
  std::optional<std::string> key_path;  // absent or empty: the client's default keys
  uint16_t port = 22;

  bool operator==(const SshConnection&) const = default;
};

// A running interactive remote shell.
struct SshShell {
  std::shared_ptr<platform::Child> child;   // null while its start is under way
  std::optional<TextSender> stdin_sender;   // its receiver belongs to the input writer
  std::shared_ptr<StopSignal> ended;        // the ssh process's own end and exit code
  uint64_t start_id = 0;                    // which start made (or reserved) this entry
};

struct SSHSessionState {
  SSHSessionState() = default;

  std::shared_ptr<Locked<std::unordered_map<std::string, SshConnection>>> connections =
      std::make_shared<Locked<std::unordered_map<std::string, SshConnection>>>();
  std::shared_ptr<Locked<std::unordered_map<std::string, SshShell>>> shells =
      std::make_shared<Locked<std::unordered_map<std::string, SshShell>>>();
};

}  // namespace morvik
