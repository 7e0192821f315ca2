// The asynchronous task runtime: an Asio context served by one worker thread
// per logical processor (timers, sockets), and a growing pool for blocking
// work (process waits, file and network I/O). Created on first use.
//
// Threading: post()/post_blocking() may be called from any thread. Work posted
// with post_blocking() never waits for a free worker: when all are busy a new
// thread is started (up to a high cap), so a long wait cannot starve others.
#pragma once
#include <asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvik {

class TaskRuntime {
 public:
  TaskRuntime();
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  asio::io_context& io() { return io_; }
  void post(std::function<void()> fn);
  void post_blocking(std::function<void()> fn);

 private:
  void blocking_worker();

  asio::io_context io_;
  std::vector<std::thread> io_threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  size_t threads_ = 0;
  bool stopping_ = false;
};

}  // namespace morvik
