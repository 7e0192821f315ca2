/*
 * Drives the front end's platform operations against a temporary home folder and checks the exact
 * answer text, as well as the files, modes and callbacks left behind. The fixture builds the
 * access table and a context whose open handler only records targets; its run() turns the
 * asynchronous reply into a pair of success flag and text by blocking on a future. Tests that list
 * cases share one folder across them, so a later case may build on what an earlier one left. The
 * last test bypasses run() and sends a command and an operation through the ordered queue to check
 * their sequence.
 */
#include "lib/plugin_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/atomic_file.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace morvik {
namespace {

// Turns the reply into a future. A promise takes one value only, so a second answer to the same
// operation would throw instead of passing unnoticed.
class CapturingReply final : public Reply {
 public:
  // The flag is true for resolve, whose text is JSON, and false for reject, whose text is the bare
  // reason.
  std::promise<std::pair<bool, std::string>> done;
  void resolve(std::string json) override { done.set_value({true, json}); }
  void reject(std::string text) override { done.set_value({false, text}); }
};

struct PluginOpsTest : ::testing::Test {
  // Declared first, so it is set up before the other members and removed after them. SetUp asks
  // for the scope folders while it exists, which is why the home folder in these tests is the
  // temporary one.
  morvik::testing::TempHome home;
  config::AccessTable table = config::make_access_table();
  std::vector<std::string> opened;
  PluginContext ctx;

  void SetUp() override {
    ctx.table = &table;
    ctx.folders = current_scope_folders();
    ctx.app_name = "Morvik Desktop";
    ctx.app_version = "0.2.11";
    ctx.app_identifier = "com.morvik.desktop";
    // The empty string reports success; the recorded targets show which addresses got past the
    // open rule.
    ctx.open_target = [this](const std::string& t) {
      opened.push_back(t);
      return std::string();
    };
  }

