// Test helpers of the Claude Code bridge: an App of its own per test with a
// sink that records events, environment overrides, and fake programs.
#pragma once
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/composition.hpp"
#include "lib/app.hpp"
#include "lib/command_table.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace morvik::claude::testing {

struct Event {
  std::string name;
  Json payload;
};

class EventLog final : public EventSink {
 public:
  void deliver(std::string name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::move(name), Json::parse(payload_json)});
    cv_.notify_all();
  }
  std::vector<Event> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits (bounded, so a fault fails instead of hanging) until `done` holds.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::seconds limit = std::chrono::seconds(90)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return done(events_); });
  }
  bool wait_count(const std::string& name, size_t n, std::chrono::seconds limit = std::chrono::seconds(90)) {
    return wait_until([&](const std::vector<Event>& ev) { return count(ev, name) >= n; }, limit);
  }
  static size_t count(const std::vector<Event>& ev, const std::string& name) {
    size_t n = 0;
    for (const auto& e : ev) n += e.name == name;
    return n;
  }
  std::vector<std::string> lines(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : all())
      if (e.name == name) out.push_back(e.payload["data"].get<std::string>());
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// A fresh App per test (so no run state leaks between tests). Never freed:
// background tasks may still touch it briefly after a test has seen its events.
struct TestApp {
  App* app;
  std::shared_ptr<EventLog> events;

  TestApp() : app(new App()), events(std::make_shared<EventLog>()) {
    register_managed_states(app->states());
    app->set_event_sink(events);
  }
  morvik::testing::Answer call(const std::string& name, const Json& args = Json::object()) {
    return morvik::testing::call_in(*app, command_table(), name, args);
  }
};

// Sets (or unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline void write_script(const std::filesystem::path& p, const std::string& body, bool executable = true) {
  morvik::testing::write_text(p, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), executable ? 0755 : 0644);
}

// A temporary HOME with an own bin folder that is the first PATH entry,
// followed only by the system folders (no other `claude` can be found).
struct ClaudeHome {
  morvik::testing::TempHome home;
  std::filesystem::path bin = home.home() / "bin";
  ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  ScopedEnv npm_prefix{"NPM_CONFIG_PREFIX", std::nullopt};
  ScopedEnv npm_prefix_lower{"npm_config_prefix", std::nullopt};

  ClaudeHome() { std::filesystem::create_directories(bin); }
  // Installs a fake `claude` (a shell script) on PATH.
  std::filesystem::path fake_claude(const std::string& body) {
    write_script(bin / "claude", body);
    return bin / "claude";
  }
};

}  // namespace morvik::claude::testing
