#include "lib/app.hpp"

namespace morvik {

App::App() = default;
App::~App() = default;

TaskRuntime& App::runtime() {
  std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<TaskRuntime>(); });
  return *runtime_;
}

bool App::emit(std::string_view name, const Json& payload) {
  if (!is_valid_event_name(name)) return false;
  std::string text = dump_compact(payload);
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard lock(sink_mutex_);
    sink = sink_;
  }
  if (sink) sink->deliver(std::string(name), std::move(text));
  return true;
}

void App::set_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

}  // namespace morvik
