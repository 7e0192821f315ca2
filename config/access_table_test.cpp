/*
 * Checks the built-in access table through the public check functions, and the rule for addresses
 * that may be opened. Most tests walk a table of cases that mixes admitted inputs with near misses
 * and compare the refusal text in full, so a change of wording fails as well. All work on the
 * table from make_access_table, apart from the tests of local pages and of the open rule, which
 * need none. Only the symbolic link test creates files.
 */
#include "config/access_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/open_rule.hpp"

namespace morvik::config {
namespace {

// The refused ids cover operations missing from the grants, such as "set_title" beside the granted
// "title". The last two cases repeat a granted id with a remote page and with another window, to
// show that the caller counts as well as the id.
TEST(AccessTableTest, OperationsAreAdmittedOrRefusedWithTheAclText) {
  auto table = make_access_table();
  struct {
    const char* id;
    bool local;
    const char* window;
    bool admitted;
  } cases[] = {
      {"plugin:window|title", true, "main", true},
      {"plugin:fs|read_text_file", true, "main", true},
      {"plugin:app|version", true, "main", true},
      {"plugin:shell|execute", true, "main", true},
      {"plugin:window|set_title", true, "main", false},
      {"plugin:window|close", true, "main", false},
      {"plugin:webview|create_webview", true, "main", false},
      {"plugin:app|app_hide", true, "main", false},
      {"plugin:updater|check", true, "main", false},
      {"plugin:updater|download", true, "main", false},
      {"plugin:updater|install", true, "main", false},
      {"plugin:updater|download_and_install", true, "main", false},
      {"plugin:fs|start_accessing_security_scoped_resource", true, "main", false},
      {"plugin:window|title", false, "main", false},   // a remote page in window "main"
      {"plugin:window|title", true, "other", false},   // a page in another window
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto refusal = check_operation(table, c.id, Caller{c.local, c.window});
    if (c.admitted) {
      EXPECT_FALSE(refusal) << *refusal;
    } else {
      // ASSERT rather than EXPECT: the next line dereferences the optional, which must not happen
      // when it is empty.
      ASSERT_TRUE(refusal);
      EXPECT_EQ(*refusal, std::string("Command ") + c.id + " not allowed by ACL");
    }
  }
}

TEST(AccessTableTest, OnlyPagesOfTheAppsOwnOriginAreLocal) {
  struct {
    const char* uri;
    bool local;
  } cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost", true},
      {"app://localhost/assets/index.js?x#y", true},
      // Other hosts and ports of the same scheme are other origins.
      {"app://other/index.html", false},
      {"app://localhost.example.org/index.html", false},
      {"app://localhostx/", false},
      {"app://localhost:8080/index.html", false},
      {"app://localhost@example.org/", false},
      {"app:/localhost/index.html", false},
      // The scheme the front end was served from before, and origins a local
      // model server also admits by default.
      {"morvik://localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"https://localhost/", false},
      {"http://127.0.0.1:11434/", false},
      {"tauri://localhost/", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_page(c.uri), c.local) << c.uri;
}

// Guards the grant lists against an entry added or lost by accident; whoever changes one of these
// lists must change its number here. Ids are counted, not records, so an operation granted twice
// still counts once. The 5 for "shell" are spawn and execute with their scopes plus the three
// unscoped ones.
TEST(AccessTableTest, GrantCountsPerPlugin) {
  auto table = make_access_table();
  std::map<std::string, int> per_plugin;
  // "plugin:" has 7 characters, so in "plugin:fs|open" the bar stands at 9 and substr(7, 2) yields
  // "fs".
  for (const auto& [id, recs] : table.allowed) per_plugin[id.substr(7, id.find('|') - 7)]++;
  EXPECT_EQ(per_plugin["app"], 8);
  EXPECT_EQ(per_plugin["event"], 4);
  EXPECT_EQ(per_plugin["fs"], 25);
  EXPECT_EQ(per_plugin["http"], 5);
  EXPECT_EQ(per_plugin["menu"], 22);
  EXPECT_EQ(per_plugin["path"], 8);
  EXPECT_EQ(per_plugin["shell"], 5);
  EXPECT_EQ(per_plugin["tray"], 12);
  EXPECT_EQ(per_plugin["window"], 28);
}

// The data folder lies below the home folder here, so the home patterns alone decide these cases.
// "/home/u/../etc/passwd" normalises to "/home/etc/passwd" and is refused, while "/home/u/a/../b"
// stays inside.
TEST(FileScopeTest, PathsAreMatchedComponentByComponent) {
  auto table = make_access_table();
  ScopeFolders folders{"/home/u", "/home/u/.local/share/com.morvik.desktop"};
  struct {
    const char* path;
    bool admitted;
  } cases[] = {
      {"/home/u", true},
      {"/home/u/", true},
      {"/home/u/.morvik/auth.json", true},
      {"/home/u/a/../b", true},
      {"/home/u/./x", true},
      {"/home/u2/x", false},
      {"/home/u2", false},
      {"/home/u/../etc/passwd", false},
      {"/home/u/../../etc/passwd", false},
      {"/etc/hostname", false},
      {"relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto refusal = check_fs_path(table, folders, c.path);
    EXPECT_EQ(!refusal.has_value(), c.admitted);
    if (refusal) EXPECT_EQ(*refusal, std::string("forbidden path: ") + c.path);
  }
}

// Needs real files, since the textual check alone would admit "home/link/secret"; only resolving
// the link shows that it ends in "outside".
TEST(FileScopeTest, SymlinkLeadingOutsideIsRefused) {
  // The process id keeps test runs that go on at the same time out of each other's folders.
  auto root = std::filesystem::temp_directory_path() / ("morvik-scope-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "home");
  std::filesystem::create_directories(root / "outside");
  std::ofstream(root / "outside" / "secret") << "x";
  std::filesystem::create_symlink(root / "outside", root / "home" / "link");
  std::ofstream(root / "home" / "plain") << "y";
  auto table = make_access_table();
  ScopeFolders folders{root / "home", root / "home" / "data"};
  // The plain file is the counterpart: it shows that the refusal below comes from the link and not
  // from the folder setup.
  EXPECT_FALSE(check_fs_path(table, folders, (root / "home" / "plain").string()));
  EXPECT_TRUE(check_fs_path(table, folders, (root / "home" / "link" / "secret").string()));
  std::filesystem::remove_all(root);
}

// Runs each name under both keys, 1 for spawn and 2 for execute, which must offer the same
// programs. "Claude" shows that names are compared with case.
TEST(ShellScopeTest, OnlyTheClaudeEntriesRun) {
  auto table = make_access_table();
  struct {
    const char* name;
    std::optional<std::string> cmd;
    bool admitted;
  } cases[] = {{"claude", "claude", true}, {"claude-exe", "claude.exe", true}, {"claude-abs", std::nullopt, true},
               {"npm", std::nullopt, false}, {"Claude", std::nullopt, false}, {"sh", std::nullopt, false}};
  for (uint64_t scope : {1u, 2u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // A fresh entry for each case, so that the unset cmd expected for "claude-abs" cannot be
      // hidden or faked by the case before.
      ShellEntry entry;
      auto refusal = check_shell_program(table, {scope}, c.name, entry);
      EXPECT_EQ(!refusal.has_value(), c.admitted);
      if (refusal) EXPECT_EQ(*refusal, std::string("program not allowed on the configured shell scope: ") + c.name);
      if (!refusal) EXPECT_EQ(entry.cmd, c.cmd);
    }
  }
}

// Keys 3 and 7 are the two ends of the range that make_access_table fills with the address
// patterns.
TEST(HttpScopeTest, HttpAndHttpsOnly) {
  auto table = make_access_table();
  EXPECT_FALSE(check_http_url(table, {3}, "https://example.org/x"));
  EXPECT_FALSE(check_http_url(table, {7}, "http://127.0.0.1:8080/"));
  EXPECT_EQ(check_http_url(table, {3}, "ftp://example.org/"), "url not allowed on the configured scope: ftp://example.org/");
}

TEST(OpenRuleTest, AddressesThatMayBeOpened) {
  struct {
    const char* target;
    bool ok;
  } cases[] = {{"https://example.org", true}, {"http://localhost:3000", true}, {"mailto:a@b.de", true},
               {"tel:0123", true},            {"file:///etc/passwd", false},   {"javascript:alert(1)", false},
               {"https://", false},           {"/home/u/file.txt", false},     {"ftp://x.org", false}};
  for (const auto& c : cases) EXPECT_EQ(matches_open_rule(c.target), c.ok) << c.target;
}

}  // namespace
}  // namespace morvik::config
