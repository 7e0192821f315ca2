// Measurements for bench/execute_command.sh; disabled in normal test runs
// (they assert nothing). Prints "name: value" lines. Throughput counts the
// call until its answer text reaches the reply, as the command hands it to the
// page; the figures with the test's reading of that text (in the program the
// page reads it) are printed beside it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "commands/composition.hpp"
#include "support/run_command.hpp"

extern char** environ;

namespace morvik {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Notes when the answer text arrives, then reads it as the test calls do.
class TimedReply final : public Reply {
 public:
  Clock::time_point start;
  double answer_ms = 0, reread_ms = 0;
  std::promise<testing::Answer> answer;

  void resolve(std::string json) override {
    answer_ms = ms_since(start);
    auto t = Clock::now();
    testing::Answer a;
    a.ok = true;
    a.value = parse_json(json);
    reread_ms = ms_since(t);
    answer.set_value(std::move(a));
  }
  void reject(std::string text) override {
    testing::Answer a;
    a.error = std::move(text);
    answer.set_value(std::move(a));
  }
};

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
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[1];
  };
  struct Measure {
    double seconds;    // the whole call, the test's reading of the answer included
    double answer_ms;  // until the answer text is handed to the reply
    double reread_ms;  // the test's reading of that text (the page's part in the program)
  };
  auto measure = [&](const std::string& line, testing::Answer& last) {
    std::vector<double> seconds, answer, reread;
    for (int i = 0; i < 3; ++i) {
      last = {};  // the answer before is let go first, as the baseline's is
      auto reply = std::make_shared<TimedReply>();
      auto future = reply->answer.get_future();
      auto start = Clock::now();
      reply->start = start;
      dispatch_command(testing::test_app(), command_table(), "execute_command",
                       std::make_shared<Json>(Json{{"command", line}}), false, reply);
      last = future.get();
      seconds.push_back(ms_since(start) / 1000);
      answer.push_back(reply->answer_ms);
      reread.push_back(reply->reread_ms);
    }
    return Measure{median(seconds), median(answer), median(reread)};
  };
  testing::Answer both, one;
  Measure both_m = measure("head -c 50000000 /dev/zero | tr '\\0' a & head -c 50000000 /dev/zero | tr '\\0' b >&2; wait", both);
  Measure one_m = measure("head -c 100000000 /dev/zero | tr '\\0' a", one);
  double both_s = both_m.seconds, one_s = one_m.seconds;

  std::printf("execute_command_true_ms: %.3f\n", command_ms);
  std::printf("posix_spawn_true_ms: %.3f\n", spawn_ms);
  std::printf("execute_command_overhead_ratio: %.2f\n", command_ms / spawn_ms);
  std::printf("execute_command_2x50mb_mb_per_s: %.1f\n", 100000.0 / both_m.answer_ms);
  std::printf("execute_command_100mb_stdout_mb_per_s: %.1f\n", 100000.0 / one_m.answer_ms);
  std::printf("execute_command_2x50mb_with_reread_mb_per_s: %.1f\n", 100.0 / both_s);
  std::printf("execute_command_100mb_stdout_with_reread_mb_per_s: %.1f\n", 100.0 / one_s);
  std::printf("execute_command_2x50mb_answer_ms: %.1f\n", both_m.answer_ms);
  std::printf("execute_command_2x50mb_reread_ms: %.1f\n", both_m.reread_ms);
  std::printf("execute_command_100mb_stdout_answer_ms: %.1f\n", one_m.answer_ms);
  std::printf("execute_command_100mb_stdout_reread_ms: %.1f\n", one_m.reread_ms);
  std::printf("execute_command_100mb_stdout_kept_bytes: %zu\n", one.value["stdout"].get_ref<const std::string&>().size());
  std::printf("execute_command_2x50mb_ok: %d\n", both.ok ? 1 : 0);
}

}  // namespace
}  // namespace morvik
