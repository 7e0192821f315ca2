// Knowledge file commands through the real command table.
#include <gtest/gtest.h>

#include <optional>

#include "commands/storage/storage_test_util.hpp"

namespace morvik::storage_test {
namespace {

using testing::call;
using testing::read_text;
using testing::write_text;

// An argument left at nullopt leaves its key out altogether, while an empty string is still sent
// as a value.
Json kargs(std::optional<std::string> file = std::nullopt, std::optional<std::string> content = std::nullopt) {
  Json a = {{"workspaceName", "w"}, {"projectId", "p1"}};
  if (file) a["filename"] = *file;
  if (content) a["content"] = *content;
  return a;
}

// A missing folder is an empty result for the two commands that cover the whole project, but an
// error for the one that names a file. The empty tree at the end shows that reading creates no
// folders.
TEST(KnowledgeStorage, NeverScannedProjectAnswersEmptyAndCreatesNothing) {
  StorageHome home;
  auto list = call("list_knowledge", kargs());
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(list.value, Json::array());
  auto all = call("read_all_knowledge", kargs());
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(all.value, "");
  EXPECT_EQ(call("read_knowledge", kargs("x.md")).error, "Knowledge-Datei nicht gefunden: p1/x.md");
  EXPECT_TRUE(tree(home.home()).empty());
}

TEST(KnowledgeStorage, ListsAndJoinsMarkdownFilesByName) {
  StorageHome home;
  fs::path k = home.workspaces() / "w" / "knowledge" / "p1";
  // Written before a.md, so the expected order has to come from sorting and not from the order of
  // writing.
  write_text(k / "b.md", "B");
  write_text(k / "a.md", "A");
  // Left out because the ending is compared with case; x.txt has another ending altogether.
  write_text(k / "Notes.MD", "not knowledge");
  write_text(k / "x.txt", "not knowledge");
  auto list = call("list_knowledge", kargs());
  ASSERT_TRUE(list.ok) << list.error;
  EXPECT_EQ(list.value, Json::parse(R"(["a.md","b.md"])"));
  EXPECT_EQ(call("read_all_knowledge", kargs()).value, "### a\nA\n\n### b\nB");

  write_text(k / "C.md", "");             // upper case sorts first; empty content
  write_text(k / "notes.md.md", "N\n");   // the ending is removed repeatedly
  write_text(k / ".md", "leer");          // an empty heading
  // Byte order puts '.' (0x2E) before 'C' (0x43) and 'C' before 'a' (0x61).
  EXPECT_EQ(call("list_knowledge", kargs()).value, Json::parse(R"([".md","C.md","a.md","b.md","notes.md.md"])"));
  // The empty C.md gives three line breaks in a row: one ends its heading, two separate it from
  // the next section. The name ".md" shrinks to nothing, and "notes.md.md" loses its ending twice.
  EXPECT_EQ(call("read_all_knowledge", kargs()).value, "### \nleer\n\n### C\n\n\n### a\nA\n\n### b\nB\n\n### notes\nN\n");
}

TEST(KnowledgeStorage, WriteThenReadByteForByte) {
  StorageHome home;
  // Mixed line ends, a tab, quotes, an umlaut and trailing blank lines would each expose a
  // translation or trimming step.
  const std::string content = "# Überblick\r\n\tZeile \"zwei\"\n\n";
  ASSERT_TRUE(call("write_knowledge", kargs("overview.md", content)).ok);
  EXPECT_EQ(read_text(home.workspaces() / "w" / "knowledge" / "p1" / "overview.md"), content);
  EXPECT_EQ(call("read_knowledge", kargs("overview.md")).value, content);
  // The second text is shorter, so any remainder of the first one would show up in the read.
  ASSERT_TRUE(call("write_knowledge", kargs("overview.md", "kurz")).ok);
  EXPECT_EQ(call("read_knowledge", kargs("overview.md")).value, "kurz");

  // The single byte 0xFC is "ü" in Latin-1 but cannot occur in UTF-8, so the read is refused
  // instead of passing on altered text.
  write_text(home.workspaces() / "w" / "knowledge" / "p1" / "latin1.md", "M\xFCller");
  EXPECT_EQ(call("read_knowledge", kargs("latin1.md")).error, "stream did not contain valid UTF-8");
  // A folder passes both the name test and the existence test; only reading it fails, with EISDIR.
  fs::create_directories(home.workspaces() / "w" / "knowledge" / "p1" / "ordner.md");
  EXPECT_EQ(call("read_knowledge", kargs("ordner.md")).error, "Systemfehler: Is a directory (os error 21)");
}

TEST(KnowledgeStorage, FileNamesOutsideTheFolderAreRefused) {
  StorageHome home;
  // Covers both kinds of slash, a colon, the empty name, the two dot names and a control
  // character.
  for (const std::string name : {"../x.md", "sub/x.md", "a\\b.md", "c:x.md", "", ".", "..", "x\n.md"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call("write_knowledge", kargs(name, "x")).error, "Ungueltiger Dateiname: '" + name + "'");
    EXPECT_EQ(call("read_knowledge", kargs(name)).error, "Ungueltiger Dateiname: '" + name + "'");
  }
  // The file name is a good one here, so the refusal can only come from the project ID.
  Json bad_project = kargs("a.md", "x");
  bad_project["projectId"] = "../p";
  EXPECT_EQ(call("write_knowledge", bad_project).error, "Ungueltige Projekt-ID: '../p'");
  // Refused writes must not leave even an empty knowledge folder behind.
  EXPECT_TRUE(tree(home.home()).empty());
}

TEST(KnowledgeStorage, MissingKeysAreReportedInKeyOrder) {
  StorageHome home;
  // Both `workspaceName` and `content` are missing, yet the error names just the first.
  EXPECT_EQ(call("write_knowledge", {{"projectId", "p"}, {"filename", "a.md"}}).error,
            "invalid args `workspaceName` for command `write_knowledge`: command write_knowledge missing required key "
            "workspaceName");
  EXPECT_EQ(call("write_knowledge", {{"workspaceName", "w"}, {"projectId", "p"}, {"filename", "a.md"}}).error,
            "invalid args `content` for command `write_knowledge`: command write_knowledge missing required key "
            "content");
  // A key that is present with the wrong type gets the same prefix but a type error after it.
  EXPECT_EQ(call("read_knowledge", {{"workspaceName", "w"}, {"projectId", 5}, {"filename", "a.md"}}).error,
            "invalid args `projectId` for command `read_knowledge`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace morvik::storage_test
