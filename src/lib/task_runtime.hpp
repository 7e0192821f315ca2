// The asynchronous task runtime: an Asio context (timers, sockets) served by
// one thread, started when the context is first asked for, and a growing pool
// for blocking work (process waits, file and network I/O). Created on first use.
// The context's handlers only start and finish asynchronous operations and
// never block, so one thread serves them all.
//
// Threading: post()/post_blocking() may be called from any thread. Work posted
// with post_blocking() never waits for a free worker: when all are busy a new
// thread is started (up to a high cap), so a long wait cannot starve others.
#pragma once
#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace morvik {

class TaskRuntime {
 public:
  TaskRuntime();
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  asio::io_context& io();
  void post(std::function<void()> fn);
  void post_blocking(std::function<void()> fn);
  // Runs fn after every item posted before it, one item at a time, on a
  // worker of the blocking pool.
  void post_ordered(std::function<void()> fn);
  // Waits until the ordered queue is empty and its last item has ended, at
  // most `limit`; false when it was still at work then.
  bool wait_ordered_idle(std::chrono::milliseconds limit);

  struct BlockingPool;  // shared with its workers, so it outlives the runtime while they run
  struct OrderedQueue;  // likewise, shared with the worker that drains it

 private:
  asio::io_context io_;
  std::once_flag io_started_;
  std::thread io_thread_;
  std::shared_ptr<BlockingPool> pool_;
  std::shared_ptr<OrderedQueue> ordered_;
};

}  // namespace morvik
