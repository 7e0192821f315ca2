// launch_program through the real command table: a recording terminal runs
// the written script, whose command line starts a real listener on
// 127.0.0.1; the port watch announces it with `server:ready`.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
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

// Launches programs through the command table with a shell script standing in as the terminal, and
// checks what it was given, what the launched command did and which event the port watch sent.
// LaunchFixture points the runtime folder and the terminal setting at a temporary home and
// installs this sink in the shared test app. The launch answers before the script has run, so the
// tests wait: for events through the sink, for files by polling. The recording terminal writes
// "done" last, which marks its other files as complete.
class RecordingSink : public EventSink {
 public:
  void deliver(std::string name, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::move(name), std::move(payload));
    cv_.notify_all();
  }
  // Returns a copy of what has arrived, also when the limit runs out with fewer than n events, so
  // callers check the size themselves. An event delivered before the call counts at once.
  std::vector<std::pair<std::string, std::string>> wait_for(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A port on 127.0.0.1 that nothing listens on right now.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the system choose a free one; getsockname then reads back which
  // it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // A final check after the limit, for a condition met during the last sleep.
  return done();
}

// A temporary home with a private runtime folder and a recording terminal:
// it writes its arguments and a copy of the script, then runs the script.
struct LaunchFixture {
  TempHome home;
  // Built from home, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  fs::path rec = home.home() / "rec";
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

  LaunchFixture() {
    fs::create_directories(rec);
    fs::create_directories(home.home() / "run");
    setenv("XDG_RUNTIME_DIR", (home.home() / "run").c_str(), 1);
    fs::path term = home.home() / "terminal.sh";
    // Its arguments are "-e", "/bin/sh" and the script's path, so "$3" is the script. The copy has
    // to be made before the run, because the script removes itself. shift drops "-e" and leaves
    // the shell command to run, with both output streams in "out".
    write_text(term, "#!/bin/sh\nrec='" + rec.string() +
                         "'\nprintf '<%s>\\n' \"$@\" > \"$rec/args\"\ncp \"$3\" \"$rec/script.sh\"\nshift\n"
                         "\"$@\" > \"$rec/out\" 2>&1 < /dev/null\ntouch \"$rec/done\"\n");
    fs::permissions(term, fs::perms::owner_all);
    // The setting is split into words, so "-e" reaches the terminal as an argument of its own.
    setenv("MORVIK_TERMINAL", (term.string() + " -e").c_str(), 1);
    testing::test_app().set_event_sink(sink);
  }
  // The app and the environment outlive the fixture, so what the constructor set is taken back for
  // the next test.
  ~LaunchFixture() {
    testing::test_app().set_event_sink(nullptr);
    unsetenv("MORVIK_TERMINAL");
    unsetenv("XDG_RUNTIME_DIR");
  }
};

std::string listener(uint16_t port, double delay) {
  // The macro is a string literal and joins with its neighbours when compiled; the single quotes
  // keep a source path with blanks in one piece for the shell.
  return "python3 '" MORVIK_SOURCE_DIR "/tests/fakes/port_listener.py' " + std::to_string(port) + " " +
         std::to_string(delay) + " 15";
}

