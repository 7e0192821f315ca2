// The real Claude Code CLI (tests/tools, pinned) through the real command
// table, talking to a fake Messages API on 127.0.0.1 (tests/fakes).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "commands/claude/claude_test_support.hpp"
#include "support/fake_server.hpp"

namespace morvik::claude {
namespace {

namespace fs = std::filesystem;
using testing::ClaudeHome;
using testing::Event;
using testing::ScopedEnv;
using testing::TestApp;

// Built from a path fixed at compile time, so the tests do not depend on the folder they are
// started in.
const fs::path kTool = fs::path(MORVIK_SOURCE_DIR) / "tests/tools/node_modules/.bin/claude";
const fs::path kFakeApi = fs::path(MORVIK_SOURCE_DIR) / "tests/fakes/anthropic_messages.py";

// Checks once before the first pause and then every 50 milliseconds, so a condition that already
// holds costs no time. Running out of time returns false and leaves the failure message to the
// caller.
template <typename F>
bool poll_until(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A file that does not exist yet gives an empty list, so the log can be polled before the API has
// written its first request.
std::vector<Json> read_json_lines(const fs::path& p) {
  std::vector<Json> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

// Gives each test a home folder, the real tool under the name "claude", and the environment it
// runs in. The order of the members matters: log_ is built from env_, and destruction runs
// backwards, so the fake API goes first and the home folder last.
class ClaudeCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so a machine without the tool
    // reports skips and not failures.
    if (!fs::exists(kTool)) GTEST_SKIP() << "the Claude Code CLI is not installed: run npm ci in tests/tools";
    fs::create_symlink(kTool, env_.bin / "claude");
  }
  // Starts the fake API and points the CLI at it.
  void start_api(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--log", log_.string(), "--idle-timeout", "120"};
    args.insert(args.end(), extra.begin(), extra.end());
    api_ = std::make_unique<morvik::testing::FakeServer>("anthropic_messages.py", args);
    ASSERT_NE(api_->port(), 0);
    // The address is known only once the fake has its port, so this has to follow the check above.
    base_url_ = std::make_unique<ScopedEnv>("ANTHROPIC_BASE_URL", api_->base_url());
  }

  // Reads the log anew on each call, so the list grows while a test is running.
  std::vector<Json> requests() { return read_json_lines(log_); }

  ClaudeHome env_;
  fs::path log_ = env_.home.home() / "api.jsonl";
  ScopedEnv key_{"ANTHROPIC_API_KEY", "sk-test-morvik"};
  ScopedEnv token_{"ANTHROPIC_AUTH_TOKEN", std::nullopt};
  ScopedEnv retries_{"CLAUDE_CODE_MAX_RETRIES", "1"};
  ScopedEnv telemetry_{"DISABLE_TELEMETRY", "1"};
  ScopedEnv reports_{"DISABLE_ERROR_REPORTING", "1"};
  ScopedEnv traffic_{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"};
  ScopedEnv updater_{"DISABLE_AUTOUPDATER", "1"};
  ScopedEnv nested_{"CLAUDECODE", "1"};  // as when the program itself runs inside the tool
  // Filled only by start_api, which leaves a test free to set an address of its own without
  // starting the fake.
  std::unique_ptr<ScopedEnv> base_url_;
  std::unique_ptr<morvik::testing::FakeServer> api_;
};

// Parses every output line, so it suits only runs with the stream-json format; plain text would
// throw.
std::vector<Json> stdout_json(TestApp& t) {
  std::vector<Json> out;
  for (const auto& line : t.events->lines("claude:stdout")) out.push_back(Json::parse(line));
  return out;
}

// Collects only the text blocks of lines of type "assistant". Blocks of another type are passed
// over, as are lines without a type.
std::vector<std::string> assistant_texts(const std::vector<Json>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.value("type", "") == "assistant")
      for (const auto& block : l["message"]["content"])
        if (block.value("type", "") == "text") out.push_back(block["text"].get<std::string>());
  return out;
}

// Result lines among the events seen so far (called inside the log's wait).
size_t results(const std::vector<Event>& events) {
  // Searches the raw line instead of parsing it, and so relies on the tool writing its JSON
  // without spaces after the colons.
  size_t n = 0;
  for (const auto& e : events)
    if (e.name == "claude:stdout")
      n += e.payload["data"].get<std::string>().find(R"("type":"result")") != std::string::npos;
  return n;
}

TEST_F(ClaudeCliTest, PrintRunAnswersWithTheApiReply) {
  start_api();
  TestApp t;
  auto a = t.call("run_claude_print", {{"prompt", "sag hallo"}, {"systemPrompt", "Sei knapp und freundlich."}});
  ASSERT_TRUE(a.ok) << a.error;
  std::string answer = a.value.get<std::string>();
  // The model gets the prompt as it was given, nothing before it.
  EXPECT_EQ(answer, "Antwort: sag hallo");

  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Only the start of the path is compared, which leaves room for a query after it.
  EXPECT_EQ(reqs[0]["path"].get<std::string>().rfind("/v1/messages", 0), 0u);
  // Dumping the field finds the text whether "system" is a plain string or a list of blocks.
  EXPECT_NE(reqs[0]["body"]["system"].dump().find("Sei knapp und freundlich."), std::string::npos);
}

TEST_F(ClaudeCliTest, PrintRunReportsAnUnreachableApi) {
  // Nothing listens here; with one retry the CLI gives up quickly.
  ScopedEnv url("ANTHROPIC_BASE_URL", "http://127.0.0.1:9");
  TestApp t;
  auto a = t.call("run_claude_print", {{"prompt", "sag hallo"}});
  ASSERT_FALSE(a.ok) << a.value.dump();
  EXPECT_EQ(a.error.rfind("Claude CLI Fehler (code 1): ", 0), 0u) << a.error;
}

TEST_F(ClaudeCliTest, StreamedRunSendsLinesInOrderAndOneExit) {
  start_api();
  TestApp t;
  auto a = t.call("spawn_claude",
                  {{"args", {"--print", "--verbose", "--output-format", "stream-json"}}, {"stdinText", "sag hallo"}});
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(t.events->wait_count("claude:exit", 1));
  auto lines = stdout_json(t);
  // At least the init line, one assistant line and the result.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front()["type"], "system");
  EXPECT_EQ(lines.front()["subtype"], "init");
  EXPECT_EQ(lines.back()["type"], "result");
  EXPECT_EQ(lines.back()["is_error"], false);
  auto texts = assistant_texts(lines);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Antwort: sag hallo", 0), 0u) << texts[0];

  auto events = t.events->all();
  EXPECT_EQ(testing::EventLog::count(events, "claude:exit"), 1u);
  EXPECT_EQ(events.back().name, "claude:exit");
  EXPECT_EQ(events.back().payload.dump(), R"({"code":0})");
}

TEST_F(ClaudeCliTest, SecondTurnGoesToTheSameProcess) {
  start_api();
  TestApp t;
  // The message has to stay on one line because a line feed ends it for the tool. JSON escapes
  // line feeds inside the text, so any text can be passed.
  auto user = [](const std::string& text) {
    return dump_compact(Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}});
  };
  // "-p" keeps the input open: the tool reads one JSON message per line.
  auto a = t.call("spawn_claude", {{"args", {"-p", "--input-format", "stream-json", "--output-format", "stream-json",
                                             "--verbose"}},
                                   {"stdinText", user("erste")}});
  ASSERT_TRUE(a.ok) << a.error;
  // The first result line marks the end of the first turn; the second message is sent only after
  // it.
  ASSERT_TRUE(t.events->wait_until([](const std::vector<Event>& ev) { return results(ev) >= 1; }));
  auto sent = t.call("send_to_claude", {{"text", user("zweite")}});
  ASSERT_TRUE(sent.ok) << sent.error;
  ASSERT_TRUE(t.events->wait_until([](const std::vector<Event>& ev) { return results(ev) >= 2; }));

