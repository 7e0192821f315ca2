// The Claude Code process bridge and the one-shot run against a scripted
// fake `claude` on PATH: what the real tool cannot be made to do on demand
// (broken lines, odd exits, huge prompts, a process that hangs).
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "commands/claude/claude_commands.hpp"
#include "commands/claude/claude_test_support.hpp"

namespace morvik::claude {
namespace {

namespace fs = std::filesystem;
using testing::ClaudeHome;
using testing::Event;
using testing::EventLog;
using testing::ScopedEnv;
using testing::TestApp;

// The replacement character U+FFFD in UTF-8, expected once for each invalid byte: \377\376 turns
// into two of them.
const std::string kFffd = "\xEF\xBF\xBD";

// The fake runs the part of its body chosen by an argument "mode=<name>".
const char* kModes = R"(mode=
for a; do case $a in mode=*) mode=${a#mode=};; esac; done
)";

// Waits until some "claude:stdout" event carries exactly this line, and returns false when the
// wait ends without one. The tests use it to be sure that the CLI has reached a certain point
// before they act on it.
bool has_line(TestApp& t, const std::string& line) {
  return t.events->wait_until([&](const std::vector<Event>& ev) {
    for (const auto& e : ev)
      if (e.name == "claude:stdout" && e.payload["data"] == line) return true;
    return false;
  });
}

// The task clears the running flag just after it has sent "claude:exit".
bool becomes_idle(TestApp& t) {
  // Probes up to 500 times with 20 milliseconds between, so for about 10 seconds. The probe is a
  // real message: an interactive CLI that is still running would receive the "x", so call this
  // only once the run is ending.
  for (int i = 0; i < 500; ++i) {
    if (t.call("send_to_claude", {{"text", "x"}}).error == "Kein laufender Claude-Prozess") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<Json> exit_payloads(TestApp& t) {
  std::vector<Json> out;
  for (const auto& e : t.events->all())
    if (e.name == "claude:exit") out.push_back(e.payload);
  return out;
}

TEST(ClaudeBridgeTest, PrintRunForwardsEveryLineThenOneExit) {
  ClaudeHome env;
  // The script first copies its input, then mixes both kinds of line ending, invalid bytes, error
  // output and a last line without a line feed. Exit code 3 can be told apart from a default of 0.
  auto program = env.fake_claude(R"(cat
printf 'eins\r\nzwei\n'
printf 'kaputt \377\376 weiter\n'
printf 'fehler\r\n' >&2
printf 'danach\nletzte'
exit 3)");
  TestApp t;
  ::testing::internal::CaptureStdout();
  auto a = t.call("spawn_claude", {{"args", {"--print", "x y"}}, {"cwd", nullptr}, {"stdinText", "hallo"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  // cat returns only because "--print" closed the CLI's input after the text.
  ASSERT_TRUE(t.events->wait_count("claude:exit", 1));
  std::string console = ::testing::internal::GetCapturedStdout();

  // Line endings of either kind are stripped, and "letzte" counts as a line although no line feed
  // ends it.
  EXPECT_EQ(t.events->lines("claude:stdout"),
            (std::vector<std::string>{"hallo", "eins", "zwei", "kaputt " + kFffd + kFffd + " weiter", "danach", "letzte"}));
  EXPECT_EQ(t.events->lines("claude:stderr"), std::vector<std::string>{"fehler"});
  auto events = t.events->all();
  // The exit has to come after all output, so the bridge may send it only when both streams have
  // been read to their end.
  EXPECT_EQ(events.back().name, "claude:exit");
  // Comparing the dumped text also fixes the names and the order of the payload's fields.
  EXPECT_EQ(events.back().payload.dump(), R"({"code":3})");
  for (const auto& e : events)
    if (e.name == "claude:stdout") {
      // Only the first output event is compared in this form, hence the break.
      EXPECT_EQ(e.payload.dump(), R"({"stream":"stdout","data":"hallo"})");
      break;
    }
  for (const auto& e : events)
    if (e.name == "claude:stderr") EXPECT_EQ(e.payload.dump(), R"({"stream":"stderr","data":"fehler"})");

  // The 5 bytes are "hallo" alone; the line feed sent after the text is not counted in the
  // message.
  for (const std::string line : {"[Claude] Binary gefunden: " + program.string() + "\n",
                                 std::string("[Claude] Args: [\"--print\", \"x y\"]\n"),
                                 std::string("[Claude] Prozess gestartet\n"), std::string("[Claude] Sende stdin (5 bytes)\n")})
    EXPECT_NE(console.find(line), std::string::npos) << line << "in:\n" << console;
  EXPECT_EQ(console.find("Interaktiver Modus"), std::string::npos);

  // The run is over: nothing to write to, and the used-up sender answers once.
  EXPECT_TRUE(becomes_idle(t));
  EXPECT_TRUE(t.call("kill_claude").ok);
  EXPECT_EQ(t.call("kill_claude").error, "Kein laufender Claude-Prozess");
}

TEST(ClaudeBridgeTest, ExitWithoutOutputAndEmptyInput) {
  ClaudeHome env;
  env.fake_claude("wc -c; exit 0");
  TestApp t;
  // An empty text still sends its line feed.
  ASSERT_TRUE(t.call("spawn_claude", {{"args", {"--print"}}, {"stdinText", ""}}).ok);
  ASSERT_TRUE(t.events->wait_count("claude:exit", 1));
  // The single byte counted by wc is that line feed.
  EXPECT_EQ(t.events->lines("claude:stdout"), std::vector<std::string>{"1"});

  env.fake_claude("exit 0");
  // A fresh app has an empty event log, so the exit can be checked as the only event of a silent
  // run.
  TestApp quiet;
  ASSERT_TRUE(quiet.call("spawn_claude", {{"args", {"--print"}}}).ok);
  ASSERT_TRUE(quiet.events->wait_count("claude:exit", 1));
  auto events = quiet.events->all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), R"({"code":0})");
}

TEST(ClaudeBridgeTest, EnvironmentAndWorkingFolder) {
  ClaudeHome env;
  // The shell prints the fallback word only when the variable is unset. A variable passed on with
  // an empty value would give an empty line instead and fail the comparison.
  env.fake_claude(R"(echo "${CLAUDECODE-entfernt}"; pwd)");
  // Set in the test's own environment, from which the CLI would inherit it if the bridge did not
  // remove it.
  ScopedEnv claudecode("CLAUDECODE", "1");
  fs::create_directories(env.home.home() / "projekt");
  morvik::testing::write_text(env.home.home() / "datei", "x");
  const std::string inherited = fs::current_path().string();
  // Only an existing folder is used as the working folder. A file, a missing path and null all
  // leave the CLI in the folder of the test process, and none of them is an error.
  struct Case {
    Json cwd;
    std::string expected;
  } cases[] = {{(env.home.home() / "projekt").string(), (env.home.home() / "projekt").string()},
               {(env.home.home() / "datei").string(), inherited},
               {(env.home.home() / "fehlt").string(), inherited},
               {nullptr, inherited}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd.dump());
    TestApp t;
    ASSERT_TRUE(t.call("spawn_claude", {{"args", {"--print"}}, {"cwd", c.cwd}}).ok);
    ASSERT_TRUE(t.events->wait_count("claude:exit", 1));
    EXPECT_EQ(t.events->lines("claude:stdout"), (std::vector<std::string>{"entfernt", c.expected}));
  }
}

TEST(ClaudeBridgeTest, MegabyteInputWhileTheCliWritesFirst) {
  ClaudeHome env;
  // Fills its output pipe before it reads: the readers must already run while
  // the input is written, or both sides wait for ever.
  env.fake_claude("head -c 300000 /dev/zero | tr '\\0' x; echo; wc -c");
  TestApp t;
  ASSERT_TRUE(t.call("spawn_claude", {{"args", {"--print"}}, {"stdinText", std::string(1 << 20, 'p')}}).ok);
  ASSERT_TRUE(t.events->wait_count("claude:exit", 1));
  auto lines = t.events->lines("claude:stdout");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 300000u);
  // wc counts 1048577 bytes: the text of 1048576 and the line feed added after it.
  EXPECT_EQ(lines[1], std::to_string((1 << 20) + 1));
  EXPECT_EQ(exit_payloads(t).at(0)["code"], 0);
}

TEST(ClaudeBridgeTest, InteractiveRunTakesMessagesUntilKilled) {
  ClaudeHome env;
  // If its input were closed, the loop would end and the script would print "ende" and exit with
  // 0. The null code expected below therefore shows that the kill ended it.
  env.fake_claude(R"(while IFS= read -r line; do echo "got:$line"; done
echo ende)");
  TestApp t;
  // Before the first start both commands must refuse with the same text.
  EXPECT_EQ(t.call("kill_claude").error, "Kein laufender Claude-Prozess");
  EXPECT_EQ(t.call("send_to_claude", {{"text", "x"}}).error, "Kein laufender Claude-Prozess");

  ::testing::internal::CaptureStdout();
  // "-p" is not "--print": the input stays open.
  ASSERT_TRUE(t.call("spawn_claude", {{"args", {"-p", "--print=1"}}, {"stdinText", "eins"}}).ok);
  ASSERT_TRUE(has_line(t, "got:eins"));
  auto sent = t.call("send_to_claude", {{"text", "zwei"}});
  ASSERT_TRUE(sent.ok) << sent.error;
  EXPECT_TRUE(sent.value.is_null());
  ASSERT_TRUE(has_line(t, "got:zwei"));
  // The capture ends only after the second reply has arrived, so the messages about the open input
  // and the sent text are both in it.
  std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("[Claude] Interaktiver Modus: stdin bleibt offen\n"), std::string::npos) << console;
  EXPECT_NE(console.find("[Claude] Nachricht gesendet (4 bytes)\n"), std::string::npos) << console;

  auto killed = t.call("kill_claude");
  ASSERT_TRUE(killed.ok) << killed.error;
  ASSERT_TRUE(t.events->wait_count("claude:exit", 1));
  // A process ended by a signal has no exit code, which the event reports as null.
  EXPECT_EQ(exit_payloads(t).at(0).dump(), R"({"code":null})");
  // This run's kill has already been used, so a second one finds nothing. After a run that ended
  // by itself the first kill would still succeed.
  EXPECT_EQ(t.call("kill_claude").error, "Kein laufender Claude-Prozess");
  EXPECT_TRUE(becomes_idle(t));
}

TEST(ClaudeBridgeTest, PrintRunRefusesMessages) {
  ClaudeHome env;
  // "gelesen" appears only once cat has seen the end of the input, so it proves that the input was
  // closed. The sleep then keeps the process alive, and the refusal below is tested on a running
  // CLI.
  env.fake_claude("cat >/dev/null; echo gelesen; exec sleep 60");
  TestApp t;
  ASSERT_TRUE(t.call("spawn_claude", {{"args", {"--print"}}, {"stdinText", "x"}}).ok);
  ASSERT_TRUE(has_line(t, "gelesen"));
  // The text differs from that of an idle bridge: a process is running, but there is no input left
  // to write to.
  EXPECT_EQ(t.call("send_to_claude", {{"text", "x"}}).error, "Claude stdin nicht verfuegbar (--print Modus?)");
  ASSERT_TRUE(t.call("kill_claude").ok);
  ASSERT_TRUE(t.events->wait_count("claude:exit", 1));
  EXPECT_TRUE(exit_payloads(t).at(0)["code"].is_null());
}

TEST(ClaudeBridgeTest, NewStartStopsTheRunningCliFirst) {
  ClaudeHome env;
  // Both starts run the same script, and the mode argument selects the branch. The old run would
  // sleep for a minute, so only a kill can end it in time.
  env.fake_claude(std::string(kModes) + R"(case $mode in
  alt) echo alt-start; exec sleep 60;;
  neu) echo neu-start;;
esac)");
  TestApp t;
  ASSERT_TRUE(t.call("spawn_claude", {{"args", {"mode=alt"}}}).ok);
  // Waiting for the first line makes sure that the old CLI is running and its output is logged
  // before the second start replaces it.
  ASSERT_TRUE(has_line(t, "alt-start"));
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(t.call("spawn_claude", {{"args", {"--print", "mode=neu"}}}).ok);
  ASSERT_TRUE(t.events->wait_count("claude:exit", 2));
  std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("[Claude] Kill-Signal an vorherigen Prozess gesendet\n"), std::string::npos) << console;

  std::vector<std::string> order;
  for (const auto& e : t.events->all())
    order.push_back(e.name == "claude:exit" ? "exit " + e.payload["code"].dump() : e.payload["data"].get<std::string>());
  // "exit null" standing before "neu-start" shows that the second start waited for the old run to
  // finish and did not let the two overlap.
  EXPECT_EQ(order, (std::vector<std::string>{"alt-start", "exit null", "neu-start", "exit 0"}));
}

