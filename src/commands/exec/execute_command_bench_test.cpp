// Measurements for bench/execute_command.sh; disabled in normal test runs
// (they assert nothing). Prints "name: value" lines.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/run_command.hpp"

extern char** environ;

namespace morvik {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

TEST(ExecuteCommandBench, DISABLED_RoundTripAndThroughput) {
  constexpr int kRuns = 300;
  testing::call("execute_command", {{"command", "true"}});  // warm the runtime
  auto t = Clock::now();
  for (int i = 0; i < kRuns; ++i) testing::call("execute_command", {{"command", "true"}});
  double command_ms = ms_since(t) / kRuns;

  t = Clock::now();
  for (int i = 0; i < kRuns; ++i) {
    const char* argv[] = {"/bin/sh", "-c", "true", nullptr};
    pid_t pid;
    posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
    int status;
    waitpid(pid, &status, 0);
  }
  double spawn_ms = ms_since(t) / kRuns;

  // Median of three calls each, as the baseline takes it.
  auto median_s = [](const std::string& line, testing::Answer& last) {
    std::vector<double> seconds;
    for (int i = 0; i < 3; ++i) {
      auto start = Clock::now();
      last = testing::call("execute_command", {{"command", line}});
      seconds.push_back(ms_since(start) / 1000);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[1];
  };
  testing::Answer both, one;
  double both_s = median_s("head -c 50000000 /dev/zero | tr '\\0' a & head -c 50000000 /dev/zero | tr '\\0' b >&2; wait", both);
  double one_s = median_s("head -c 100000000 /dev/zero | tr '\\0' a", one);

  std::printf("execute_command_true_ms: %.3f\n", command_ms);
  std::printf("posix_spawn_true_ms: %.3f\n", spawn_ms);
  std::printf("execute_command_overhead_ratio: %.2f\n", command_ms / spawn_ms);
  std::printf("execute_command_2x50mb_mb_per_s: %.1f\n", 100.0 / both_s);
  std::printf("execute_command_100mb_stdout_mb_per_s: %.1f\n", 100.0 / one_s);
  std::printf("execute_command_100mb_stdout_kept_bytes: %zu\n", one.value["stdout"].get_ref<const std::string&>().size());
  std::printf("execute_command_2x50mb_ok: %d\n", both.ok ? 1 : 0);
}

}  // namespace
}  // namespace morvik