TEST(LaunchProgramTest, ServerReadyCarriesTheFirstPortThatAnswers) {
  LaunchFixture f;
  // Listed first, though nothing listens on it: the watch must pass over it in each round and
  // still find the second port.
  uint16_t closed = free_port();
  uint16_t port = free_port();
  std::string command = listener(port, 1.0);
  ::testing::internal::CaptureStdout();
  auto a = call("launch_program", {{"command", command}, {"checkPorts", {closed, port}}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, "Programm gestartet: " + command);

  // The listener starts after about a second, the watch looks every 500 ms and waits 2 s more once
  // a port accepts, so the event is due within a few seconds; 30 s leaves room for a slow machine.
  auto events = f.sink->wait_for(1, 30s);
  // "Event emittiert" is logged only after the event has been delivered, so the capture stays open
  // a little longer to get that line.
  std::this_thread::sleep_for(200ms);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(events.size(), 1u) << out;
  EXPECT_EQ(events[0].first, "server:ready");
  // The payload is JSON text, hence the quotes around the address.
  EXPECT_EQ(events[0].second, "\"http://localhost:" + std::to_string(port) + "\"");
  std::string p = std::to_string(port);
  EXPECT_NE(out.find("[launch_program] Port-Checker gestartet fuer: [" + std::to_string(closed) + ", " + p + "]\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[launch_program] Port " + p + " offen nach "), std::string::npos) << out;
  EXPECT_NE(out.find("[launch_program] Emitting server:ready: http://localhost:" + p + "\n"), std::string::npos);
  EXPECT_NE(out.find("[launch_program] Event emittiert\n"), std::string::npos);

  // The terminal got "-e", the shell and one script in the private folder,
  // which removed itself once it ran.
  std::string args = read_text(f.rec / "args");
  fs::path run = f.home.home() / "run" / "morvik-launch";
  // Everything before the script's path is compared exactly; the file name behind it differs from
  // launch to launch.
  EXPECT_EQ(args.substr(0, args.find(run.string())), "<-e>\n</bin/sh>\n<");
  struct stat st{};
  // lstat does not follow a link, so the mode is that of the entry itself.
  ASSERT_EQ(::lstat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Takes the path out of the last line. The 3 stands for '<', '>' and the line break: "</r/s>\n"
  // has 7 characters, which leaves the 4 of "/r/s".
  std::string script = args.substr(args.rfind('<') + 1, args.size() - args.rfind('<') - 3);
  EXPECT_TRUE(wait_until([&] { return !fs::exists(script); }, 5000ms)) << script;
}

TEST(LaunchProgramTest, TitleAndFolderStayPlainText) {
  LaunchFixture f;
  fs::path folder = f.home.home() / "ordner 'mit' $(touch pwned1) & zeichen";
  fs::create_directories(folder);
  // Holds a quote that would end the shell's string, two ways to start a command and an escape
  // character that could end the title sequence early.
  std::string title = "Titel'; touch pwned2; echo '$(touch pwned3) & | \x1b]0;x";
  auto a = call("launch_program", {{"command", "pwd -P; printf '%s' \"$0\" > /dev/null"}, {"cwd", folder.string()},
                                   {"title", title}});
  ASSERT_TRUE(a.ok) << a.error;
  // "done" appears only after the command has ended, so "out" and "script.sh" are complete from
  // here on.
  ASSERT_TRUE(wait_until([&] { return fs::exists(f.rec / "done"); }, 10000ms));
  std::string out = read_text(f.rec / "out");
  EXPECT_NE(out.find(fs::canonical(folder).string() + "\n"), std::string::npos) << out;
  for (const char* p : {"pwned1", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(folder / p)) << p;
    // The commands hidden in the title would run before or after the change of folder, so both
    // places are searched.
    EXPECT_FALSE(fs::exists(fs::current_path() / p)) << p;
  }
  std::string script = read_text(f.rec / "script.sh");
  // Each quote in the title becomes '\'': close the string, add an escaped quote, open it again.
  // The escape character turns into a blank, which is why two blanks stand before "]0;x".
  EXPECT_NE(script.find("printf '\\033]0;%s\\007' 'Titel'\\''; touch pwned2; echo '\\''$(touch pwned3) & |  ]0;x'\n"),
            std::string::npos)
      << script;

  // Defaults: title "Morvik", folder "."; a missing folder leaves the
  // command in the working folder, with the shell's own message.
  fs::remove(f.rec / "done");
  ASSERT_TRUE(call("launch_program", {{"command", "true"}}).ok);
  ASSERT_TRUE(wait_until([&] { return fs::exists(f.rec / "done"); }, 10000ms));
  script = read_text(f.rec / "script.sh");
  EXPECT_NE(script.find("'Morvik'\ncd -- '.'\ntrue\n"), std::string::npos) << script;

  fs::remove(f.rec / "done");
  ASSERT_TRUE(call("launch_program", {{"command", "pwd -P"}, {"cwd", (f.home.home() / "fehlt").string()}}).ok);
  ASSERT_TRUE(wait_until([&] { return fs::exists(f.rec / "done"); }, 10000ms));
  out = read_text(f.rec / "out");
  // The recording terminal sends stderr to the same file, so the shell's complaint about the
  // folder is found here.
  EXPECT_NE(out.find("fehlt"), std::string::npos) << out;
  EXPECT_NE(out.find(fs::canonical(fs::current_path()).string() + "\n"), std::string::npos) << out;
}

TEST(LaunchProgramTest, NoPortAnswersWithinFortyPasses) {
  LaunchFixture f;
  ::testing::internal::CaptureStdout();
  auto auto_start = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("launch_program", {{"command", "true"}, {"checkPorts", {free_port()}}}).ok);
  // An empty list still starts a watch, which runs through all its passes with nothing to probe;
  // null in the next call starts none. That makes two time-out lines for three launches.
  ASSERT_TRUE(call("launch_program", {{"command", "true"}, {"checkPorts", Json::array()}}).ok);
  ASSERT_TRUE(call("launch_program", {{"command", "true"}, {"checkPorts", nullptr}}).ok);
  // No event is expected, so this waits the full 23 s: 40 passes of 500 ms take 20 s, and the rest
  // is for the probes and the last log lines.
  auto events = f.sink->wait_for(1, 23s);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_GE(std::chrono::steady_clock::now() - auto_start, 20s);
  EXPECT_TRUE(events.empty());
  const std::string line = "[launch_program] Timeout - kein Port hat geantwortet\n";
  size_t first = out.find(line);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find(line, first + 1), std::string::npos) << out;  // two watches, not three
  EXPECT_EQ(out.find(line, out.find(line, first + 1) + 1), std::string::npos) << out;
  EXPECT_NE(out.find("[launch_program] Port-Checker gestartet fuer: []\n"), std::string::npos) << out;
}