  // Blocks until the operation answers, also when the answer comes from a runtime thread. An
  // operation that never answers hangs the test here.
  std::pair<bool, std::string> run(const std::string& id, const Json& args) {
    auto reply = std::make_shared<CapturingReply>();
    auto fut = reply->done.get_future();
    run_plugin_operation(morvik::testing::test_app(), ctx, id, args, reply);
    return fut.get();
  }
};

TEST_F(PluginOpsTest, WriteFileDecodesBase64) {
  std::string all;
  // Built byte by byte because the string holds a NUL at index 0, where a C string literal would
  // end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const struct {
    const char* label;
    std::string data;
    bool ok;
    std::string written;
  } cases[] = {
      {"every byte value", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==", true, all},
      {"one padding character", "YWI=", true, "ab"},
      {"two padding characters", "YQ==", true, "a"},
      {"no padding", "YWJj", true, "abc"},
      {"empty", "", true, ""},
      {"not Base64", "YW*j", false, ""},
  };
  // All cases write to this one path, so each accepted write must fully replace the content of the
  // one before; the empty case has to leave zero bytes where "abc" stood.
  auto file = (home.home() / "bytes.bin").string();
  for (const auto& c : cases) {
    auto [ok, answer] = run("plugin:fs|write_file", {{"path", file}, {"data", c.data}});
    EXPECT_EQ(ok, c.ok) << c.label << ": " << answer;
    if (!ok) {
      EXPECT_EQ(answer, "invalid Base64 data") << c.label;
      // After a refusal the file still holds an earlier case's bytes, so there is nothing of this
      // case to compare.
      continue;
    }
    std::string got;
    std::error_code ec;
    ASSERT_TRUE(platform::read_file(file, got, ec)) << c.label;
    EXPECT_EQ(got, c.written) << c.label;
  }
}

TEST_F(PluginOpsTest, WriteFileTakesRawBytes) {
  // Bytes posted as a call request's body arrive as a binary value.
  std::vector<uint8_t> all;
  // Three rounds of 256 values give 768 bytes, with NUL and values above 127 among them, so any
  // treatment as text would show.
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  auto file = (home.home() / "raw.bin").string();
  // The empty vector comes second on purpose: it must cut the 768 bytes already in the file down
  // to none.
  for (const auto& bytes : {all, std::vector<uint8_t>{}}) {
    auto [ok, answer] = run("plugin:fs|write_file", {{"path", file}, {"data", Json::binary(bytes)}});
    ASSERT_TRUE(ok) << answer;
    std::string got;
    std::error_code ec;
    ASSERT_TRUE(platform::read_file(file, got, ec));
    EXPECT_EQ(got, std::string(bytes.begin(), bytes.end()));
  }
  // The scope check applies to binary data just as to text, and the refusal names the path.
  auto [ok, answer] = run("plugin:fs|write_file", {{"path", "/etc/morvik-raw"}, {"data", Json::binary(all)}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "forbidden path: /etc/morvik-raw");
}

TEST_F(PluginOpsTest, FilesInsideTheHomeFolderRoundTrip) {
  auto file = (home.home() / ".morvik" / "probe.json").string();
  EXPECT_EQ(run("plugin:fs|mkdir", {{"path", (home.home() / ".morvik").string()}, {"recursive", true}, {"mode", 0700}}).first,
            true);
  // An operation without a result resolves with the JSON text null, not with an empty string.
  EXPECT_EQ(run("plugin:fs|write_text_file", {{"path", file}, {"contents", "{\"a\":1}"}, {"mode", 0600}}),
            std::make_pair(true, std::string("null")));
  // Answers are JSON, so the seven characters {"a":1} come back as a quoted string with their
  // inner quotes escaped. The file's text itself is not parsed.
  EXPECT_EQ(run("plugin:fs|read_text_file", {{"path", file}}), std::make_pair(true, std::string("\"{\\\"a\\\":1}\"")));
  EXPECT_EQ(run("plugin:fs|exists", {{"path", file}}), std::make_pair(true, std::string("true")));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must be those passed in
  // the call.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat((home.home() / ".morvik").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto listing = run("plugin:fs|read_dir", {{"path", (home.home() / ".morvik").string()}});
  // Compared as text, so the order of the keys is part of the expectation too.
  EXPECT_EQ(listing.second, R"([{"name":"probe.json","isDirectory":false,"isFile":true,"isSymlink":false}])");
  EXPECT_TRUE(run("plugin:fs|remove", {{"path", file}}).first);
  EXPECT_EQ(run("plugin:fs|exists", {{"path", file}}).second, "false");
}

TEST_F(PluginOpsTest, RenameMovesFilesAndFoldersWithinTheScope) {
  auto dir = home.home() / ".morvik";
  // Deliberately broken JSON: a rename must move such a file unchanged, without looking at its
  // content.
  morvik::testing::write_text(dir / "entries.json", "{kaputt");
  std::filesystem::create_directories(dir / "snap" / "inner");
  struct Case {
    std::string from, to;
    bool ok;
    std::string answer;
  };
  // The order matters: the fourth case takes as its source the folder that the second one created.
  // The last two show that source and target are each checked against the scope, and that the
  // refusal names the offending one.
  const Case cases[] = {
      {(dir / "entries.json").string(), (dir / "entries.json.defekt-1").string(), true, "null"},
      {(dir / "snap").string(), (dir / "snap.defekt-2").string(), true, "null"},
      {(dir / "fehlt.json").string(), (dir / "fehlt.json.defekt-3").string(), false,
       "Systemfehler: No such file or directory (os error 2)"},
      {(dir / "snap.defekt-2").string(), "/etc/morvik-weg", false, "forbidden path: /etc/morvik-weg"},
      {"/etc/hostname", (dir / "hostname").string(), false, "forbidden path: /etc/hostname"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("plugin:fs|rename", {{"oldPath", c.from}, {"newPath", c.to}}), std::make_pair(c.ok, c.answer))
        << c.from;
  }
  EXPECT_EQ(morvik::testing::read_text(dir / "entries.json.defekt-1"), "{kaputt");
  EXPECT_FALSE(std::filesystem::exists(dir / "entries.json"));
  // The inner folder shows that the rename carried the whole tree along.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "snap.defekt-2" / "inner"));
}

TEST_F(PluginOpsTest, RefusalsCarryTheirTexts) {
  EXPECT_EQ(run("plugin:fs|read_text_file", {{"path", "/etc/hostname"}}),
            std::make_pair(false, std::string("forbidden path: /etc/hostname")));
  // Begins with the home folder but leaves it through "..", so a plain prefix comparison would let
  // it pass. The refusal repeats the path as it was given, not its resolved form.
  auto escape = (home.home() / ".." / "etc" / "passwd").string();
  EXPECT_EQ(run("plugin:fs|read_text_file", {{"path", escape}}), std::make_pair(false, "forbidden path: " + escape));
  // The access table does not admit this operation, hence the ACL text. The menu operation below
  // is admitted but has no implementation, so it gets a different answer.
  EXPECT_EQ(run("plugin:window|set_title", {{"title", "x"}}),
            std::make_pair(false, std::string("Command plugin:window|set_title not allowed by ACL")));
  EXPECT_EQ(run("plugin:shell|execute", {{"program", "npm"}, {"args", {"-v"}}}),
            std::make_pair(false, std::string("program not allowed on the configured shell scope: npm")));
  auto unused = run("plugin:menu|new", Json::object());
  EXPECT_EQ(unused, std::make_pair(false, std::string("Nicht verfuegbar auf dieser Plattform: plugin:menu|new")));
}

TEST_F(PluginOpsTest, TextReadsTakeOnlyRegularFilesUpToTheLimit) {
  // A pipe nobody writes to would hold the call (and the window) for good; a
  // huge file would be read whole into memory. Both are refused unread, with
  // the texts of the file commands.
  auto fifo = (home.home() / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto folder = (home.home() / "folder").string();
  std::filesystem::create_directory(folder);
  // Sparse files: their size is set, no byte is written.
  auto sized = [&](const char* name, uintmax_t bytes) {
    auto path = (home.home() / name).string();
    // resize_file needs an existing file, so an empty one is created first.
    platform::write_file_atomic(path, "");
    std::filesystem::resize_file(path, bytes);
    return path;
  };
  auto huge = sized("huge.log", 300ull * 1024 * 1024);
  // One byte over the limit, 52428801 against 52428800. The comparison must be made in bytes,
  // since the size shown in the message still comes out as 50 MB.
  auto just_over = sized("just-over.txt", 50ull * 1024 * 1024 + 1);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {folder, "Keine regulaere Datei: " + folder},
      {huge, "Datei zu gross: 300 MB (max 50 MB)"},
      {just_over, "Datei zu gross: 50 MB (max 50 MB)"},
      {(home.home() / "missing.txt").string(), "Systemfehler: No such file or directory (os error 2)"},
      {fifo, "Keine regulaere Datei: " + fifo},
  };
  // If the pipe were opened for reading, this loop would hang rather than fail, as run() waits
  // without a time limit.
  for (const auto& c : cases)
    EXPECT_EQ(run("plugin:fs|read_text_file", {{"path", c.path}}), std::make_pair(false, c.error)) << c.path;
}

TEST_F(PluginOpsTest, StatReportsKindModeAndOwner) {
  auto dir = home.home() / ".morvik" / "bridges";
  auto file = dir / "a.json";
  // These are 10 bytes, the size expected further down. The modes are then set explicitly, so the
  // umask of the test run does not affect the expected permissions.
  morvik::testing::write_text(file, "{\"port\":1}");
  ::chmod(dir.c_str(), 0750);
  ::chmod(file.c_str(), 0640);
  ::symlink(file.c_str(), (dir / "link.json").c_str());
  struct Case {
    const char* op;
    std::filesystem::path path;
    bool is_file, is_dir, is_link;
    unsigned type, perms;
  };
  // The two link cases are the point of the table: stat follows the link and reports the file with
  // 0640, while lstat reports the link itself, whose own mode is 0777.
  const Case cases[] = {
      {"plugin:fs|stat", file, true, false, false, S_IFREG, 0640},
      {"plugin:fs|lstat", file, true, false, false, S_IFREG, 0640},
      {"plugin:fs|stat", dir, false, true, false, S_IFDIR, 0750},
      {"plugin:fs|stat", dir / "link.json", true, false, false, S_IFREG, 0640},
      {"plugin:fs|lstat", dir / "link.json", false, false, true, S_IFLNK, 0777},
  };
  for (const auto& c : cases) {
    auto [ok, text] = run(c.op, {{"path", c.path.string()}});
    // Has to stop here on a refusal, because its text is not JSON and parsing it would throw.
    ASSERT_TRUE(ok) << c.op << " " << c.path << ": " << text;
    auto info = Json::parse(text);
    SCOPED_TRACE(std::string(c.op) + " " + c.path.string());
    EXPECT_EQ(info["isFile"], c.is_file);
    EXPECT_EQ(info["isDirectory"], c.is_dir);
    EXPECT_EQ(info["isSymlink"], c.is_link);
    // The mode carries type and permissions in one number: a regular file with 0640 is 0100640,
    // which splits into S_IFREG and 0640.
    EXPECT_EQ(info["mode"].get<unsigned>() & S_IFMT, c.type);
    EXPECT_EQ(info["mode"].get<unsigned>() & 07777, c.perms);
    EXPECT_EQ(info["uid"].get<unsigned>(), ::getuid());
    EXPECT_EQ(info["gid"].get<unsigned>(), ::getgid());
  }
  EXPECT_EQ(Json::parse(run("plugin:fs|stat", {{"path", file.string()}}).second)["size"], 10);

  // Outside the scope, directly or through a link, and a missing entry.
  EXPECT_EQ(run("plugin:fs|stat", {{"path", "/etc/passwd"}}), std::make_pair(false, std::string("forbidden path: /etc/passwd")));
  auto out_link = (dir / "out.json").string();
  ::symlink("/etc/passwd", out_link.c_str());
  // The link lies inside the scope but leads out of it. Even lstat, which would not read the
  // target, is refused, and the text names the link, not /etc/passwd.
  EXPECT_EQ(run("plugin:fs|lstat", {{"path", out_link}}), std::make_pair(false, "forbidden path: " + out_link));
  auto missing = run("plugin:fs|stat", {{"path", (dir / "fehlt.json").string()}});
  EXPECT_FALSE(missing.first);
  // Checks the error number only, so the wording around it may vary.
  EXPECT_NE(missing.second.find("os error 2"), std::string::npos) << missing.second;
}

TEST_F(PluginOpsTest, PathsAndIdentity) {
  // dump() yields the quoted and escaped form in which a string answer arrives.
  EXPECT_EQ(run("plugin:path|resolve_directory", {{"directory", "home"}}).second, Json(home.home().string()).dump());
  EXPECT_EQ(run("plugin:path|resolve_directory", {{"directory", "appData"}}).second,
            Json(home.app_data().string()).dump());
  EXPECT_EQ(run("plugin:app|version", Json::object()).second, "\"0.2.11\"");
}

TEST_F(PluginOpsTest, ClaudeRunsFromPathWithItsArguments) {
  auto bin = home.home() / "bin";
  // Writes to both output streams and ends with status 4, so that each part of the answer can be
  // told apart.
  morvik::testing::write_text(bin / "claude", "#!/bin/sh\necho \"args:$*\"\necho warn >&2\nexit 4\n");
  ::chmod((bin / "claude").c_str(), 0755);
  // Copied into a string, since setenv may invalidate the pointer that getenv returned.
  std::string old_path = std::getenv("PATH");
  // Placed in front, so this script is found before a claude installed on the machine.
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  auto r = run("plugin:shell|execute", {{"program", "claude"}, {"args", {"--version", "a b"}}});
  // Restored before the first assertion: a failing ASSERT leaves the test at once and would pass
  // the changed PATH on to later tests.
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(r.first) << r.second;
  // A non-zero exit status is a result, not a failure: the operation resolves and reports 4 under
  // code. The signal is null because the script ended by itself.
  EXPECT_EQ(Json::parse(r.second), Json::parse(R"({"code":4,"signal":null,"stdout":"args:--version a b\n","stderr":"warn\n"})"));
}

TEST_F(PluginOpsTest, OpenFollowsTheOpenRule) {
  for (const char* ok : {"https://example.org/docs", "mailto:team@example.org", "tel:0301234"})
    EXPECT_TRUE(run("plugin:shell|open", {{"path", ok}}).first) << ok;
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)"})
    EXPECT_FALSE(run("plugin:shell|open", {{"path", bad}}).first) << bad;
  // Exactly the three admitted targets, in call order: the refused ones never reached the handler.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/docs", "mailto:team@example.org", "tel:0301234"}));
}

TEST_F(PluginOpsTest, CrossOriginExemptionsTakeOnlyHttpAndHttpsOrigins) {
  // One entry for each call of the callback, so that a list applied twice, or applied despite a
  // refusal, can be seen.
  std::vector<std::vector<std::string>> applied;
  ctx.set_cors_allowlist = [&](const std::vector<std::string>& p) { applied.push_back(p); };
  const std::vector<std::string> loopback = {"http://127.0.0.1/*", "http://localhost/*"};
  struct Case {
    Json origins;
    bool ok;
    std::vector<std::string> extra;  // beyond loopback
    std::string error;
  };
  const Case cases[] = {
      {Json::array(), true, {}, ""},
      {{"https://maker.example"}, true, {"https://maker.example/*"}, ""},
      {{"http://127.0.0.2:4100", "https://Maker.Example:8443/"}, true, {"http://127.0.0.2/*", "https://maker.example/*"}, ""},
      {{"https://maker.example", "https://maker.example:444"}, true, {"https://maker.example/*"}, ""},
      {{"https://[::1]:9"}, true, {"https://[::1]/*"}, ""},
      {{"ftp://maker.example"}, false, {}, "Ungueltiger Ursprung: ftp://maker.example"},
      {{"https://*"}, false, {}, "Ungueltiger Ursprung: https://*"},
      {{"*://*/*"}, false, {}, "Ungueltiger Ursprung: *://*/*"},
      {{"https://maker.example/api"}, false, {}, "Ungueltiger Ursprung: https://maker.example/api"},
      {{"https://user@maker.example"}, false, {}, "Ungueltiger Ursprung: https://user@maker.example"},
      {{"https://."}, false, {}, "Ungueltiger Ursprung: https://."},
      {{42}, false, {}, "Ungueltiger Ursprung: 42"},
      {"https://maker.example", false, {}, "missing or invalid argument `origins`"},
  };
  for (const auto& c : cases) {
    applied.clear();
    auto [ok, answer] = run("plugin:cors|allow_origins", {{"origins", c.origins}});
    EXPECT_EQ(ok, c.ok) << c.origins.dump();
    if (c.ok) {
      auto expected = loopback;
      expected.insert(expected.end(), c.extra.begin(), c.extra.end());
      // One call with the full list, loopback first: the callback replaces the patterns, so each
      // request must bring the loopback ones along again.
      ASSERT_EQ(applied.size(), 1u) << c.origins.dump();
      EXPECT_EQ(applied[0], expected) << c.origins.dump();
    } else {
      EXPECT_EQ(answer, c.error);
      EXPECT_TRUE(applied.empty()) << "a refused list changes nothing: " << c.origins.dump();
    }
  }
}

}  // namespace

