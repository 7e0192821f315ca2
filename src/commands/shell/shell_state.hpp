// Managed state of the one local shell. One value for the application's life,
// registered at start-up. The shell task keeps its own references to the
// parts so that it can clear them when it ends.
#pragma once
#include <atomic>
#include <memory>
#include <optional>

#include "commands/shell/channels.hpp"
#include "commands/shell/output_flow.hpp"
#include "platform/process.hpp"

namespace morvik {

struct ShellProcessState {
  ShellProcessState() = default;

  // True from an accepted spawn_shell until the shell task has finished all
  // its end steps.
  std::shared_ptr<std::atomic<bool>> is_running = std::make_shared<std::atomic<bool>>(false);
  // Present while a shell task runs; its receiver belongs to the input writer.
  std::shared_ptr<Locked<std::optional<TextSender>>> stdin_sender =
      std::make_shared<Locked<std::optional<TextSender>>>();
  // Present while a shell task runs, until kill_shell takes it out.
  std::shared_ptr<Locked<std::optional<KillSender>>> kill_sender =
      std::make_shared<Locked<std::optional<KillSender>>>();
  // The running shell, whose terminal resize_shell sizes; present from its
  // start until its task ends.
  std::shared_ptr<Locked<std::shared_ptr<platform::Child>>> terminal =
      std::make_shared<Locked<std::shared_ptr<platform::Child>>>();
  // The flow control of the running shell's output, which ack_shell_output
  // reports to; present while a shell task runs.
  std::shared_ptr<Locked<std::shared_ptr<OutputFlow>>> output_flow =
      std::make_shared<Locked<std::shared_ptr<OutputFlow>>>();
};

}  // namespace morvik
