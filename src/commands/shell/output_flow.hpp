// Flow control of a shell's output: the reader of the terminal sends output
// events until `kWindow` of their length (counted as the page counts a text's
// length: UTF-16 code units) is not yet reported as written into the page's
// terminal widget. When the page falls behind, the reader waits before
// its next read, so the terminal's buffer fills and the programs writing to
// it block, as they would in any terminal; the page's reports (`written`)
// let it go on. The events under way to the page are so bounded. A page that
// attaches to a running shell starts afresh (`catch_up`); when the shell
// ends, `release` lets the reader run to the end without waiting.
#pragma once
#include <condition_variable>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace morvik {

class OutputFlow {
 public:
  // About 1 MiB of plain output under way at most: enough to keep the
  // widget busy across the reports' round trips, little to draw after Ctrl+C.
  static constexpr uint64_t kWindow = 1024 * 1024;

  // The length of UTF-8 text in UTF-16 code units.
  static uint64_t length_of(std::string_view text) {
    uint64_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;  // one per character...
    for (unsigned char c : text) n += c >= 0xF0 ? 1 : 0;            // ...two beyond the BMP
    return n;
  }

  // Called by the reader before each event: waits while the window is full.
  void wait_for_room() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return released_ || outstanding_ < kWindow; });
  }
  // The reader sent an event of this length.
  void sent(uint64_t length) {
    std::lock_guard lock(mutex_);
    outstanding_ += length;
  }
  // The page wrote this much of it into its widget.
  void written(uint64_t length) {
    std::lock_guard lock(mutex_);
    outstanding_ -= std::min(length, outstanding_);
    cv_.notify_all();
  }
  // A page attached anew: nothing sent before is waited for.
  void catch_up() { written(UINT64_MAX); }
  // The shell ends: the reader never waits again.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  uint64_t outstanding() {
    std::lock_guard lock(mutex_);
    return outstanding_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t outstanding_ = 0;
  bool released_ = false;
};

}  // namespace morvik
