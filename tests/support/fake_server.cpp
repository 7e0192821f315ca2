/*
 * Spawns the script as a child process and blocks the constructor until the first output line, the
 * child's exit or a timeout of 20 seconds. The output callbacks and the constructor share one
 * locked buffer, from which the port is read; the destructor ends the child's process group and
 * waits for it.
 */
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace morvik::testing {

FakeServer::FakeServer(const std::string& script, std::vector<std::string> args) {
  std::string path = std::string(MORVIK_SOURCE_DIR) + "/tests/fakes/" + script;
  platform::ProcessSpec spec;
  bool node = script.size() > 4 && script.substr(script.size() - 4) == ".mjs";
  spec.argv = {node ? "node" : "python3", path};
  for (auto& a : args) spec.argv.push_back(a);

  // Held through a shared_ptr by both callbacks, since they can still be called after the
  // constructor has returned.
  struct Line {
    std::mutex m;
    std::condition_variable cv;
    std::string buffer;
    bool done = false;
  };
  auto line = std::make_shared<Line>();
  platform::Child::Callbacks cb;
  cb.on_stdout = [line](std::string_view bytes) {
    std::lock_guard lock(line->m);
    if (line->done) return;
    line->buffer.append(bytes);
    if (line->buffer.find('\n') != std::string::npos) {
      line->done = true;
      line->cv.notify_all();
    }
  };
  // Exit also counts as done, so a script that dies early ends the wait at once.
  cb.on_exit = [line](std::optional<int32_t>) {
    std::lock_guard lock(line->m);
    line->done = true;
    line->cv.notify_all();
  };
  std::string error;
  child_ = platform::Child::spawn(spec, cb, error);
  if (!child_) {
    ADD_FAILURE() << "fake " << script << " did not start: " << error;
    return;
  }
  std::unique_lock lock(line->m);
  line->cv.wait_for(lock, std::chrono::seconds(20), [&] { return line->done; });
  try {
    // stoi stops at the newline, so "40123\n" gives 40123; text without a leading number throws
    // and fails the test.
    port_ = static_cast<uint16_t>(std::stoi(line->buffer));
  } catch (...) {
    ADD_FAILURE() << "fake " << script << " printed no port: " << line->buffer;
  }
}

FakeServer::~FakeServer() {
  if (child_) {
    child_->kill_group(std::chrono::milliseconds(1000));
    child_->wait();
  }
}

}  // namespace morvik::testing