TEST(LaunchProgramTest, Failures) {
  LaunchFixture f;
  // One number above 65535 refuses the whole list, although 3000 alone would be accepted.
  EXPECT_EQ(call("launch_program", {{"command", "true"}, {"checkPorts", {3000, 70000}}}).error,
            "invalid args `checkPorts` for command `launch_program`: invalid value: integer `70000`, expected u16");
  EXPECT_EQ(call("launch_program", {{"title", "x"}}).error,
            "invalid args `command` for command `launch_program`: command launch_program missing required key command");

  setenv("MORVIK_TERMINAL", (f.home.home() / "kein-terminal").c_str(), 1);
  EXPECT_EQ(call("launch_program", {{"command", "true"}}).error,
            "Start fehlgeschlagen: No such file or directory (os error 2)");

  // The private folder must be a real folder: a file or a link there is refused.
  fs::path run = f.home.home() / "run" / "morvik-launch";
  // The launch above wrote its script before the terminal failed to start, so the private folder
  // already exists and has to make way for the file.
  fs::remove_all(run);
  write_text(run, "");
  auto a = call("launch_program", {{"command", "true"}});
  // rfind from position 0 tests for a prefix; the system's reason behind it is left open.
  EXPECT_EQ(a.error.rfind("Batch-Datei schreiben fehlgeschlagen: ", 0), 0u) << a.error;
  fs::remove(run);
  fs::create_directories(f.home.home() / "elsewhere");
  fs::create_directory_symlink(f.home.home() / "elsewhere", run);
  a = call("launch_program", {{"command", "true"}});
  EXPECT_EQ(a.error.rfind("Batch-Datei schreiben fehlgeschlagen: ", 0), 0u) << a.error;
  // Refusing is not enough: nothing may have been written through the link either.
  EXPECT_TRUE(fs::is_empty(f.home.home() / "elsewhere"));
}

}  // namespace
}  // namespace morvik
