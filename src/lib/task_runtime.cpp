#include "lib/task_runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <memory>

namespace morvik {

namespace {
constexpr size_t kMaxBlockingThreads = 1024;
constexpr auto kIdleKeepAlive = std::chrono::seconds(10);
}  // namespace

TaskRuntime::TaskRuntime() {
  auto guard = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor());
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) io_threads_.emplace_back([this, guard] { io_.run(); });
}

TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  io_.stop();
  for (auto& t : io_threads_) t.join();
  // Blocking workers are detached; they end when their work does.
}

void TaskRuntime::post(std::function<void()> fn) { asio::post(io_, std::move(fn)); }

void TaskRuntime::post_blocking(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(fn));
  // Every queued item needs a worker of its own: wake an idle one while there
  // are enough, start another thread otherwise.
  if (idle_ >= queue_.size()) {
    cv_.notify_one();
    return;
  }
  if (threads_ < kMaxBlockingThreads) {
    ++threads_;
    std::thread([this] { blocking_worker(); }).detach();
  }
}

void TaskRuntime::blocking_worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      ++idle_;
      bool woke = cv_.wait_for(lock, kIdleKeepAlive, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) {
        --threads_;
        return;
      }
    }
    if (queue_.empty()) {
      --threads_;
      return;
    }
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace morvik