TEST(ClaudeBridgeTest, ForceResetLeavesTheNewRunItsRunningFlag) {
  ClaudeHome env;
  // The old CLI leaves a process of another session holding its output open:
  // after the kill its task hangs on the readers until that one ends.
  env.fake_claude(std::string(kModes) + R"(case $mode in
  alt) setsid sh -c 'echo $$ > "$HOME/held"; exec sleep 4' &
       while [ ! -s "$HOME/held" ]; do sleep 0.05; done
       echo alt-start; exec sleep 60;;
  neu) while IFS= read -r line; do echo "got:$line"; done;;
esac)");
  // The interval is a shared variable, so it is saved here and put back once the forced reset has
  // happened. At 20 milliseconds the second start gives up waiting before the 4 second sleep
  // releases the old output.
  auto saved = stop_wait_interval;
  stop_wait_interval = std::chrono::milliseconds(20);
  TestApp t;
  ASSERT_TRUE(t.call("spawn_claude", {{"args", {"mode=alt"}}}).ok);
  ASSERT_TRUE(has_line(t, "alt-start"));
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(t.call("spawn_claude", {{"args", {"mode=neu"}}, {"stdinText", "eins"}}).ok);
  // The new run already answers here while the old task is still waiting for its readers.
  ASSERT_TRUE(has_line(t, "got:eins"));
  std::string console = ::testing::internal::GetCapturedStdout();
  stop_wait_interval = saved;
  EXPECT_NE(console.find("[Claude] Force-Reset: Prozess haengt, setze State zurueck\n"), std::string::npos) << console;

  // The abandoned task ends late; the new run must still count as running.
  ASSERT_TRUE(t.events->wait_count("claude:exit", 1));
  // The first exit belongs to the old task. Had that task cleared the running flag on its way out,
  // this message would be refused.
  auto sent = t.call("send_to_claude", {{"text", "zwei"}});
  ASSERT_TRUE(sent.ok) << sent.error;
  ASSERT_TRUE(has_line(t, "got:zwei"));
  ASSERT_TRUE(t.call("kill_claude").ok);
  // The second exit is that of the new run, ended by the kill just above.
  ASSERT_TRUE(t.events->wait_count("claude:exit", 2));
  EXPECT_TRUE(becomes_idle(t));
}

