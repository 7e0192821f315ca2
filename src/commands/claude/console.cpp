/*
 * Builds the full line before taking one process-wide lock, then writes and flushes it while
 * holding that lock.
 */
#include "commands/claude/console.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace morvik::claude {

void console_line(std::string_view text) {
  static std::mutex mutex;
  std::string line(text);
  line.push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace morvik::claude
