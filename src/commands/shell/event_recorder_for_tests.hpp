// Test helper: records the events the application sends, and waits for them.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/app.hpp"
#include "lib/events.hpp"
#include "platform/json.hpp"

namespace morvik::testing {

class EventRecorder final : public EventSink {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  void deliver(std::string name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::move(name), Json::parse(payload_json)});
    cv_.notify_all();
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until pred(events) holds; false after `bound`.
  template <typename Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(15)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return pred(events_); });
  }

  // The text of every event named `name` (string payloads, or the `data` of
  // object payloads whose `server_id` is `server`), joined.
  static std::string text_of(const std::vector<Event>& events, const std::string& name,
                             const std::string& server = "") {
    std::string all;
    for (const auto& e : events) {
      if (e.name != name) continue;
      if (e.payload.is_string())
        all += e.payload.get<std::string>();
      else if (e.payload.is_object() && e.payload.value("server_id", "") == server)
        all += e.payload.value("data", "");
    }
    return all;
  }

  // What a terminal shows of a text, roughly: escape sequences (CSI and OSC)
  // and carriage returns dropped.
  static std::string plain(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\r') continue;
      if (c != '\x1b' || i + 1 >= text.size()) {
        out += c;
        continue;
      }
      char kind = text[++i];
      if (kind == '[') {  // parameters, then one final byte in @..~
        while (i + 1 < text.size() && !(text[i + 1] >= '@' && text[i + 1] <= '~')) ++i;
        ++i;
      } else if (kind == ']') {  // up to BEL or ESC backslash
        while (i + 1 < text.size() && text[i + 1] != '\a' && text[i + 1] != '\x1b') ++i;
        ++i;
        if (i < text.size() && text[i] == '\x1b') ++i;
      }
    }
    return out;
  }

  static size_t count(const std::vector<Event>& events, const std::string& name) {
    size_t n = 0;
    for (const auto& e : events) n += e.name == name;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

}  // namespace morvik::testing