TEST(ClaudeBridgeTest, StartFailureIsAnEventNotAnExit) {
  ClaudeHome env;
  // Found in the editor extension's folder, but not executable.
  auto program = env.home.home() / ".vscode/extensions/anthropic.claude-code-1.0.0/resources/native-binary/claude";
  // The last argument leaves the script without its execute bit, so the file is found but starting
  // it fails with error 13.
  testing::write_script(program, "exit 0", false);
  TestApp t;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(t.call("spawn_claude", {{"args", {"-p"}}, {"stdinText", "x"}}).ok);
  ASSERT_TRUE(t.events->wait_count("claude:error", 1));
  std::string console = ::testing::internal::GetCapturedStdout();
  auto events = t.events->all();
  // One event in total: the error stands in place of the exit and does not precede one.
  ASSERT_EQ(events.size(), 1u);
  // The payload is the bare text, not an object like those of the output and exit events.
  EXPECT_EQ(events[0].payload, "Spawn fehlgeschlagen: Permission denied (os error 13)");
  EXPECT_NE(console.find("[Claude] Spawn fehlgeschlagen: Permission denied (os error 13)\n"), std::string::npos);
  // A failed start must clear the running flag too, or later calls would take the bridge for busy.
  EXPECT_TRUE(becomes_idle(t));

  // The one-shot command meets the same failure but returns it as its own error, because its
  // caller waits for the answer.
  EXPECT_EQ(t.call("run_claude_print", {{"prompt", "x"}}).error,
            "Claude CLI Start fehlgeschlagen: Permission denied (os error 13)");
}