// Writes the file only after a while, so an operation that did not wait for
// it would read the old text.
Outcome slow_write(App&, const Args& a) {
  // Long enough for a read that did not wait to finish first and return the old text.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (auto ec = platform::write_file_atomic(a.text("path"), "neu")) return Outcome::failure(ec.message());
  return Outcome::success();
}

TEST_F(PluginOpsTest, QueuedOperationsFollowTheCommandsCalledBeforeThem) {
  CommandTable table;
  table.add({"slow_write_file", CommandKind::Sync, CommandContext::None, {{"path", ArgKind::Text}}, slow_write});
  auto file = (home.home() / "reihenfolge.txt").string();
  // An error_code is true when it holds an error, so ASSERT_FALSE means that the write succeeded.
  // The old text is what a read that overtook the command would answer.
  ASSERT_FALSE(platform::write_file_atomic(file, "alt"));
  std::mutex m;
  std::vector<std::string> answers;
  // Both replies append to one shared list, which records the order of the answers across the two
  // calls. The text is added before the promise is set, so whoever waits on the future finds it
  // there.
  struct OrderReply final : Reply {
    std::mutex& m;
    std::vector<std::string>& out;
    std::promise<void> done;
    OrderReply(std::mutex& m, std::vector<std::string>& out) : m(m), out(out) {}
    void resolve(std::string json) override { add(json); }
    void reject(std::string text) override { add("error " + text); }
    void add(std::string s) {
      std::lock_guard l(m);
      out.push_back(std::move(s));
      done.set_value();
    }
  };
  auto write = std::make_shared<OrderReply>(m, answers);
  auto read = std::make_shared<OrderReply>(m, answers);
  auto write_done = write->done.get_future();
  auto read_done = read->done.get_future();
  auto& app = morvik::testing::test_app();
  ASSERT_TRUE(dispatch_command_queued(app, table, "slow_write_file", std::make_shared<Json>(Json{{"path", file}}), false,
                                      write));
  run_plugin_operation_queued(app, ctx, "plugin:fs|read_text_file", Json{{"path", file}}, read);
  // Both waits are needed before the list is compared; their own order does not matter. They also
  // keep the mutex and the list, which the replies hold by reference, alive until both have
  // answered.
  read_done.wait();
  write_done.wait();
  std::lock_guard l(m);
  // Checks two things: null in front shows that the command answered first, and "neu" shows that
  // the read saw what it wrote.
  EXPECT_EQ(answers, (std::vector<std::string>{"null", "\"neu\""}));
}

}  // namespace morvik
