/*
 * Sends a call through the real dispatcher with a reply that fills a promise, then blocks on its
 * future, so synchronous and asynchronous commands look alike to a test.
 */
#include "support/run_command.hpp"

#include <future>

#include "commands/composition.hpp"

namespace morvik::testing {

namespace {

// Takes exactly one answer; a second set_value would throw std::future_error.
class PromiseReply final : public Reply {
 public:
  std::promise<Answer> promise;
  void resolve(std::string json) override {
    Answer a;
    a.ok = true;
    a.value = parse_json(json);
    promise.set_value(std::move(a));
  }
  void reject(std::string text) override {
    Answer a;
    a.error = std::move(text);
    promise.set_value(std::move(a));
  }
};

}  // namespace

// Created on first use and never deleted, so state carries over between tests of one process.
App& test_app() {
  static App* app = [] {
    auto* a = new App();
    register_managed_states(a->states());
    return a;
  }();
  return *app;
}

Answer call_in(App& app, const CommandTable& table, const std::string& name, const Json& args, bool binary) {
  auto reply = std::make_shared<PromiseReply>();
  auto future = reply->promise.get_future();
  // Without this early return an unknown name would wait forever on a promise nobody fills.
  if (!dispatch_command(app, table, name, std::make_shared<Json>(args), binary, reply)) {
    Answer a;
    a.found = false;
    a.error = command_not_found(name);
    return a;
  }
  return future.get();
}

Answer call(const std::string& name, const Json& args, bool binary) {
  return call_in(test_app(), command_table(), name, args, binary);
}

}  // namespace morvik::testing