// --- run_claude_print -------------------------------------------------------

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0, nul;
  // Each NUL ends one piece, so empty arguments are kept: "a", NUL, NUL gives "a" and "". Text
  // after the last NUL is dropped.
  while ((nul = s.find('\0', start)) != std::string::npos) {
    out.push_back(s.substr(start, nul - start));
    start = nul + 1;
  }
  return out;
}

TEST(ClaudePrintTest, ArgumentsAndInput) {
  ClaudeHome env;
  // NUL as the separator keeps arguments apart even when they are empty or contain spaces or line
  // feeds. The reply is padded with white space to show that it gets trimmed.
  env.fake_claude(R"(printf '%s\0' "$@" > "$HOME/argv"
cat > "$HOME/stdin"
printf '  \n antwort \n\n')");
  // One byte below the limit and exactly on it: 1,999 bytes still travel as an argument, 2,000
  // move to the input.
  const std::string s1999(1999, 's'), s2000(2000, 's');
  std::string umlauts;
  // A thousand characters of two bytes each make 2,000 bytes, so this text reaches the limit
  // although its character count is only half of it.
  for (int i = 0; i < 1000; ++i) umlauts += "\xC3\xA4";
  // The input expected when the system prompt is folded in: the marked block first, then an empty
  // line and the prompt.
  auto folded = [](const std::string& sys) {
    return "[System Instructions]\n" + sys + "\n[/System Instructions]\n\nfrage";
  };
  struct Case {
    const char* name;
    Json args;
    std::vector<std::string> argv;
    std::string input;
  } cases[] = {
      {"prompt only", {{"prompt", "frage"}}, {"--print"}, "frage"},
      {"empty model is passed, empty tool list is not",
       {{"prompt", "frage"}, {"systemPrompt", s1999}, {"model", ""}, {"allowedTools", ""}, {"cwd", ""}},
       {"--print", "--model", "", "--system-prompt", s1999},
       "frage"},
      {"2,000 bytes go to the input",
       {{"prompt", "frage"}, {"systemPrompt", s2000}, {"model", "m"}, {"allowedTools", "Read,Write"}},
       {"--print", "--allowedTools", "Read,Write", "--model", "m"},
       folded(s2000)},
      {"the limit counts bytes", {{"prompt", "frage"}, {"systemPrompt", umlauts}}, {"--print"}, folded(umlauts)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    auto a = t.call("run_claude_print", c.args);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, "antwort");
    EXPECT_EQ(split_nul(morvik::testing::read_text(env.home.home() / "argv")), c.argv);
    EXPECT_EQ(morvik::testing::read_text(env.home.home() / "stdin"), c.input);
    // The one-shot run hands its output back as the answer and must send no events.
    EXPECT_TRUE(t.events->all().empty());
  }
}

