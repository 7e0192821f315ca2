// The SSH commands through the real command table against a real OpenSSH
// server on 127.0.0.1 (see sshd_for_tests.hpp).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "commands/shell/event_recorder_for_tests.hpp"
#include "commands/ssh/ssh_exec.hpp"
#include "commands/ssh/ssh_state.hpp"
#include "commands/ssh/sshd_for_tests.hpp"
#include "support/run_command.hpp"

namespace morvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string p, comm, state;
  return static_cast<bool>(stat >> p >> comm >> state) && state != "Z";
}

// A living child of `parent` with the program name `name`, or -1.
pid_t child_named(pid_t parent, const std::string& name) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == parent && state != "Z" && line.substr(open + 1, close - open - 1) == name)
      return std::stoi(line.substr(0, open));
  }
  return -1;
}

class SshTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = TestSshd::start(why_).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << why_;
    recorder_ = std::make_shared<EventRecorder>();
    test_app().set_event_sink(recorder_);
    work_ = server_->dir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (!server_) return;
    for (const auto& id : ids_) call("ssh_disconnect", {{"serverId", id}});
    test_app().set_event_sink(nullptr);
  }

  Json connect_args(const std::string& id) {
    ids_.push_back(id);
    return {{"serverId", id},
            {"host", "127.0.0.1"},
            {"port", server_->port()},
            {"user", server_->user()},
            {"keyPath", server_->user_key().string()}};
  }
  void connect(const std::string& id) {
    auto a = call("ssh_connect", connect_args(id));
    ASSERT_TRUE(a.ok) << a.error;
  }
  std::string target(uint16_t port) const {
    return server_->user() + "@127.0.0.1:" + std::to_string(port);
  }

  static TestSshd* server_;
  static std::string why_;
  std::shared_ptr<EventRecorder> recorder_;
  fs::path work_;
  std::vector<std::string> ids_;
};

TestSshd* SshTest::server_ = nullptr;
std::string SshTest::why_;

TEST_F(SshTest, ConnectStatusDisconnect) {
  EXPECT_EQ(call("ssh_status", {{"serverId", "a"}}).value, Json(false));
  auto a = call("ssh_connect", connect_args("a"));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(call("ssh_status", {{"serverId", "a"}}).value, Json(true));
  // The same values again: recorded already, no new test needed.
  EXPECT_TRUE(call("ssh_connect", connect_args("a")).ok);
  a = call("ssh_disconnect", {{"serverId", "a"}});
  EXPECT_TRUE(a.ok && a.value.is_null()) << a.error;
  EXPECT_EQ(call("ssh_status", {{"serverId", "a"}}).value, Json(false));
  EXPECT_TRUE(call("ssh_disconnect", {{"serverId", "never"}}).ok);
  // An empty key path means the client's own keys; with the isolated client
  // there are none, so the server refuses.
  Json args = connect_args("nokey");
  args["keyPath"] = "";
  EXPECT_EQ(call("ssh_connect", args).error, "SSH-Verbindung zu " + target(server_->port()) + " fehlgeschlagen: " +
                                                server_->user() + "@127.0.0.1: Permission denied (publickey).");
}

