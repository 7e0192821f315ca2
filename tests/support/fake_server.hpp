// Starts a fake outside service from tests/fakes/ (a Python 3 or Node script
// that binds 127.0.0.1, prints its port on the first line and stops by itself
// when idle) and stops it when the test ends.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace morvik::testing {

class FakeServer {
 public:
  // `script` is a file name under tests/fakes/; ".py" runs with python3,
  // ".mjs" with node. Fails the test (and leaves port() 0) when no port comes.
  explicit FakeServer(const std::string& script, std::vector<std::string> args = {});
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::shared_ptr<platform::Child> child_;
  uint16_t port_ = 0;
};

}  // namespace morvik::testing
