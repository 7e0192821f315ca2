// execute_command through the real command table, with real programs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace morvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

// Runs real shell commands through the command table and compares the answer records: text of both
// streams, exit code and time-out flag. Most tests go through run, which adds the command to the
// other arguments, expects success and hands back the record; refused arguments are tested with
// call directly, since there the error text matters. A command that has timed out keeps running
// after its answer, so those tests watch its process state or a marker file by polling.
Json run(const std::string& command, Json extra = Json::object()) {
  extra["command"] = command;
  auto a = call("execute_command", extra);
  EXPECT_TRUE(a.ok) << a.error;
  return a.value;
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 when gone.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  // A process that has been reaped has no stat file, so the read fails and the answer is 0.
  if (!std::getline(in, stat)) return 0;
  // The program's name stands in parentheses and may hold a ')' itself, so the last one is taken.
  // In "12 (sleep) S" it is at index 9, and the state letter at 11.
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the limit, so that a condition that came true during the final sleep still
  // counts.
  return done();
}

// A shell ended by a signal reports 128 plus its number, so TERM gives 143 and KILL 137. The byte
// \377 and the unfinished \303 each become U+FFFD, which is the three bytes EF BF BD.
TEST(ExecuteCommandTest, RecordsOfFinishedCommands) {
  struct {
    const char* command;
    const char* out;
    const char* err;
    int code;
  } cases[] = {
      {"printf hallo", "hallo", "", 0},
      {"printf out; printf err >&2; exit 3", "out", "err", 3},
      {"kill -TERM $$", "", "", 128 + SIGTERM},
      {"kill -KILL $$", "", "", 128 + SIGKILL},
      {"printf 'a\\377b\\303'", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", "", 0},
      {"printf 'gr\\303\\274n' >&2", "", "gr\xC3\xBCn", 0},
      {"echo \"$((6 * 7))\" | tr 4 X && false || echo fallback", "X2\nfallback\n", "", 0},
      {"read line; echo \"[$line]\"", "[]\n", "", 0},  // stdin is empty
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.command);
    Json v = run(c.command);
    // The expected texts go through dump_compact as well, which quotes them and escapes the line
    // breaks in "X2\nfallback\n", so the joined string is valid JSON.
    EXPECT_EQ(dump_compact(v), dump_compact(Json::parse(
                                   R"({"stdout":)" + dump_compact(c.out) + R"(,"stderr":)" + dump_compact(c.err) +
                                   R"(,"exit_code":)" + std::to_string(c.code) + R"(,"timed_out":false})")));
  }
}

TEST(ExecuteCommandTest, QuotedProgramPathWithBlanksRunsAsTyped) {
  TempHome home;
  fs::path prog = home.home() / "mit Leer zeichen" / "mein prog.sh";
  // Each argument is printed in its own brackets, which makes the word boundaries visible: a path
  // or argument split at a blank would show as extra pairs.
  write_text(prog, "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done\n");
  fs::permissions(prog, fs::perms::owner_all);
  Json v = run("'" + prog.string() + "' \"erstes Argument\" zwei '$HOME'");
  EXPECT_EQ(v["stdout"], "<erstes Argument><zwei><$HOME>");
}

// Both writers fill their pipes at the same time. A reader that emptied stdout to its end before
// touching stderr would leave the second writer blocked and the wait would not return. 50,000,000
// bytes stay below the cap of 67,108,864, so nothing is cut.
TEST(ExecuteCommandTest, FiftyMegabytesOnEachPipeAtOnce) {
  Json v = run("head -c 50000000 /dev/zero | tr '\\0' a & head -c 50000000 /dev/zero | tr '\\0' b >&2; wait");
  const auto& out = v["stdout"].get_ref<const std::string&>();
  const auto& err = v["stderr"].get_ref<const std::string&>();
  EXPECT_EQ(out.size(), 50'000'000u);
  EXPECT_EQ(err.size(), 50'000'000u);
  EXPECT_EQ(out.find_first_not_of('a'), std::string::npos);
  EXPECT_EQ(err.find_first_not_of('b'), std::string::npos);
  EXPECT_EQ(v["exit_code"], 0);
}

