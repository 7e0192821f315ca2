// The local shell through the real command table: a real bash on a
// pseudo-terminal.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "commands/shell/event_recorder_for_tests.hpp"
#include "commands/shell/shell_state.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace morvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One process as its /proc stat line describes it; the defaults stay where the line ends too early
// to fill a field.
struct ProcessInfo {
  pid_t pid = 0;
  std::string name;
  char state = '?';
  pid_t group = 0, session = 0;
};

// Nothing is returned when the process is gone or its line cannot be split, so a caller must
// expect a process to vanish between two looks.
std::optional<ProcessInfo> process_info(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The name stands in parentheses and may itself contain spaces and parentheses, hence the first
  // '(' and the last ')': "12 (a) b) S 1 12 12" gives the name "a) b", and the fields after it
  // stay aligned.
  auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcessInfo info;
  info.pid = pid;
  info.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  long parent = 0;
  // The order of the stat fields is fixed; the parent is read just to step over it.
  rest >> info.state >> parent >> info.group >> info.session;
  return info;
}

// A zombie counts as dead: it has ended and merely waits for its parent to collect it.
bool process_alive(pid_t pid) {
  auto info = process_info(pid);
  return info && info->state != 'Z';
}

// The living processes of a session.
std::vector<ProcessInfo> session_members(pid_t session) {
  std::vector<ProcessInfo> out;
  DIR* proc = ::opendir("/proc");
  // When /proc cannot be opened the loop does not run and the list is empty.
  while (dirent* e = proc ? ::readdir(proc) : nullptr) {
    // Entries that are no process, such as "self", turn into 0 here and are skipped.
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    if (auto info = process_info(pid); info && info->session == session && info->state != 'Z') out.push_back(*info);
  }
  if (proc) ::closedir(proc);
  return out;
}

// Polls on the calling thread, about every 20 ms, and may run the predicate many times. The flood
// test relies on that: its predicates also report output as written.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = 15s) {
  for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // A last look after the deadline, for a condition that came true during the final sleep.
  return pred();
}

class LocalShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder_ = std::make_shared<EventRecorder>();
    test_app().set_event_sink(recorder_);
    // Short: the prompt shows it, and a line longer than the terminal wraps.
    static int n = 0;
    // The process id keeps parallel test runs apart, the counter the tests of one run; the pwd
    // pattern below expects this form of name.
    folder_ = fs::temp_directory_path() / ("msh-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // The answer is ignored because many tests have already ended their shell, and the kill then
    // fails.
    call("kill_shell");
    // Waiting comes before the sink and the folder go: until the task is idle it may still send
    // events, and the shell may still work in the folder.
    EXPECT_TRUE(wait_idle()) << "the shell did not clear its state";
    test_app().set_event_sink(nullptr);
    fs::remove_all(folder_);
    ::unsetenv("MORVIK_LOCAL_SHELL");
  }

  // The task clears is_running as its last end step, so once this holds the senders, the terminal
  // and the output flow are gone too.
  static bool wait_idle(std::chrono::milliseconds bound = 10s) {
    auto state = test_app().states().get<ShellProcessState>();
    return eventually([&] { return !state->is_running->load(); }, bound);
  }
  // Gives -1 without a running shell. Tests that check the processes after the end must fetch the
  // pid beforehand, since the end steps empty this slot.
  static pid_t shell_pid() {
    auto state = test_app().states().get<ShellProcessState>();
    std::lock_guard lock(state->terminal->mutex);
    return state->terminal->value ? state->terminal->value->pid() : -1;
  }

  // The terminal's output as one text, without escape sequences and CRs.
  std::string screen() { return EventRecorder::plain(EventRecorder::text_of(recorder_->events(), "shell:stdout")); }
  // Searches the joined text of all events so far, because a needle may be split between two of
  // them. Text from earlier commands matches as well, so needles must be distinctive. The
  // predicate runs under the recorder's mutex: calling events() or screen() inside it would lock
  // that mutex twice.
  bool wait_screen(const std::string& needle) {
    return recorder_->wait_for([&](auto& ev) {
      return EventRecorder::plain(EventRecorder::text_of(ev, "shell:stdout")).find(needle) != std::string::npos;
    });
  }
  bool wait_screen(const std::regex& pattern) {
    return recorder_->wait_for([&](auto& ev) {
      return std::regex_search(EventRecorder::plain(EventRecorder::text_of(ev, "shell:stdout")), pattern);
    });
  }
  // The first prompt: the shell reads its keystrokes from now on.
  bool wait_prompt() { return wait_screen(std::regex("[#$] $")); }
  bool wait_exit() {
    return recorder_->wait_for([](auto& ev) { return EventRecorder::count(ev, "shell:exit") > 0; });
  }
  // The string "none" differs from both null and a number, so a missing exit event cannot pass for
  // a kill or an exit code.
  Json exit_payload() {
    for (auto& e : recorder_->events())
      if (e.name == "shell:exit") return e.payload;
    return "none";
  }
  // ASSERT_TRUE leaves just this helper when it fails; the calling test goes on.
  void write(const std::string& data) {
    auto a = call("write_shell_stdin", {{"data", data}});
    ASSERT_TRUE(a.ok) << a.error;
  }

  TempHome home_;  // the shell reads no start-up file of the account
  std::shared_ptr<EventRecorder> recorder_;
  fs::path folder_;
};