  auto lines = stdout_json(t);
  EXPECT_EQ(assistant_texts(lines), (std::vector<std::string>{"Antwort: erste", "Antwort: zweite"}));
  std::set<std::string> sessions;
  for (const auto& l : lines)
    if (l.value("type", "") == "result") sessions.insert(l["session_id"].get<std::string>());
  // Both results name the same session, so the second turn continued the first and did not start
  // over.
  EXPECT_EQ(sessions.size(), 1u);
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The second request carries the earlier turn along, so its message list is longer.
  EXPECT_GT(reqs[1]["body"]["messages"].size(), reqs[0]["body"]["messages"].size());
  EXPECT_EQ(testing::EventLog::count(t.events->all(), "claude:exit"), 0u);

  ASSERT_TRUE(t.call("kill_claude").ok);
  ASSERT_TRUE(t.events->wait_count("claude:exit", 1));
  EXPECT_EQ(t.events->all().back().payload.dump(), R"({"code":null})");
}

// Processes of a process group, read from /proc.
std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Only folders named by a number are processes; /proc holds other entries too.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read, and is then skipped.
    if (!std::getline(stat, line)) continue;
    // The name in parentheses may itself contain spaces or ")", so the last one is the end of it.
    // For "42 (a) b) S 1 40" the rest is "S 1 40", which gives state S, parent 1 and group 40.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    // Zombies have already ended and only wait to be collected, so they do not count as running.
    if (pgrp == group && state != "Z") out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

TEST_F(ClaudeCliTest, KillEndsARunWaitingOnASlowApiWithItsChildren) {
  // The delay keeps the reply away until the kill has been sent.
  start_api({"--delay", "90"});
  // A launcher that starts the tool as its child, as npm's launchers do.
  fs::remove(env_.bin / "claude");
  // The launcher runs the tool without exec, so two processes exist. It writes down its own
  // process number, which serves as the group number because the program starts the CLI as the
  // leader of a new group.
  testing::write_script(env_.bin / "claude", "echo $$ > \"$HOME/group\"\n\"" + kTool.string() + "\" \"$@\"");
  TestApp t;
  ASSERT_TRUE(t.call("spawn_claude", {{"args", {"--print", "--output-format", "stream-json", "--verbose"}},
                                      {"stdinText", "warte"}})
                  .ok);
  // A request in the log proves that the tool itself is up and waiting, not just its launcher.
  ASSERT_TRUE(poll_until([&] { return !requests().empty(); })) << "the CLI never asked the API";
  std::string group_text = morvik::testing::read_text(env_.home.home() / "group");
  ASSERT_FALSE(group_text.empty());
  pid_t group = static_cast<pid_t>(std::stol(group_text));
  auto members = group_members(group);
  EXPECT_GE(members.size(), 2u) << "launcher and tool";

  auto killed = t.call("kill_claude");
  ASSERT_TRUE(killed.ok) << killed.error;
  ASSERT_TRUE(t.events->wait_count("claude:exit", 1));
  EXPECT_EQ(t.events->all().back().payload.dump(), R"({"code":null})");
  // The exit event concerns the process that was started. Its children may take a moment longer to
  // vanish, so the group is polled for up to 10 seconds.
  EXPECT_TRUE(poll_until([&] { return group_members(group).empty(); }, std::chrono::seconds(10)))
      << group_members(group).size() << " still running";
  EXPECT_EQ(t.call("kill_claude").error, "Kein laufender Claude-Prozess");
}

}  // namespace
}  // namespace morvik::claude
