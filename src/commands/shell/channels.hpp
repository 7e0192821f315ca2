// Small hand-over primitives between the shell commands and the tasks of a
// running shell (local or remote):
// - a state field behind its own lock (`Locked<T>`);
// - an unbounded channel of text strings with one sender and one receiver;
//   dropping the sender closes it, closing the receiver makes sends fail;
// - a stop signal for one shell task: the kill (sent, or its sender dropped)
//   and the child's own end wake the same waiter.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace morvik {

template <typename T>
struct Locked {
  std::mutex mutex;
  T value{};
};

namespace detail {
struct TextChannelCore {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

class TextSender {
 public:
  explicit TextSender(std::shared_ptr<detail::TextChannelCore> core) : core_(std::move(core)) {}
  TextSender(TextSender&& other) noexcept = default;
  TextSender& operator=(TextSender&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  TextSender(const TextSender&) = delete;
  TextSender& operator=(const TextSender&) = delete;
  ~TextSender() { close(); }

  // False when the receiver is gone ("channel closed").
  bool send(std::string text) {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    if (core_->receiver_gone) return false;
    core_->queue.push_back(std::move(text));
    core_->cv.notify_all();
    return true;
  }

 private:
  void close() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->sender_gone = true;
    core_->cv.notify_all();
  }
  std::shared_ptr<detail::TextChannelCore> core_;
};

class TextReceiver {
 public:
  explicit TextReceiver(std::shared_ptr<detail::TextChannelCore> core) : core_(std::move(core)) {}
  TextReceiver(TextReceiver&&) noexcept = default;
  TextReceiver(const TextReceiver&) = delete;
  ~TextReceiver() { close(); }

  // The next string; nothing once the sender is gone and the queue is empty,
  // or after close().
  std::optional<std::string> recv() {
    std::unique_lock lock(core_->mutex);
    core_->cv.wait(lock, [&] { return core_->receiver_gone || !core_->queue.empty() || core_->sender_gone; });
    if (core_->receiver_gone || core_->queue.empty()) return std::nullopt;
    std::string text = std::move(core_->queue.front());
    core_->queue.pop_front();
    return text;
  }

  // Later sends fail; a waiting recv() returns nothing. Safe from any thread.
  void close() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->receiver_gone = true;
    core_->queue.clear();
    core_->cv.notify_all();
  }

 private:
  std::shared_ptr<detail::TextChannelCore> core_;
};

inline std::pair<TextSender, std::shared_ptr<TextReceiver>> make_text_channel() {
  auto core = std::make_shared<detail::TextChannelCore>();
  return {TextSender(core), std::make_shared<TextReceiver>(core)};
}

// What ends the wait of one shell task.
struct StopSignal {
  std::mutex mutex;
  std::condition_variable cv;
  bool kill = false;          // sent, or the sender was dropped
  bool exited = false;        // the child itself has ended
  std::optional<int32_t> code;
  bool output_ended = false;  // both output streams are at their end
  bool receiver_gone = false;

  void set_exited(std::optional<int32_t> c) {
    std::lock_guard lock(mutex);
    exited = true;
    code = c;
    cv.notify_all();
  }
  void set_output_ended() {
    std::lock_guard lock(mutex);
    output_ended = true;
    cv.notify_all();
  }
  template <typename Pred>
  void wait(Pred pred) {
    std::unique_lock lock(mutex);
    cv.wait(lock, pred);
  }
  // Waits until pred() holds (called under the lock) or the time has passed.
  template <typename Pred>
  bool wait_for(std::chrono::milliseconds bound, Pred pred) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, bound, pred);
  }
};

// The one-shot sender of a kill. Dropping it without sending also counts as
// a kill, as the receiving task cannot be reached any more otherwise.
class KillSender {
 public:
  explicit KillSender(std::shared_ptr<StopSignal> signal) : signal_(std::move(signal)) {}
  KillSender(KillSender&&) noexcept = default;
  KillSender& operator=(KillSender&& other) noexcept {
    if (this != &other) {
      fire();
      signal_ = std::move(other.signal_);
    }
    return *this;
  }
  KillSender(const KillSender&) = delete;
  ~KillSender() { fire(); }

  // False when the task has already left its wait.
  bool send() {
    bool delivered = fire();
    signal_.reset();
    return delivered;
  }

 private:
  bool fire() {
    if (!signal_) return false;
    std::lock_guard lock(signal_->mutex);
    signal_->kill = true;
    signal_->cv.notify_all();
    return !signal_->receiver_gone;
  }
  std::shared_ptr<StopSignal> signal_;
};

}  // namespace morvik