TEST_F(SshTest, FailedConnectionTestsAnswerTheClientsReason) {
  uint16_t closed = sshd_detail::free_port();
  // "localhost" is another name in the known-hosts file: there it has a different key.
  {
    std::ofstream kh(server_->known_hosts(), std::ios::app);
    std::ifstream other(server_->stranger_key().string() + ".pub");
    std::string type, key;
    other >> type >> key;
    kh << "[localhost]:" << server_->port() << " " << type << " " << key << "\n";
  }
  struct Case {
    const char* what;
    std::string host;
    uint16_t port;
    fs::path key;
    std::string reason;  // the client's own text, or its last line
  } cases[] = {
      {"refused key", "127.0.0.1", server_->port(), server_->stranger_key(),
       server_->user() + "@127.0.0.1: Permission denied (publickey)."},
      {"closed port", "127.0.0.1", closed, server_->user_key(),
       "ssh: connect to host 127.0.0.1 port " + std::to_string(closed) + ": Connection refused"},
      {"changed host key", "localhost", server_->port(), server_->user_key(), "Host key verification failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json args = connect_args("bad");
    args["host"] = c.host;
    args["port"] = c.port;
    args["keyPath"] = c.key.string();
    auto a = call("ssh_connect", args);
    ASSERT_FALSE(a.ok);
    std::string prefix = "SSH-Verbindung zu " + server_->user() + "@" + c.host + ":" + std::to_string(c.port) +
                         " fehlgeschlagen: ";
    ASSERT_EQ(a.error.substr(0, prefix.size()), prefix);
    if (std::string(c.what) == "changed host key") {
      EXPECT_NE(a.error.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos) << a.error;
      EXPECT_EQ(a.error.substr(a.error.size() - c.reason.size()), c.reason);
    } else {
      // The client's reason is its last line (a first contact may add a
      // "Permanently added ..." warning before it).
      ASSERT_GE(a.error.size(), prefix.size() + c.reason.size()) << a.error;
      EXPECT_EQ(a.error.substr(a.error.size() - c.reason.size()), c.reason);
    }
    EXPECT_EQ(call("ssh_status", {{"serverId", "bad"}}).value, Json(false));
  }
}

TEST_F(SshTest, AListenerWithoutBannerTimesOutAfterTenSeconds) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);  // the kernel accepts; nobody ever speaks
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);

  Json args = connect_args("silent");
  args["port"] = port;
  auto started = std::chrono::steady_clock::now();
  auto answer = call("ssh_connect", args);
  auto took = std::chrono::steady_clock::now() - started;
  ::close(fd);
  EXPECT_EQ(answer.error, "SSH-Verbindung zu " + target(port) +
                              " fehlgeschlagen: Connection timed out during banner exchange\r\nConnection to "
                              "127.0.0.1 port " + std::to_string(port) + " timed out");
  EXPECT_GE(took, 9s);  // the client's own limit ends it, before the 15 s of the test run
}

TEST_F(SshTest, AChangedRecordIsTestedAgain) {
  connect("moved");
  Json args = connect_args("moved");
  args["port"] = sshd_detail::free_port();  // the server "moved" to a port where nothing listens
  auto a = call("ssh_connect", args);
  EXPECT_NE(a.error.find("Connection refused"), std::string::npos) << a.error;
  EXPECT_EQ(call("ssh_status", {{"serverId", "moved"}}).value, Json(false));
  EXPECT_EQ(call("ssh_read_file", {{"serverId", "moved"}, {"path", "/etc/hostname"}}).error,
            "Keine SSH-Verbindung fuer Server: moved");
  // Back to working values, with another key: tested and recorded anew.
  args = connect_args("moved");
  args["keyPath"] = server_->spare_key().string();
  EXPECT_TRUE(call("ssh_connect", args).ok);
  EXPECT_EQ(call("ssh_status", {{"serverId", "moved"}}).value, Json(true));
}

