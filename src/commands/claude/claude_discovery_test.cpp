// Finding the Claude Code CLI, through get_claude_binary_path of the real
// command table, with a temporary HOME and PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "commands/claude/claude_test_support.hpp"

namespace morvik::claude {
namespace {

namespace fs = std::filesystem;
using testing::ClaudeHome;
using testing::ScopedEnv;
using testing::TestApp;
using testing::write_script;

const std::string kExt = ".vscode/extensions/";
const std::string kNative = "/resources/native-binary/claude";

void exe(const fs::path& p) { write_script(p, "exit 0"); }

// Each case lays out files in a fresh temporary home, asks the real command for the path, and
// compares it with an expected path relative to that home.
TEST(ClaudeDiscoveryTest, SourcesAndTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& home)> setup;
    const char* expected;  // relative to HOME; nullptr: not found
  };
  const Case cases[] = {
      {"executable on PATH", [](const fs::path& h) { exe(h / "bin/claude"); }, "bin/claude"},
      {"PATH comes before every folder",
       [](const fs::path& h) {
         exe(h / "bin/claude");
         exe(h / (kExt + "anthropic.claude-code-2.0.5-linux-x64" + kNative));
       },
       "bin/claude"},
      {"a file on PATH that is not executable is passed over",
       [](const fs::path& h) {
         // The script is in the right PATH folder but has mode 0644, so the search must go on to
         // the npm folder.
         write_script(h / "bin/claude", "exit 0", false);
         exe(h / ".npm-global/bin/claude");
       },
       ".npm-global/bin/claude"},
      {"relative PATH entry is ignored", [](const fs::path& h) { exe(h / "rel/claude"); }, nullptr},
      {"extension folders: highest name in byte order first (2.0.5 before 2.0.10)",
       [](const fs::path& h) {
         // After the common "2.0." the comparison is between '1' and '5', so 2.0.5 sorts above
         // 2.0.10 although its version number is lower.
         exe(h / (kExt + "anthropic.claude-code-2.0.10-linux-x64" + kNative));
         exe(h / (kExt + "anthropic.claude-code-2.0.5-linux-x64" + kNative));
       },
       ".vscode/extensions/anthropic.claude-code-2.0.5-linux-x64/resources/native-binary/claude"},
      {"extension folders: one without the binary (or a plain file) is passed over",
       [](const fs::path& h) {
         // Candidates are tried as notes, 2.0.5, 2.0.1, because 'n' sorts above the digits. The
         // first two lack the binary, so this one wins.
         exe(h / (kExt + "anthropic.claude-code-2.0.1-linux-x64" + kNative));
         fs::create_directories(h / (kExt + "anthropic.claude-code-2.0.5-linux-x64"));
         morvik::testing::write_text(h / (kExt + "anthropic.claude-code-notes"), "x");
         // Complete, but its name lacks the required prefix, so it never becomes a candidate.
         exe(h / (kExt + "other.claude-code-9.9.9" + kNative));
       },
       ".vscode/extensions/anthropic.claude-code-2.0.1-linux-x64/resources/native-binary/claude"},
      {"extension folder whose name is not UTF-8 is skipped",
       [](const fs::path& h) {
         // The byte 0xff never occurs in valid UTF-8. Dropping the name leaves an empty list,
         // which, unlike a failed listing, lets the search go on to downloads.
         exe(h / (kExt + "anthropic.claude-code-\xff" + kNative));
         exe(h / ".claude/downloads/claude-2.0.1");
       },
       ".claude/downloads/claude-2.0.1"},
      {"downloads: the highest name",
       [](const fs::path& h) {
         exe(h / ".claude/downloads/claude-2.0.1");
         exe(h / ".claude/downloads/claude-2.0.5");
         exe(h / ".claude/downloads/other-9");
       },
       ".claude/downloads/claude-2.0.5"},
      {"downloads: only the highest name is tried",
       [](const fs::path& h) {
         exe(h / ".claude/downloads/claude-2.0.1");
         // The link target does not exist. The folder listing still shows the name and it sorts
         // highest, but the existence check follows the link and fails; 2.0.1 is then not tried.
         fs::create_symlink(h / "gone", h / ".claude/downloads/claude-2.0.9");
       },
       nullptr},
      {"an extensions folder that cannot be listed ends the search",
       [](const fs::path& h) {
         // A plain file passes the existence check, but opendir fails on it, which gives the
         // unlistable case without changing permissions. The usable download below proves that the
         // search stops here.
         morvik::testing::write_text(h / ".vscode/extensions", "not a folder");
         exe(h / ".claude/downloads/claude-2.0.1");
       },
       nullptr},
      {"a downloads folder that cannot be listed ends the search",
       [](const fs::path& h) {
         // The same trick one stage later: the npm binary is present, yet must not be reached.
         morvik::testing::write_text(h / ".claude/downloads", "not a folder");
         exe(h / ".npm-global/bin/claude");
       },
       nullptr},
      {"npm global folder", [](const fs::path& h) { exe(h / ".npm-global/bin/claude"); }, ".npm-global/bin/claude"},
      {"npm prefix from .npmrc",
       [](const fs::path& h) {
         // The registry line is skipped because it does not start with the key. The spaces around
         // '=' are trimmed, and "~/tools" becomes the tools folder under the temporary home.
         morvik::testing::write_text(h / ".npmrc", "registry=https://example.invalid/\nprefix = ~/tools\n");
         exe(h / "tools/bin/claude");
         // A second install in the default folder shows that the .npmrc prefix replaces the
         // default.
         exe(h / ".npm-global/bin/claude");
       },
       "tools/bin/claude"},
      {"nothing installed", [](const fs::path&) {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClaudeHome env;
    const fs::path& home = env.home.home();
    // The relative entry "rel" would name <home>/rel from the working folder.
    ScopedEnv path("PATH", "rel:" + env.bin.string() + ":/usr/bin:/bin");
    // The working folder belongs to the whole process, so it is saved here and put back after the
    // call.
    fs::path old_cwd = fs::current_path();
    fs::current_path(home);
    c.setup(home);
    TestApp t;
    auto answer = t.call("get_claude_binary_path");
    // Restored before the assertions, because a failing ASSERT returns from the test at once and
    // would leave later tests in the temporary home.
    fs::current_path(old_cwd);
    if (c.expected) {
      ASSERT_TRUE(answer.ok) << answer.error;
      EXPECT_EQ(answer.value, (home / c.expected).string());
    } else {
      ASSERT_FALSE(answer.ok) << answer.value.dump();
      EXPECT_EQ(answer.error, "Claude Code CLI nicht gefunden. Bitte installiere Claude Code ueber VS Code oder npm.");
      // The text is plain ASCII, so its 85 bytes are also 85 characters.
      EXPECT_EQ(answer.error.size(), 85u);
    }
  }
}

// No fake CLI is installed here, so both commands must fail at the lookup, with the short text
// rather than the install hint.
TEST(ClaudeDiscoveryTest, CommandsThatStartTheCliFailWithTheShortText) {
  ClaudeHome env;
  TestApp t;
  for (const auto& [name, args] : {std::pair<const char*, Json>{"spawn_claude", {{"args", Json::array()}}},
                                   {"run_claude_print", {{"prompt", "hallo"}}}}) {
    auto a = t.call(name, args);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.error, "Claude Code CLI nicht gefunden") << name;
  }
  // A start that fails at the lookup reports only through its answer; the page must see no event
  // from it.
  EXPECT_TRUE(t.events->all().empty());
}

}  // namespace
}  // namespace morvik::claude
