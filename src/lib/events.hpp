// Back-end events: a name and one JSON payload pushed to every page.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace morvik {

// Receives events already checked and serialised. Implementations must accept
// calls from any thread, must not block the sender, and must deliver events
// from one thread in the order they were sent.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void deliver(std::string name, std::string payload_json) = 0;
};

// Letters or digits (Unicode, not only ASCII), "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace morvik