TEST_F(SshTest, EveryRemoteCommandNeedsAConnection) {
  struct {
    const char* name;
    Json args;
  } cases[] = {
      {"ssh_read_file", {{"serverId", "ghost"}, {"path", "/x"}}},
      {"ssh_write_file", {{"serverId", "ghost"}, {"path", "/x"}, {"content", ""}}},
      {"ssh_read_directory", {{"serverId", "ghost"}, {"path", "/"}}},
      {"ssh_execute_command", {{"serverId", "ghost"}, {"command", "true"}}},
      {"ssh_spawn_shell", {{"serverId", "ghost"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.name, c.args).error, "Keine SSH-Verbindung fuer Server: ghost");
  }
  EXPECT_EQ(call("ssh_write_shell_stdin", {{"serverId", "ghost"}, {"data", "x"}}).error,
            "Keine SSH Shell aktiv fuer diesen Server");
  auto a = call("ssh_kill_shell", {{"serverId", "ghost"}});
  EXPECT_TRUE(a.ok && a.value.is_null());
}

TEST_F(SshTest, FilesArriveByteExact) {
  connect("files");
  const std::string content =
      "it's \"quoted\" $HOME `id` $(id) \\n\nzweite Zeile: \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC \xF0\x9F\x9A\x80\r\nkein Ende";
  struct {
    const char* what;
    fs::path path;
    std::string content;
  } cases[] = {
      {"special characters", work_ / "plain.txt", content},
      {"new folders with a quote in the name", work_ / "new folder" / "it's" / "deep.txt", content},
      {"empty content", work_ / "empty.txt", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = call("ssh_write_file", {{"serverId", "files"}, {"path", c.path.string()}, {"content", c.content}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(read_bytes(c.path), c.content);
    ASSERT_TRUE(fs::exists(c.path));
    a = call("ssh_read_file", {{"serverId", "files"}, {"path", c.path.string()}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, Json(c.content));
  }

  auto a = call("ssh_read_file", {{"serverId", "files"}, {"path", (work_ / "missing.txt").string()}});
  EXPECT_EQ(a.error, "Datei konnte nicht gelesen werden: cat: " + (work_ / "missing.txt").string() +
                         ": No such file or directory");
  a = call("ssh_write_file", {{"serverId", "files"}, {"path", (work_ / "plain.txt" / "x").string()}, {"content", "x"}});
  EXPECT_EQ(a.error.rfind("Datei konnte nicht geschrieben werden: mkdir: ", 0), 0u) << a.error;

  // Bytes that are not UTF-8 come back replaced, not as an error.
  std::ofstream(work_ / "binary.bin", std::ios::binary) << std::string("a\xFF\xFE" "b", 4);
  a = call("ssh_read_file", {{"serverId", "files"}, {"path", (work_ / "binary.bin").string()}});
  EXPECT_EQ(a.value, Json("a\xEF\xBF\xBD\xEF\xBF\xBD" "b"));
}

// The remote `cat` whose output goes into `folder`, or -1.
pid_t remote_writer_in(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "cat") continue;
    std::error_code ec;
    fs::path out = fs::read_symlink(entry.path() / "fd" / "1", ec);
    if (!ec && out.parent_path() == folder) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

TEST_F(SshTest, AFileIsReplacedWholeKeepingItsModeAndLink) {
  connect("replace");
  const fs::path file = work_ / "conf.txt";
  const fs::path link = work_ / "link.txt";
  std::ofstream(file) << "alt\n";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(file, link);
  struct {
    const char* what;
    fs::path path;
    std::string content;
  } cases[] = {
      {"the file itself", file, "neu\n"},
      {"through its link", link, "neuer\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = call("ssh_write_file", {{"serverId", "replace"}, {"path", c.path.string()}, {"content", c.content}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(read_bytes(file), c.content);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(fs::is_symlink(link));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"conf.txt", "link.txt"}));
  }
}

TEST_F(SshTest, ACutTransferLeavesTheOldFileWhole) {
  connect("cut");
  const fs::path file = work_ / "wichtig.txt";
  const std::string old = "die alte, vollstaendige Fassung\n";
  std::ofstream(file) << old;
  // More than the pipes and the connection buffer on the way can hold.
  const std::string content(32 << 20, 'x');
  auto done = std::async(std::launch::async, [&] {
    return call("ssh_write_file", {{"serverId", "cut"}, {"path", file.string()}, {"content", content}});
  });
  // The remote side holds the transfer still half-way: its writer is stopped.
  pid_t writer = -1;
  for (int i = 0; i < 6000 && writer < 0; ++i) {
    writer = remote_writer_in(work_);
    if (writer < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(writer, 0) << "the remote writer did not start";
  ::kill(writer, SIGSTOP);
  // The connection is cut: the client dies.
  pid_t client = child_named(::getpid(), "ssh");
  ASSERT_GT(client, 0);
  ::kill(client, SIGKILL);
  auto a = done.get();
  EXPECT_FALSE(a.ok);
  ::kill(writer, SIGCONT);
  for (int i = 0; i < 6000 && process_alive(writer); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_alive(writer));
  const std::string now = read_bytes(file);
  EXPECT_TRUE(now == old) << "the file holds " << now.size() << " bytes, not the old ones";
}

TEST_F(SshTest, ListingsAreFilteredAndOrdered) {
  connect("list");
  fs::path d = work_ / "it's here";
  for (auto sub : {"sub", "Beta", "node_modules", ".git", "target", "__pycache__", "quote's"})
    fs::create_directories(d / sub);
  std::ofstream(d / "Zeta.txt") << "12345";
  std::ofstream(d / "alpha.txt") << "";
  std::ofstream(d / ".env") << "secret";
  std::ofstream(d / "\xC3\x84rger.md") << "x";  // "Ärger": ordered by its lower case
  fs::create_directory_symlink(d / "sub", d / "link");

  auto a = call("ssh_read_directory", {{"serverId", "list"}, {"path", d.string()}});
  ASSERT_TRUE(a.ok) << a.error;
  std::vector<std::tuple<std::string, bool>> got;
  for (auto& e : a.value) {
    got.emplace_back(e["name"].get<std::string>(), e["is_dir"].get<bool>());
    EXPECT_EQ(e["path"], Json((d / e["name"].get<std::string>()).string()));
  }
  std::vector<std::tuple<std::string, bool>> want = {
      {"Beta", true},       {"quote's", true}, {"sub", true},
      {"alpha.txt", false}, {"link", false},   {"Zeta.txt", false}, {"\xC3\x84rger.md", false},
  };
  EXPECT_EQ(got, want);
  for (auto& e : a.value)
    if (e["name"] == "Zeta.txt") EXPECT_EQ(e["size"], Json(5));
  EXPECT_EQ(a.value[0].begin().key(), "name");

  // A folder with a quote in its name lists as well; a missing folder lists nothing.
  a = call("ssh_read_directory", {{"serverId", "list"}, {"path", (d / "quote's").string()}});
  EXPECT_EQ(a.value, Json::array());
  a = call("ssh_read_directory", {{"serverId", "list"}, {"path", (work_ / "missing").string()}});
  EXPECT_EQ(a.value, Json::array());
}

TEST_F(SshTest, AFailedListingRunIsAnErrorNotAnEmptyFolder) {
  Json args = connect_args("revoked");
  args["keyPath"] = server_->spare_key().string();
  ASSERT_TRUE(call("ssh_connect", args).ok);
  server_->authorize(false);
  auto a = call("ssh_read_directory", {{"serverId", "revoked"}, {"path", work_.string()}});
  server_->authorize(true);
  EXPECT_EQ(a.error, "Verzeichnis konnte nicht gelesen werden: " + server_->user() +
                         "@127.0.0.1: Permission denied (publickey).");
}

TEST_F(SshTest, CommandsRunInTheirFolderWithExitCodeAndTimeOut) {
  connect("cmd");
  fs::path odd = work_ / "a folder's name";
  fs::create_directories(odd);
  auto a = call("ssh_execute_command", {{"serverId", "cmd"}, {"command", "pwd; echo oops >&2; exit 3"},
                                        {"cwd", odd.string()}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, Json({{"stdout", odd.string() + "\n"}, {"stderr", "oops\n"}, {"exit_code", 3},
                           {"timed_out", false}}));
  EXPECT_EQ(a.value.begin().key(), "stdout");

  // The command line itself is the shell's to read.
  a = call("ssh_execute_command", {{"serverId", "cmd"}, {"command", "echo $((6*7)) | tr 4 x"}, {"cwd", nullptr}});
  EXPECT_EQ(a.value["stdout"], Json("x2\n"));

  auto started = std::chrono::steady_clock::now();
  a = call("ssh_execute_command", {{"serverId", "cmd"}, {"command", "sleep 5"}, {"timeoutMs", 1000}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_EQ(a.value, Json({{"stdout", ""}, {"stderr", "Befehl Timeout ueberschritten"}, {"exit_code", nullptr},
                           {"timed_out", true}}));

  // A command that writes after its time-out runs to its end: the client
  // carrying its output is not killed by the first line.
  fs::path marker = work_ / "late.done";
  a = call("ssh_execute_command", {{"serverId", "cmd"},
                                   {"command", "sleep 1; echo spaet; echo spaet >&2; sleep 1; touch '" +
                                                   marker.string() + "'"},
                                   {"timeoutMs", 300}});
  EXPECT_EQ(a.value["timed_out"], true);
  auto end = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(marker)) << "the remote command died at its first line of output";
}

// A leading "~/" is the login's home, as on a shell, in every file command
// and working folder; anywhere else a "~" is an ordinary character.
TEST_F(SshTest, ALeadingTildeMeansTheLoginsHome) {
  connect("tilde");
  const std::string sub = std::string("tilde-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const fs::path home = server_->home() / sub;
  fs::remove_all(home);
  fs::remove_all(server_->home() / "~");

  struct {
    const char* what;
    std::string path;
    fs::path lands;
  } writes[] = {
      {"a new folder below the home", "~/" + sub + "/morvik-builds/b-1/app.ts", home / "morvik-builds" / "b-1" / "app.ts"},
      {"a quote after the tilde", "~/" + sub + "/it's/x.txt", home / "it's" / "x.txt"},
      {"a tilde further in is a name", "~/" + sub + "/a/~/b.txt", home / "a" / "~" / "b.txt"},
  };
  for (auto& w : writes) {
    SCOPED_TRACE(w.what);
    auto a = call("ssh_write_file", {{"serverId", "tilde"}, {"path", w.path}, {"content", w.path}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(read_bytes(w.lands), w.path);
    a = call("ssh_read_file", {{"serverId", "tilde"}, {"path", w.path}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, Json(w.path));
  }
  EXPECT_FALSE(fs::exists(server_->home() / "~")) << "a folder named ~ was created";

  auto a = call("ssh_read_directory", {{"serverId", "tilde"}, {"path", "~/" + sub + "/morvik-builds"}});
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_EQ(a.value.size(), 1u);
  EXPECT_EQ(a.value[0]["name"], Json("b-1"));
  EXPECT_TRUE(a.value[0]["is_dir"].get<bool>());

  struct {
    const char* what;
    std::string cwd;
    std::string pwd;
  } folders[] = {
      {"below the home", "~/" + sub + "/morvik-builds/b-1", (home / "morvik-builds" / "b-1").string()},
      {"the home itself", "~", server_->home().string()},
      {"the home with a slash", "~/", server_->home().string()},
  };
  for (auto& f : folders) {
    SCOPED_TRACE(f.what);
    a = call("ssh_execute_command", {{"serverId", "tilde"}, {"command", "pwd -P"}, {"cwd", f.cwd}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["stdout"], Json(fs::canonical(f.pwd).string() + "\n")) << a.value.dump();
  }

  // "~name/" would name another account's home: no guess, it stays a name.
  a = call("ssh_read_file", {{"serverId", "tilde"}, {"path", "~nobody/f.txt"}});
  EXPECT_EQ(a.error, "Datei konnte nicht gelesen werden: cat: '~nobody/f.txt': No such file or directory");
}

TEST(SshArgvTest, FixedOptionsThenKeyPortMarkerAndTarget) {
  using V = std::vector<std::string>;
  const V base = {"ssh", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10"};
  auto with = [&](V tail) {
    V all = base;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  EXPECT_EQ(ssh_argv({"h", "u", std::nullopt, 22}, false, "echo ok"), with({"--", "u@h", "echo ok"}));
  EXPECT_EQ(ssh_argv({"h", "u", "", 22}, false, "echo ok"), with({"--", "u@h", "echo ok"}));
  EXPECT_EQ(ssh_argv({"h", "u", "/k ey", 2222}, false, "ls"), with({"-i", "/k ey", "-p", "2222", "--", "u@h", "ls"}));
  EXPECT_EQ(ssh_argv({"h", "u", std::nullopt, 22}, true, std::nullopt), with({"-t", "--", "u@h"}));
  EXPECT_EQ(shell_quote("it's $x"), "'it'\\''s $x'");
}

TEST_F(SshTest, AHostThatLooksLikeAnOptionIsNoOption) {
  fs::path marker = work_ / "marker";
  Json args = connect_args("option");
  args["host"] = "-oProxyCommand=touch " + marker.string();
  EXPECT_FALSE(call("ssh_connect", args).ok);
  args["host"] = "127.0.0.1";
  args["user"] = "-oProxyCommand=touch " + marker.string() + " ";
  EXPECT_FALSE(call("ssh_connect", args).ok);
  EXPECT_FALSE(fs::exists(marker));
}

class RemoteShellTest : public SshTest {
 protected:
  std::string text(const std::string& event, const std::string& server) {
    return EventRecorder::text_of(recorder_->events(), event, server);
  }
  // What the server's terminal shows, without escape sequences and CRs.
  std::string screen(const std::string& server) { return EventRecorder::plain(text("ssh_shell:stdout", server)); }
  bool wait_screen(const std::string& server, const std::string& needle) {
    return recorder_->wait_for([&](auto& ev) {
      return EventRecorder::plain(EventRecorder::text_of(ev, "ssh_shell:stdout", server)).find(needle) !=
             std::string::npos;
    });
  }
  bool wait_prompt(const std::string& server) {
    return recorder_->wait_for([&](auto& ev) {
      return std::regex_search(EventRecorder::plain(EventRecorder::text_of(ev, "ssh_shell:stdout", server)),
                               std::regex("[#$] $"));
    });
  }
  void type(const std::string& server, const std::string& data) {
    auto a = call("ssh_write_shell_stdin", {{"serverId", server}, {"data", data}});
    ASSERT_TRUE(a.ok) << a.error;
  }
  static std::vector<Json> exits_in(const std::vector<EventRecorder::Event>& events, const std::string& server) {
    std::vector<Json> out;
    for (auto& e : events)
      if (e.name == "ssh_shell:exit" && e.payload["server_id"] == server) out.push_back(e.payload);
    return out;
  }
  std::vector<Json> exits(const std::string& server) { return exits_in(recorder_->events(), server); }
  pid_t shell_pid(const std::string& server) {
    auto state = test_app().states().get<SSHSessionState>();
    std::lock_guard lock(state->shells->mutex);
    auto it = state->shells->value.find(server);
    return it == state->shells->value.end() || !it->second.child ? -1 : it->second.child->pid();
  }
};

TEST_F(RemoteShellTest, TwoServersSideBySide) {
  connect("one");
  connect("two");
  ASSERT_TRUE(call("ssh_spawn_shell", {{"serverId", "one"}}).ok);
  auto a = call("ssh_spawn_shell", {{"serverId", "two"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(call("ssh_spawn_shell", {{"serverId", "one"}}).error, "SSH Shell laeuft bereits fuer diesen Server");

  // Keystrokes arrive unchanged; one character at a time works.
  for (char c : std::string("echo from-$((1+1))-one\n"))
    ASSERT_TRUE(call("ssh_write_shell_stdin", {{"serverId", "one"}, {"data", std::string(1, c)}}).ok);
  ASSERT_TRUE(call("ssh_write_shell_stdin", {{"serverId", "two"}, {"data", "echo two-says-hi; echo err-two >&2\n"}}).ok);
  ASSERT_TRUE(wait_screen("one", "\nfrom-2-one\n"));
  // Both streams of the remote shell reach its terminal, in the order written.
  ASSERT_TRUE(wait_screen("two", "\ntwo-says-hi\nerr-two\n"));
  EXPECT_EQ(text("ssh_shell:stdout", "one").find("two-says-hi"), std::string::npos);
  EXPECT_EQ(text("ssh_shell:stdout", "two").find("from-2"), std::string::npos);
  EXPECT_EQ(EventRecorder::count(recorder_->events(), "ssh_shell:stderr"), 0u);

  // The remote user ends the shell: the exit event with ssh's code, then a new start is possible.
  ASSERT_TRUE(call("ssh_write_shell_stdin", {{"serverId", "one"}, {"data", "exit 5\n"}}).ok);
  ASSERT_TRUE(recorder_->wait_for([&](auto& ev) { return !exits_in(ev, "one").empty(); }));
  EXPECT_EQ(exits("one"), std::vector<Json>({Json({{"server_id", "one"}, {"code", 5}})}));
  EXPECT_EQ(call("ssh_write_shell_stdin", {{"serverId", "one"}, {"data", "x"}}).error,
            "Keine SSH Shell aktiv fuer diesen Server");
  EXPECT_TRUE(call("ssh_spawn_shell", {{"serverId", "one"}}).ok);

  // A kill ends the process before it answers, and no exit event follows.
  pid_t two = shell_pid("two");
  ASSERT_GT(two, 0);
  a = call("ssh_kill_shell", {{"serverId", "two"}});
  EXPECT_TRUE(a.ok && a.value.is_null());
  EXPECT_FALSE(process_alive(two));
  EXPECT_EQ(call("ssh_write_shell_stdin", {{"serverId", "two"}, {"data", "x"}}).error,
            "Keine SSH Shell aktiv fuer diesen Server");

  // Disconnecting stops the server's shell the same way.
  pid_t one = shell_pid("one");
  ASSERT_GT(one, 0);
  EXPECT_TRUE(call("ssh_disconnect", {{"serverId", "one"}}).ok);
  EXPECT_FALSE(process_alive(one));
  std::this_thread::sleep_for(1200ms);  // two rounds of the exit watcher
  EXPECT_TRUE(exits("two").empty());
  EXPECT_EQ(exits("one").size(), 1u);
}

TEST_F(RemoteShellTest, TheRemoteShellHasATerminal) {
  connect("term");
  ASSERT_TRUE(call("ssh_spawn_shell", {{"serverId", "term"}}).ok);
  ASSERT_TRUE(wait_prompt("term")) << screen("term");

  struct {
    const char* typed;
    const char* shows;
  } cases[] = {
      {"echo hi\r", "echo hi\nhi\n"},
      {"tty\r", "tty\n/dev/pts/"},
      {"stty size; echo $TERM\r", "\n24 80\nxterm-256color\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.typed);
    type("term", c.typed);
    EXPECT_TRUE(wait_screen("term", c.shows)) << screen("term");
  }

  // Ctrl+C reaches the server's terminal and interrupts the remote program;
  // the shell answers the next line long before the 100 s are over.
  // (The server is this machine: its processes can be seen.)
  type("term", "echo pid=$$\r");
  ASSERT_TRUE(wait_screen("term", "\npid="));
  std::smatch m;
  std::string shown = screen("term");
  ASSERT_TRUE(std::regex_search(shown, m, std::regex("\npid=([0-9]+)\n"))) << shown;
  pid_t remote_shell = std::stoi(m[1]);
  type("term", "sleep 100\r");
  pid_t sleeper = -1;
  for (int i = 0; i < 750 && sleeper < 0; ++i, std::this_thread::sleep_for(20ms)) sleeper = child_named(remote_shell, "sleep");
  ASSERT_GT(sleeper, 0) << screen("term");
  type("term", "\x03");
  for (int i = 0; i < 1000 && process_alive(sleeper); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(process_alive(sleeper)) << "the remote sleep 100 was not interrupted";
  type("term", "echo back-$((6*7))\r");
  EXPECT_TRUE(wait_screen("term", "\nback-42\n")) << screen("term");
  EXPECT_TRUE(process_alive(remote_shell));
  EXPECT_TRUE(exits("term").empty());
}

TEST_F(RemoteShellTest, OverlappingStartsForOneServerStartOneShell) {
  connect("race");
  auto first = std::async(std::launch::async, [] { return call("ssh_spawn_shell", {{"serverId", "race"}}); });
  auto second = std::async(std::launch::async, [] { return call("ssh_spawn_shell", {{"serverId", "race"}}); });
  auto a = first.get(), b = second.get();
  ASSERT_NE(a.ok, b.ok) << a.error << " / " << b.error;
  EXPECT_EQ((a.ok ? b : a).error, "SSH Shell laeuft bereits fuer diesen Server");
}

}  // namespace
}  // namespace morvik::testing
