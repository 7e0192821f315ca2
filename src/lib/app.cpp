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
  // Handed on under the lock, so that events held and events sent meanwhile
  // reach the sink in the order sent (the sink only queues them).
  std::lock_guard lock(sink_mutex_);
  if (holds_ > 0)
    held_.emplace_back(std::string(name), std::move(text));
  else if (sink_)
    sink_->deliver(std::string(name), std::move(text));
  return true;
}

void App::hold_events() {
  std::lock_guard lock(sink_mutex_);
  ++holds_;
}

void App::release_events() {
  std::lock_guard lock(sink_mutex_);
  if (holds_ == 0 || --holds_ > 0) return;
  auto held = std::move(held_);
  held_.clear();
  if (!sink_) return;
  for (auto& [name, text] : held) sink_->deliver(std::move(name), std::move(text));
}

void App::set_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

}  // namespace morvik
