// The application handle: what commands reach of the running program.
// One App exists per process (tests make their own). It owns the managed
// states, the task runtime (created on first use) and the event sink.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/events.hpp"
#include "lib/state_registry.hpp"
#include "lib/task_runtime.hpp"
#include "platform/json.hpp"

namespace morvik {

class App {
 public:
  App();
  ~App();

  StateRegistry& states() { return states_; }
  TaskRuntime& runtime();

  // Sends an event to every page. Checks the name, serialises the payload once
  // and hands it to the sink without waiting for delivery. Returns false (and
  // sends nothing) for an invalid name.
  bool emit(std::string_view name, const Json& payload);

  void set_event_sink(std::shared_ptr<EventSink> sink);

  // While held, events wait here, in the order sent, and go to the sink when
  // the last hold is released. A command run off the UI thread holds them so
  // that its answer reaches the page before the events sent while it ran, as
  // when it ran on the UI thread.
  void hold_events();
  void release_events();

 private:
  StateRegistry states_;
  std::once_flag runtime_once_;
  std::unique_ptr<TaskRuntime> runtime_;
  std::mutex sink_mutex_;
  std::shared_ptr<EventSink> sink_;
  int holds_ = 0;
  std::vector<std::pair<std::string, std::string>> held_;
};

}  // namespace morvik