TEST(ExecuteCommandTest, CharactersOnBothBusyPipesAtOnce) {
  // Both streams are written into the answer at the same time, each read in
  // pieces that cut characters apart (7-byte lines against reads of 2^n
  // bytes); a bad byte ends stderr.
  Json v = run("o=$(printf '\"\\303\\274\\342\\202\\254'); e=$(printf '\\360\\237\\230\\200\\\\x'); "
               "yes \"$o\" | head -c 3000000 & { yes \"$e\" | head -c 2000005; printf '\\377'; } >&2; wait");
  auto repeat = [](const std::string& unit, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    // The loop overshoots by up to one unit and this trims it, as head -c does. 3,000,000 is
    // 428,571 units of 7 bytes plus 3, which ends after the quote and the ü; 2,000,005 is exactly
    // 285,715 units. Neither cut falls inside a character, so no replacement character is due
    // there.
    s.resize(bytes);
    return s;
  };
  const std::string out = repeat("\"\xC3\xBC\xE2\x82\xAC\n", 3000000);
  const std::string err = repeat("\xF0\x9F\x98\x80\\x\n", 2000005) + "\xEF\xBF\xBD";
  // Compared as a bool so that a failure does not print megabytes of text.
  EXPECT_TRUE(v["stdout"] == out) << "stdout differs";
  EXPECT_TRUE(v["stderr"] == err) << "stderr differs";
  EXPECT_EQ(v["exit_code"], 0);
}

TEST(ExecuteCommandTest, EachStreamIsCutAt64MiBWithAMarker) {
  Json v = run("head -c 70000000 /dev/zero | tr '\\0' a; printf kurz >&2");
  const auto& out = v["stdout"].get_ref<const std::string&>();
  const std::string marker = "\n[Ausgabe nach 64 MiB abgeschnitten]";
  // Must hold before the next line: with a text shorter than the marker the subtraction would wrap
  // and substr would throw.
  ASSERT_EQ(out.size(), (size_t{64} << 20) + marker.size());
  EXPECT_EQ(out.substr(out.size() - marker.size()), marker);
  // The marker starts with a line break, so the first byte that is not an 'a' sits exactly at the
  // cap: 67,108,864 of the 70,000,000 bytes are kept.
  EXPECT_EQ(out.find_first_not_of('a'), size_t{64} << 20);
  EXPECT_EQ(v["stderr"], "kurz");
  EXPECT_EQ(v["exit_code"], 0);
}

TEST(ExecuteCommandTest, TimeOutLeavesTheProcessRunningAndItIsReaped) {
  TempHome home;
  fs::path pidfile = home.home() / "pid";
  // exec puts sleep in the shell's place under the same pid, so the number written by $$ is that
  // of the process watched below.
  Json v = run("echo $$ > '" + pidfile.string() + "'; exec sleep 2", {{"timeoutMs", 300}});
  EXPECT_EQ(dump_compact(v), R"({"stdout":"","stderr":"Befehl Timeout ueberschritten","exit_code":null,"timed_out":true})");
  // The answer comes after 300 ms whether or not the shell has got as far as writing its pid.
  ASSERT_TRUE(wait_until([&] { return !read_text(pidfile).empty(); }, 5000ms));
  pid_t pid = std::stoi(read_text(pidfile));
  char state = process_state(pid);
  EXPECT_TRUE(state != 0 && state != 'Z') << "state " << state;  // still running
  // Once it ends it is reaped: it never stays behind as a zombie.
  EXPECT_TRUE(wait_until([&] { return process_state(pid) == 0; }, 15000ms)) << "state " << process_state(pid);

  // 0 answers at once; the command still runs to its end.
  fs::path marker = home.home() / "marker";
  // The marker is written after 0.3 s, so its appearance shows that the command outlived its
  // answer.
  Json zero = run("sleep 0.3; touch '" + marker.string() + "'", {{"timeoutMs", 0}});
  EXPECT_EQ(zero["timed_out"], true);
  EXPECT_TRUE(wait_until([&] { return fs::exists(marker); }, 5000ms));

  // A background child that keeps the pipes open keeps the call waiting.
  Json held = run("sleep 2 & echo started", {{"timeoutMs", 500}});
  // The shell itself ends at once, but the background sleep inherited its pipes for 2 s, longer
  // than the 500 ms limit. The text "started" is not part of a timed-out record.
  EXPECT_EQ(held["timed_out"], true);
  EXPECT_EQ(held["stdout"], "");
}