TEST_F(LocalShellTest, TheTerminalShowsEchoAndOutputInTheOrderWritten) {
  auto a = call("spawn_shell", {{"cwd", folder_.string()}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  ASSERT_TRUE(wait_prompt()) << screen();

  // Typed as the terminal widget sends it: Enter is a carriage return.
  struct {
    // Ends in a carriage return, while the patterns contain line feeds alone, because plain()
    // drops the carriage returns of the output.
    const char* typed;
    const char* shows;  // a pattern over the screen
  } cases[] = {
      {"echo hi\r", "echo hi\nhi\n"},
      {"for i in 1 2 3; do echo out$i; echo err$i >&2; done\r", "done\nout1\nerr1\nout2\nerr2\nout3\nerr3\n"},
      {"pwd\r", "pwd\n/[^\n]*/msh-[0-9]+-[0-9]+\n"},
      {"tty\r", "tty\n/dev/pts/[0-9]+\n"},
      {"[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo three-terminals\r", "\nthree-terminals\n"},
      {"[ $(ps -o sid= -p $$) -eq $$ ] && [ \"$(ps -o tty= -p $$)\" = \"$(tty | cut -c6-)\" ] && echo leads-with-tty\r",
       "\nleads-with-tty\n"},
      {"echo $TERM\r", "echo \\$TERM\nxterm-256color\n"},
      {"stty size\r", "stty size\n24 80\n"},
  };
  // The cases share one shell and one growing screen, so most patterns begin with the echoed
  // command to tie the match to its own output.
  for (auto& c : cases) {
    SCOPED_TRACE(c.typed);
    write(c.typed);
    EXPECT_TRUE(wait_screen(std::regex(c.shows))) << screen();
  }
  EXPECT_EQ(EventRecorder::count(recorder_->events(), "shell:stderr"), 0u);
}

TEST_F(LocalShellTest, KeystrokesPassUnchangedAndTheShellEndsWithItsExitCode) {
  ASSERT_TRUE(call("spawn_shell", {{"cwd", folder_.string()}}).ok);
  EXPECT_EQ(call("spawn_shell").error, "Shell laeuft bereits");
  ASSERT_TRUE(wait_prompt()) << screen();

  // Nothing runs before the line ending arrives.
  write("echo par");
  // The echo shows the expression and the result shows 42, so looking for "partial-42" finds
  // execution and not mere typing.
  write("tial-$((40+2))");
  ASSERT_TRUE(wait_screen("echo partial-$((40+2))"));
  // An absence can't be waited for; the pause gives a premature execution time to show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(screen().find("partial-42"), std::string::npos);
  write("\r");
  EXPECT_TRUE(wait_screen("\npartial-42\n")) << screen();

  // What the shell writes just before it ends still arrives.
  write("printf 'last-%s\\n' words; exit 3\r");
  ASSERT_TRUE(wait_exit());
  EXPECT_EQ(exit_payload(), Json(3));
  // shell:exit is sent as soon as the process has ended, possibly ahead of its last output. The
  // task waits for that output before it goes idle, so the screen is checked after this line.
  ASSERT_TRUE(wait_idle());
  EXPECT_NE(screen().find("\nlast-words\n"), std::string::npos) << screen();
  EXPECT_EQ(call("write_shell_stdin", {{"data", "x"}}).error, "Keine aktive Shell");
  EXPECT_EQ(call("kill_shell").error, "Keine laufende Shell");
  auto a = call("spawn_shell", {{"cwd", nullptr}});
  EXPECT_TRUE(a.ok) << a.error;
}

TEST_F(LocalShellTest, CtrlCInterruptsTheForegroundProgramAndTheShellGoesOn) {
  ASSERT_TRUE(call("spawn_shell").ok);
  ASSERT_TRUE(wait_prompt()) << screen();
  pid_t shell = shell_pid();
  ASSERT_GT(shell, 0);
  auto sleeper = [&] {
    for (auto& p : session_members(shell))
      if (p.name == "sleep") return p.pid;
    return pid_t(-1);
  };
  write("sleep 100\r");
  ASSERT_TRUE(eventually([&] { return sleeper() > 0; })) << screen();
  // Kept in a variable, since sleeper() gives -1 once the process has ended.
  pid_t sleeping = sleeper();

  // The terminal turns this byte into SIGINT for the foreground process group, which is the sleep
  // and not the shell.
  write("\x03");  // Ctrl+C as the widget sends it
  EXPECT_TRUE(eventually([&] { return !process_alive(sleeping); }, 20s)) << "sleep 100 was not interrupted";
  write("echo alive-$((6*7))\r");
  EXPECT_TRUE(wait_screen("\nalive-42\n")) << screen();
  EXPECT_TRUE(process_alive(shell));
  EXPECT_EQ(EventRecorder::count(recorder_->events(), "shell:exit"), 0u);
}

TEST_F(LocalShellTest, ResizeSetsTheSizeOfTheRunningShellsTerminal) {
  // Without a shell there is nothing to size.
  auto a = call("resize_shell", {{"cols", 120}, {"rows", 40}});
  // Success even so: the handler skips the resize when the terminal slot is empty.
  EXPECT_TRUE(a.ok && a.value.is_null()) << a.error;
  EXPECT_EQ(call("resize_shell", {{"cols", 120}}).error,
            "invalid args `rows` for command `resize_shell`: command resize_shell missing required key rows");

  ASSERT_TRUE(call("spawn_shell").ok);
  ASSERT_TRUE(wait_prompt()) << screen();
  write("stty size\r");
  // stty prints rows before columns, the reverse of the command's arguments: cols 100 and rows 30
  // appear below as "30 100".
  ASSERT_TRUE(wait_screen("stty size\n24 80\n")) << screen();
  a = call("resize_shell", {{"cols", 100}, {"rows", 30}});
  EXPECT_TRUE(a.ok && a.value.is_null()) << a.error;
  write("stty size; echo cols=$COLUMNS\r");
  EXPECT_TRUE(wait_screen("\n30 100\ncols=100\n")) << screen();
}

TEST_F(LocalShellTest, KillEndsTheShellAndEveryJobItStarted) {
  ASSERT_TRUE(call("spawn_shell").ok);
  ASSERT_TRUE(wait_prompt()) << screen();
  pid_t shell = shell_pid();
  // A background job and a stopped one, each in a process group of its own.
  write("sleep 300 & echo bg=$!\r");
  ASSERT_TRUE(wait_screen(std::regex("\nbg=[0-9]+\n"))) << screen();
  write("sleep 301\r");
  // Three members are the shell, sleep 300 and sleep 301. Ctrl+Z sent before the third exists
  // would have no job to stop.
  ASSERT_TRUE(eventually([&] { return session_members(shell).size() == 3; })) << screen();
  write("\x1a");  // Ctrl+Z stops the foreground job
  ASSERT_TRUE(wait_screen("Stopped")) << screen();
  // Taken before the kill, so that each pid can be checked afterwards. The stopped job is
  // included, as just zombies are left out.
  std::vector<ProcessInfo> before = session_members(shell);
  ASSERT_EQ(before.size(), 3u);
  for (auto& p : before) {
    if (p.pid != shell) {
      // A signal to the shell's own group would therefore miss these jobs; the kill has to reach
      // the whole session.
      EXPECT_NE(p.group, shell) << p.name << " runs in a group of its own";
    }
  }

  auto a = call("kill_shell");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  // The first kill took the sender out of its slot, so the second fails whether or not the shell
  // has ended by now.
  EXPECT_EQ(call("kill_shell").error, "Keine laufende Shell");
  ASSERT_TRUE(wait_exit());
  EXPECT_EQ(exit_payload(), Json(nullptr));
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(eventually([&] { return session_members(shell).empty(); }, 5s));
  for (auto& p : before) EXPECT_FALSE(process_alive(p.pid)) << p.name << " " << p.pid;
  EXPECT_EQ(EventRecorder::count(recorder_->events(), "shell:exit"), 1u);
  EXPECT_TRUE(call("spawn_shell").ok);
}

TEST_F(LocalShellTest, ABackgroundProgramDoesNotKeepAnEndedShellBusy) {
  ASSERT_TRUE(call("spawn_shell").ok);
  ASSERT_TRUE(wait_prompt()) << screen();
  pid_t shell = shell_pid();
  // Both lines go in one write. The sleep still holds the terminal when the shell exits.
  write("sleep 300 &\rexit 0\r");
  ASSERT_TRUE(wait_exit());
  EXPECT_EQ(exit_payload(), Json(0));
  // The task lingers 1000 ms for the output to end, then kills the group and waits at most another
  // 3000 ms, which fits the 10 s allowed here.
  EXPECT_TRUE(wait_idle());
  EXPECT_TRUE(eventually([&] { return session_members(shell).empty(); }, 5s));
  EXPECT_TRUE(call("spawn_shell").ok);
}

TEST_F(LocalShellTest, TwoSpawnsAtOnceStartOneShell) {
  auto first = std::async(std::launch::async, [] { return call("spawn_shell"); });
  auto second = std::async(std::launch::async, [] { return call("spawn_shell"); });
  auto a = first.get(), b = second.get();
  // Exactly one of the two succeeds; which one is left open.
  EXPECT_NE(a.ok, b.ok);
  EXPECT_EQ((a.ok ? b : a).error, "Shell laeuft bereits");
}

TEST_F(LocalShellTest, AWorkingFolderThatIsNoFolderIsIgnored) {
  std::ofstream(folder_ / "file.txt") << "x";
  // Neither path is a directory, so the task leaves the working folder unset and the shell starts
  // in that of the test process.
  for (auto cwd : {folder_ / "file.txt", folder_ / "missing"}) {
    SCOPED_TRACE(cwd);
    // A fresh recorder for each pass; otherwise the exit event of the first would satisfy the wait
    // of the second.
    recorder_ = std::make_shared<EventRecorder>();
    test_app().set_event_sink(recorder_);
    ASSERT_TRUE(call("spawn_shell", {{"cwd", cwd.string()}}).ok);
    write("pwd; exit\r");
    ASSERT_TRUE(wait_exit());
    EXPECT_TRUE(wait_screen("\n" + fs::current_path().string() + "\n")) << screen();
    ASSERT_TRUE(wait_idle());
  }
}

TEST_F(LocalShellTest, AShellThatCannotStartIsReportedByAnEvent) {
  ::setenv("MORVIK_LOCAL_SHELL", "/nonexistent/shell -i", 1);
  // Starting the program is the task's work, so the command itself succeeds and the failure
  // follows as an event.
  auto a = call("spawn_shell");
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(recorder_->wait_for([](auto& ev) { return EventRecorder::count(ev, "shell:error") > 0; }));
  EXPECT_EQ(EventRecorder::text_of(recorder_->events(), "shell:error"),
            "Shell-Start fehlgeschlagen: No such file or directory (os error 2)");
  EXPECT_TRUE(wait_idle());
  EXPECT_EQ(EventRecorder::count(recorder_->events(), "shell:exit"), 0u);
}

TEST_F(LocalShellTest, CharactersSplitBetweenReadsArriveWhole) {
  ASSERT_TRUE(call("spawn_shell").ok);
  ASSERT_TRUE(wait_prompt()) << screen();
  // 2000 times "ä€" (5 bytes): whatever sizes the reads of the terminal
  // have, their boundaries fall inside characters.
  write("printf '\\303\\244\\342\\202\\254%.0s' {1..2000}; echo '<end>'\r");
  // The echoed command has a quote after "<end>", so the needle with its line feed matches the
  // output alone.
  ASSERT_TRUE(wait_screen("<end>\n"));
  std::string run;
  for (int i = 0; i < 2000; ++i) run += "\xC3\xA4\xE2\x82\xAC";
  std::string out = screen();
  EXPECT_NE(out.find(run + "<end>\n"), std::string::npos);
  // These three bytes are U+FFFD, the replacement character a split character would have left
  // behind.
  EXPECT_EQ(out.find("\xEF\xBF\xBD"), std::string::npos);
}

// Output flow: with nobody reporting the output as written, the reader stops
// once a window's worth is under way; the program writing to the terminal
// then blocks, as in any terminal, until the page goes on, attaches anew, or
// the program is interrupted or the shell killed.
TEST_F(LocalShellTest, AFloodWaitsForThePageToWriteItsOutput) {
  enum class Then { WrittenInSteps, AttachedAnew, CtrlC, Kill };
  struct Case {
    const char* name;
    Then then;
    // Whether "done" appears: touch runs after the pipeline has succeeded, so an interrupted
    // writer leaves no file.
    bool writer_finishes;
    bool shell_stays;
  };
  const Case cases[] = {
      {"the page writes the output in steps", Then::WrittenInSteps, true, true},
      {"a page attaches anew", Then::AttachedAnew, true, true},
      {"Ctrl+C interrupts the blocked writer", Then::CtrlC, false, true},
      {"kill_shell ends the blocked shell", Then::Kill, false, false},
  };
  auto state = test_app().states().get<ShellProcessState>();
  // Gives 0 once the task has emptied the slot.
  auto outstanding = [&]() -> uint64_t {
    std::lock_guard lock(state->output_flow->mutex);
    return state->output_flow->value ? state->output_flow->value->outstanding() : 0;
  };
  auto shown = [&](const std::string& needle) {
    return EventRecorder::plain(EventRecorder::text_of(recorder_->events(), "shell:stdout")).find(needle) !=
           std::string::npos;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_ = std::make_shared<EventRecorder>();
    test_app().set_event_sink(recorder_);
    ASSERT_TRUE(call("spawn_shell", {{"cwd", folder_.string()}}).ok);
    ASSERT_TRUE(wait_prompt()) << screen();
    ASSERT_TRUE(call("ack_shell_output").ok);  // the prompt and echo are written
    fs::path done = folder_ / "done";
    // The cases share the folder, so the file of an earlier one must go.
    fs::remove(done);
    // 4 MB of output, far more than the window and the terminal's buffer.
    write("head -c 4000000 /dev/zero | tr '\\0' x && touch done && echo flood-$((6*7))\r");
    ASSERT_TRUE(eventually([&] { return outstanding() >= OutputFlow::kWindow; })) << outstanding();
    // The reader checks for room before an event and then counts all of it. From 1048575 one more
    // piece of 4096 leads to 1052671, still below the limit of 1056768.
    EXPECT_LT(outstanding(), OutputFlow::kWindow + 8192) << "the reader went on past the window";
    EXPECT_FALSE(fs::exists(done)) << "the writer was not held up";
    pid_t shell = shell_pid();
    switch (c.then) {
      case Then::WrittenInSteps:
        // Each poll reports 65536 units. About 2.95 million of the 4 million must be reported
        // before the rest fits the window, so some 46 polls are needed. A surplus report is
        // harmless, as the count stops at 0.
        ASSERT_TRUE(eventually([&] {
          call("ack_shell_output", {{"length", 64 * 1024}});
          return shown("flood-42\n");
        }, 60s));
        break;
      case Then::AttachedAnew:
        ASSERT_TRUE(eventually([&] {
          call("ack_shell_output");
          return shown("flood-42\n");
        }, 60s));
        break;
      case Then::CtrlC:
        write("\x03");
        call("ack_shell_output");
        write("echo after-$((6*7))\r");
        // Reports continue because output still in the terminal's buffer counts against the window
        // and could hold up the new prompt.
        ASSERT_TRUE(eventually([&] {
          call("ack_shell_output");
          return shown("after-42\n");
        }, 60s)) << "the shell did not take input after Ctrl+C";
        break;
      case Then::Kill:
        // The reader may be blocked on a full window here; the task releases the flow, so it can
        // finish without any report.
        ASSERT_TRUE(call("kill_shell").ok);
        EXPECT_TRUE(wait_idle());
        break;
    }
    EXPECT_EQ(fs::exists(done), c.writer_finishes);
    EXPECT_EQ(process_alive(shell), c.shell_stays);
    // Fails harmlessly after the kill case; for the others it ends the shell, without which the
    // next spawn would be refused.
    call("kill_shell");
    ASSERT_TRUE(wait_idle());
  }
}

}  // namespace
}  // namespace morvik::testing