TEST(ClaudePrintTest, Outcomes) {
  ClaudeHome env;
  ScopedEnv claudecode("CLAUDECODE", "1");
  const fs::path home = env.home.home();
  fs::create_directories(home / "projekt");
  // The two commands differ here: spawn_claude ignores a cwd that names a file, while
  // run_claude_print tries to use it and fails to start.
  morvik::testing::write_text(home / "datei", "x");
  const std::string inherited = fs::current_path().string();
  struct Case {
    const char* name;
    std::string script;  // runs after the fake has read its whole input
    Json args;
    bool ok;
    std::string expected;  // answer or failure text
  } cases[] = {
      {"white space only is an empty answer", "printf ' \\n\\t\\n'", {{"prompt", "x"}}, true, ""},
      {"unicode white space is trimmed too", "printf '\\342\\200\\203 a b \\302\\240\\n'", {{"prompt", "x"}}, true,
       "a b"},
      {"invalid UTF-8 is replaced", "printf 'a\\377b'", {{"prompt", "x"}}, true, "a" + kFffd + "b"},
      {"non-zero exit gives the untrimmed error output", "echo ' kaputt' >&2; echo out; exit 1", {{"prompt", "x"}},
       false, "Claude CLI Fehler (code 1):  kaputt\n"},
      {"CLAUDECODE is removed", "echo \"${CLAUDECODE-entfernt}\"", {{"prompt", "x"}}, true, "entfernt"},
      {"cwd folder", "pwd", {{"prompt", "x"}, {"cwd", (home / "projekt").string()}}, true,
       (home / "projekt").string()},
      {"missing cwd is ignored", "pwd", {{"prompt", "x"}, {"cwd", (home / "fehlt").string()}}, true, inherited},
      {"cwd naming a file fails the start", "pwd", {{"prompt", "x"}, {"cwd", (home / "datei").string()}}, false,
       "Claude CLI Start fehlgeschlagen: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading everything first keeps a short script from ending while the prompt is still being
    // written, which would be reported as a broken pipe instead of the outcome under test.
    env.fake_claude("cat >/dev/null\n" + c.script);
    TestApp t;
    auto a = t.call("run_claude_print", c.args);
    EXPECT_EQ(a.ok, c.ok) << (a.ok ? a.value.dump() : a.error);
    EXPECT_EQ(a.ok ? a.value.get<std::string>() : a.error, c.expected);
  }
}

TEST(ClaudePrintTest, MegabytePrompt) {
  ClaudeHome env;
  const std::string megabyte(1 << 20, 'p');
  TestApp t;
  // Writes a lot before it reads: input and output must flow at once.
  env.fake_claude("head -c 200000 /dev/zero | tr '\\0' y; wc -c");
  auto a = t.call("run_claude_print", {{"prompt", megabyte}});
  ASSERT_TRUE(a.ok) << a.error;
  // The count is exactly 1048576, so this command adds no line feed to the prompt. It follows the
  // letters directly because tr writes none after them.
  EXPECT_EQ(a.value.get<std::string>(), std::string(200000, 'y') + std::to_string(1 << 20));

  // Ends without reading: the prompt did not arrive, and the run reports it.
  env.fake_claude("exit 0");
  a = t.call("run_claude_print", {{"prompt", megabyte}});
  // A megabyte is more than a pipe holds by default, so the write is still under way when the
  // reader disappears. The exit code 0 must not hide that.
  EXPECT_EQ(a.error, "Prompt senden fehlgeschlagen: Broken pipe (os error 32)");

  // Closes its input and stays: the failed write ends it instead of leaving it running.
  env.fake_claude("echo $$ > \"$HOME/pid\"; exec 0<&-; exec sleep 60");
  a = t.call("run_claude_print", {{"prompt", megabyte}});
  EXPECT_EQ(a.error, "Prompt senden fehlgeschlagen: Broken pipe (os error 32)");
  std::string pid = morvik::testing::read_text(env.home.home() / "pid");
  ASSERT_FALSE(pid.empty());
  // Removes the line feed that echo wrote after the number.
  pid.pop_back();
  // A process keeps its entry in /proc until its parent has collected it, so this checks that it
  // was waited for as well as ended.
  EXPECT_FALSE(fs::exists("/proc/" + pid)) << "still there: " << pid;
}

}  // namespace
}  // namespace morvik::claude
