// The local shell through the real command table: a real bash on pipes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "commands/shell/event_recorder_for_tests.hpp"
#include "commands/shell/shell_state.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace morvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string p, comm, state;
  return static_cast<bool>(stat >> p >> comm >> state) && state != "Z";
}

class LocalShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder_ = std::make_shared<EventRecorder>();
    test_app().set_event_sink(recorder_);
    folder_ = fs::temp_directory_path() / ("morvik-shell-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    call("kill_shell");
    EXPECT_TRUE(wait_idle()) << "the shell did not clear its state";
    test_app().set_event_sink(nullptr);
    fs::remove_all(folder_);
    ::unsetenv("MORVIK_LOCAL_SHELL");
  }

  static bool wait_idle(std::chrono::milliseconds bound = 10s) {
    auto state = test_app().states().get<ShellProcessState>();
    for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
      if (!state->is_running->load()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  bool wait_stdout(const std::string& needle) {
    return recorder_->wait_for([&](auto& ev) {
      return EventRecorder::text_of(ev, "shell:stdout").find(needle) != std::string::npos;
    });
  }
  bool wait_exit() {
    return recorder_->wait_for([](auto& ev) { return EventRecorder::count(ev, "shell:exit") > 0; });
  }
  Json exit_payload() {
    for (auto& e : recorder_->events())
      if (e.name == "shell:exit") return e.payload;
    return "none";
  }
  void write(const std::string& data) {
    auto a = call("write_shell_stdin", {{"data", data}});
    ASSERT_TRUE(a.ok) << a.error;
  }

  TempHome home_;  // the shell reads no start-up file of the account
  std::shared_ptr<EventRecorder> recorder_;
  fs::path folder_;
};

TEST_F(LocalShellTest, RunsCommandsSplitsStreamsAndEndsWithTheExitCode) {
  auto a = call("spawn_shell", {{"cwd", folder_.string()}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(call("spawn_shell").error, "Shell laeuft bereits");

  // Keystrokes pass unchanged; nothing runs before the line ending arrives.
  write("echo par");
  write("tial-$((40+2)); echo to-stderr >&2; pwd");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(EventRecorder::text_of(recorder_->events(), "shell:stdout").find("partial"), std::string::npos);
  write("\n");
  ASSERT_TRUE(wait_stdout("partial-42\n" + folder_.string() + "\n"));
  ASSERT_TRUE(recorder_->wait_for(
      [](auto& ev) { return EventRecorder::text_of(ev, "shell:stderr").find("to-stderr") != std::string::npos; }));
  EXPECT_EQ(EventRecorder::text_of(recorder_->events(), "shell:stdout").find("to-stderr"), std::string::npos);

  // Enter as the terminal sends it (a carriage return) is a line end too.
  write("exit 3\r");
  ASSERT_TRUE(wait_exit());
  EXPECT_EQ(exit_payload(), Json(3));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(call("write_shell_stdin", {{"data", "x"}}).error, "Keine aktive Shell");
  EXPECT_EQ(call("kill_shell").error, "Keine laufende Shell");
  a = call("spawn_shell", {{"cwd", nullptr}});
  EXPECT_TRUE(a.ok) << a.error;
}

TEST_F(LocalShellTest, KillEndsTheShellAndWhatItStarted) {
  ASSERT_TRUE(call("spawn_shell").ok);
  write("sleep 300 & echo bg=$!\n");
  ASSERT_TRUE(wait_stdout("\n"));
  std::string out = EventRecorder::text_of(recorder_->events(), "shell:stdout");
  auto at = out.find("bg=");
  ASSERT_NE(at, std::string::npos) << out;
  pid_t sleeper = std::stoi(out.substr(at + 3));
  ASSERT_TRUE(process_alive(sleeper));

  auto a = call("kill_shell");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(call("kill_shell").error, "Keine laufende Shell");
  ASSERT_TRUE(wait_exit());
  EXPECT_EQ(exit_payload(), Json(nullptr));
  ASSERT_TRUE(wait_idle());
  for (int i = 0; i < 100 && process_alive(sleeper); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(process_alive(sleeper));
  EXPECT_EQ(EventRecorder::count(recorder_->events(), "shell:exit"), 1u);
  EXPECT_TRUE(call("spawn_shell").ok);
}

TEST_F(LocalShellTest, ABackgroundProgramDoesNotKeepAnEndedShellBusy) {
  ASSERT_TRUE(call("spawn_shell").ok);
  write("sleep 300 &\nexit 0\n");
  ASSERT_TRUE(wait_exit());
  EXPECT_EQ(exit_payload(), Json(0));
  EXPECT_TRUE(wait_idle());
  EXPECT_TRUE(call("spawn_shell").ok);
}

TEST_F(LocalShellTest, TwoSpawnsAtOnceStartOneShell) {
  auto first = std::async(std::launch::async, [] { return call("spawn_shell"); });
  auto second = std::async(std::launch::async, [] { return call("spawn_shell"); });
  auto a = first.get(), b = second.get();
  EXPECT_NE(a.ok, b.ok);
  EXPECT_EQ((a.ok ? b : a).error, "Shell laeuft bereits");
}

TEST_F(LocalShellTest, AWorkingFolderThatIsNoFolderIsIgnored) {
  std::ofstream(folder_ / "file.txt") << "x";
  for (auto cwd : {folder_ / "file.txt", folder_ / "missing"}) {
    SCOPED_TRACE(cwd);
    recorder_ = std::make_shared<EventRecorder>();
    test_app().set_event_sink(recorder_);
    ASSERT_TRUE(call("spawn_shell", {{"cwd", cwd.string()}}).ok);
    write("pwd; exit\n");
    ASSERT_TRUE(wait_exit());
    EXPECT_TRUE(wait_stdout(fs::current_path().string() + "\n"));
    ASSERT_TRUE(wait_idle());
  }
}

TEST_F(LocalShellTest, AShellThatCannotStartIsReportedByAnEvent) {
  ::setenv("MORVIK_LOCAL_SHELL", "/nonexistent/shell -i", 1);
  auto a = call("spawn_shell");
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(recorder_->wait_for([](auto& ev) { return EventRecorder::count(ev, "shell:error") > 0; }));
  EXPECT_EQ(EventRecorder::text_of(recorder_->events(), "shell:error"),
            "Shell-Start fehlgeschlagen: No such file or directory (os error 2)");
  EXPECT_TRUE(wait_idle());
  EXPECT_EQ(EventRecorder::count(recorder_->events(), "shell:exit"), 0u);
}

TEST_F(LocalShellTest, ACharacterSplitAtAReadBoundaryArrivesWhole) {
  ASSERT_TRUE(call("spawn_shell").ok);
  // 4095 bytes, then the two bytes of "ä": the piece boundary falls inside it.
  write("printf '%4095s\\303\\244<end\\n' x\n");
  ASSERT_TRUE(wait_stdout("<end\n"));
  std::string out = EventRecorder::text_of(recorder_->events(), "shell:stdout");
  EXPECT_NE(out.find("x\xC3\xA4<end"), std::string::npos);
  EXPECT_EQ(out.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(ResizeShellTest, AcceptsASizeAndChangesNothing) {
  auto a = call("resize_shell", {{"cols", 120}, {"rows", 40}});
  EXPECT_TRUE(a.ok && a.value.is_null()) << a.error;
  EXPECT_EQ(call("resize_shell", {{"cols", 120}}).error,
            "invalid args `rows` for command `resize_shell`: command resize_shell missing required key rows");
}

}  // namespace
}  // namespace morvik::testing