TEST(ExecuteCommandTest, ACommandThatWritesAfterItsTimeOutRunsToItsEnd) {
  // Its later output goes nowhere, but writing it must not end the command.
  TempHome home;
  fs::path marker = home.home() / "F";
  // If the read ends were closed at the time-out, the first echo would raise SIGPIPE and end the
  // shell before it reached touch.
  Json v = run("sleep 1; echo after; echo after >&2; sleep 1; touch '" + marker.string() + "'", {{"timeoutMs", 300}});
  EXPECT_EQ(dump_compact(v), R"({"stdout":"","stderr":"Befehl Timeout ueberschritten","exit_code":null,"timed_out":true})");
  EXPECT_TRUE(wait_until([&] { return fs::exists(marker); }, 60000ms)) << "the command died at its first line of output";
}

TEST(ExecuteCommandTest, TimeOutArgument) {
  // An end time beyond the clock's range means no limit.
  EXPECT_EQ(run("exit 4", {{"timeoutMs", UINT64_MAX}})["exit_code"], 4);
  // null counts as not given, so the default limit applies and the command finishes normally.
  EXPECT_EQ(run("exit 5", {{"timeoutMs", nullptr}})["exit_code"], 5);
  struct {
    Json value;
    const char* error;
  } refused[] = {
      {-1, "invalid value: integer `-1`, expected u64"},
      {1.5, "invalid type: floating point `1.5`, expected u64"},
      {"100", "invalid type: string \"100\", expected u64"},
  };
  for (auto& r : refused) {
    // The command would leave a file behind, so the check after the loop proves that a refused
    // argument stops the call before anything runs.
    auto a = call("execute_command", {{"command", "touch should-not-exist"}, {"timeoutMs", r.value}});
    EXPECT_EQ(a.error, std::string("invalid args `timeoutMs` for command `execute_command`: ") + r.error);
  }
  EXPECT_FALSE(fs::exists("should-not-exist"));
  EXPECT_EQ(call("execute_command", Json::object()).error,
            "invalid args `command` for command `execute_command`: command execute_command missing required key command");
}

TEST(ExecuteCommandTest, WorkingFolder) {
  TempHome home;
  fs::path dir = home.home() / "work dir";
  fs::create_directories(dir);
  fs::create_directory_symlink(dir, home.home() / "link");
  write_text(home.home() / "file", "");
  // pwd -P prints the path with links resolved, so the expected paths are made canonical too. A
  // missing folder, a plain file, an empty text and null all fall back to this one.
  std::string own = fs::canonical(fs::current_path()).string() + "\n";
  struct {
    Json cwd;
    std::string expected;
  } cases[] = {
      {dir.string(), fs::canonical(dir).string() + "\n"},
      {(home.home() / "link").string(), fs::canonical(dir).string() + "\n"},
      {(home.home() / "missing").string(), own},
      {(home.home() / "file").string(), own},
      {"", own},
      {nullptr, own},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(dump_compact(c.cwd));
    Json v = run("pwd -P", {{"cwd", c.cwd}});
    EXPECT_EQ(v["stdout"], c.expected);
    EXPECT_EQ(v["stderr"], "");
  }
}

// The sleep makes the calls overlap. Each carries its number in both streams and, modulo 7, in its
// exit code, so output or status that reached the wrong call would show; call 10 must answer "10",
// "e10" and 3.
TEST(ExecuteCommandTest, TwoHundredConcurrentCallsAllAnswer) {
  std::vector<std::future<testing::Answer>> calls;
  for (int i = 0; i < 200; ++i)
    calls.push_back(std::async(std::launch::async, [i] {
      return call("execute_command", {{"command", "sleep 0.2; printf " + std::to_string(i) + "; printf e" +
                                                      std::to_string(i) + " >&2; exit " + std::to_string(i % 7)}});
    }));
  for (int i = 0; i < 200; ++i) {
    auto a = calls[static_cast<size_t>(i)].get();
    ASSERT_TRUE(a.ok) << i << ": " << a.error;
    EXPECT_EQ(a.value["stdout"], std::to_string(i));
    EXPECT_EQ(a.value["stderr"], "e" + std::to_string(i));
    EXPECT_EQ(a.value["exit_code"], i % 7);
  }
}

}  // namespace
}  // namespace morvik
