// Managed state of the Claude Code child process. One value for the
// application's life, registered at start-up.
//
// Three shared parts, handed as copies to the process task:
//   is_running   true from the moment spawn_claude decides to start a process
//                until its task has finished (or a force reset cleared it)
//   kill_sender  the sending side of the kill signal of the newest task
//   stdin        the standard input of a CLI started without "--print"
// plus the run generation, which keeps a task abandoned by a force reset from
// clearing the running flag of the run that replaced it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/process.hpp"

namespace morvik {

// What one process task and its kill sender share.
struct ClaudeRunControl {
  std::mutex mutex;
  std::condition_variable cv;
  bool kill_requested = false;  // a kill signal arrived, or the sender was dropped
  bool exited = false;          // the child ended on its own and both readers are done
  std::optional<int32_t> exit_code;
  std::shared_ptr<platform::Child> child;  // set once the child has started

  // Fires the kill branch once. A child already started is killed at once, so
  // a task blocked writing to its stdin is released too.
  void request_kill();
};

// One-shot sender of the kill signal. Sending consumes it; dropping it
// without sending fires the kill as well.
class ClaudeKillSender {
 public:
  explicit ClaudeKillSender(std::shared_ptr<ClaudeRunControl> control) : control_(std::move(control)) {}
  ClaudeKillSender(ClaudeKillSender&& other) noexcept = default;
  ClaudeKillSender& operator=(ClaudeKillSender&& other) noexcept {
    if (this != &other) {
      fire();
      control_ = std::move(other.control_);
    }
    return *this;
  }
  ClaudeKillSender(const ClaudeKillSender&) = delete;
  ClaudeKillSender& operator=(const ClaudeKillSender&) = delete;
  ~ClaudeKillSender() { fire(); }

  void send() { fire(); }

 private:
  void fire() {
    if (auto c = std::move(control_)) c->request_kill();
  }
  std::shared_ptr<ClaudeRunControl> control_;
};

// The writable standard input of one child. Dropping the last copy closes it.
// `send_mutex` keeps the text and the line feed of one message together.
struct ClaudeStdin {
  explicit ClaudeStdin(std::shared_ptr<platform::Child> c) : child(std::move(c)) {}
  ~ClaudeStdin() {
    if (child) child->close_stdin();
  }
  ClaudeStdin(const ClaudeStdin&) = delete;
  ClaudeStdin& operator=(const ClaudeStdin&) = delete;

  std::shared_ptr<platform::Child> child;
  std::mutex send_mutex;
};

struct ClaudeKillSlot {
  std::mutex mutex;
  std::optional<ClaudeKillSender> sender;
};

struct ClaudeStdinSlot {
  std::mutex mutex;
  std::shared_ptr<ClaudeStdin> handle;
};

// Which run owns `is_running`: a task clears the flag only while its own
// generation is still the current one.
struct ClaudeRunGeneration {
  std::mutex mutex;
  uint64_t current = 0;
  uint64_t last = 0;
};

struct ClaudeProcessState {
  ClaudeProcessState() = default;

  std::shared_ptr<std::atomic<bool>> is_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ClaudeKillSlot> kill_sender = std::make_shared<ClaudeKillSlot>();
  std::shared_ptr<ClaudeStdinSlot> stdin = std::make_shared<ClaudeStdinSlot>();
  std::shared_ptr<ClaudeRunGeneration> generation = std::make_shared<ClaudeRunGeneration>();

  // Marks a new run as started and returns its generation.
  uint64_t begin_run() {
    std::lock_guard lock(generation->mutex);
    generation->current = ++generation->last;
    is_running->store(true);
    return generation->current;
  }
  // Clears the flag when `run` is still the current run.
  void end_run(uint64_t run) {
    std::lock_guard lock(generation->mutex);
    if (generation->current == run) {
      generation->current = 0;
      is_running->store(false);
    }
  }
  // Gives up on the current run (it hangs); its task will not clear the flag later.
  void force_reset() {
    std::lock_guard lock(generation->mutex);
    generation->current = 0;
    is_running->store(false);
  }
};

inline void ClaudeRunControl::request_kill() {
  std::shared_ptr<platform::Child> started;
  {
    std::lock_guard lock(mutex);
    if (kill_requested) return;
    kill_requested = true;
    started = child;
    cv.notify_all();
  }
  if (started) started->kill_group();
}

}  // namespace morvik
