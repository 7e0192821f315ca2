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

struct TaskRuntime::BlockingPool {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  size_t idle = 0;
  size_t threads = 0;
  bool stopping = false;

  static void work(std::shared_ptr<BlockingPool> pool) {
    std::unique_lock lock(pool->mutex);
    for (;;) {
      while (pool->queue.empty() && !pool->stopping) {
        ++pool->idle;
        bool woke = pool->cv.wait_for(lock, kIdleKeepAlive, [&] { return !pool->queue.empty() || pool->stopping; });
        --pool->idle;
        if (!woke) break;
      }
      if (pool->queue.empty()) {
        --pool->threads;
        return;
      }
      auto fn = std::move(pool->queue.front());
      pool->queue.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }
};

// Items wait here until the one drainer at work takes them; while none is at
// work, posting starts one on the blocking pool.
struct TaskRuntime::OrderedQueue {
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<std::function<void()>> queue;
  bool draining = false;

  static void drain(std::shared_ptr<OrderedQueue> q) {
    std::unique_lock lock(q->mutex);
    while (!q->queue.empty()) {
      auto fn = std::move(q->queue.front());
      q->queue.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
    q->draining = false;
    q->idle.notify_all();
  }
};

TaskRuntime::TaskRuntime() : pool_(std::make_shared<BlockingPool>()), ordered_(std::make_shared<OrderedQueue>()) {}

asio::io_context& TaskRuntime::io() {
  std::call_once(io_started_, [this] {
    // The guard keeps run() going while no work is queued, until stop().
    io_thread_ = std::thread([this, guard = asio::make_work_guard(io_)] { io_.run(); });
  });
  return io_;
}

TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(pool_->mutex);
    pool_->stopping = true;  // queued work still runs; idle workers end
  }
  pool_->cv.notify_all();
  io_.stop();
  if (io_thread_.joinable()) io_thread_.join();
}

void TaskRuntime::post(std::function<void()> fn) { asio::post(io(), std::move(fn)); }

void TaskRuntime::post_ordered(std::function<void()> fn) {
  {
    std::lock_guard lock(ordered_->mutex);
    ordered_->queue.push_back(std::move(fn));
    if (ordered_->draining) return;
    ordered_->draining = true;
  }
  post_blocking([q = ordered_] { OrderedQueue::drain(q); });
}

bool TaskRuntime::wait_ordered_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(ordered_->mutex);
  return ordered_->idle.wait_for(lock, limit, [&] { return !ordered_->draining; });
}

void TaskRuntime::post_blocking(std::function<void()> fn) {
  std::unique_lock lock(pool_->mutex);
  pool_->queue.push_back(std::move(fn));
  // Every queued item needs a worker of its own: wake an idle one while there
  // are enough, start another thread otherwise.
  if (pool_->idle >= pool_->queue.size()) {
    pool_->cv.notify_one();
    return;
  }
  if (pool_->threads < kMaxBlockingThreads) {
    ++pool_->threads;
    std::thread(BlockingPool::work, pool_).detach();
  }
}

}  // namespace morvik
