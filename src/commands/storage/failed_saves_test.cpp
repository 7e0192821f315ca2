// What the storage and file commands answer when the system refuses a write:
// a full disk and a read-only disk in the program's German words, any other
// system error as the system's text after a German lead; the code stays at
// the end, so the page can tell the cause.
#include <gtest/gtest.h>

#include "commands/storage/storage_test_util.hpp"
#include "support/full_disk.hpp"

namespace morvik::storage_test {
namespace {

using testing::call;
using testing::Disk;
using testing::write_text;

struct Write {
  const char* name;
  const char* command;
  // The arguments for a write into `folder`, which the workspaces folder is.
  Json (*args)(const fs::path& folder);
};

const Write kWrites[] = {
    {"a workspace", "save_workspace", [](const fs::path&) { return Json{{"config", workspace("Web")}}; }},
    {"a chat", "save_chat",
     [](const fs::path&) { return Json{{"workspace", "Web"}, {"messages", Json::array({message("m1", "user", "Hallo")})}}; }},
    {"project knowledge", "write_knowledge",
     [](const fs::path&) { return Json{{"workspaceName", "Web"}, {"projectId", "p1"}, {"filename", "a.md"}, {"content", "x"}}; }},
    {"a whole file", "write_file_content",
     [](const fs::path& folder) { return Json{{"path", (folder / "notiz.json").string()}, {"content", "{}"}}; }},
    {"a line", "append_file_line",
     [](const fs::path& folder) { return Json{{"path", (folder / "tag.jsonl").string()}, {"line", "{}"}}; }},
};

std::string answer(const Write& w, const fs::path& folder) {
  auto a = call(w.command, w.args(folder));
  return a.ok ? "ok" : a.error;
}

TEST(FailedSaves, AFullOrReadOnlyDiskIsNamedInGerman) {
  const struct {
    Disk disk;
    const char* expected;
  } disks[] = {
      {Disk::Full, "Kein Speicherplatz mehr (os error 28)"},
      {Disk::ReadOnly, "Keine Schreibrechte (os error 30)"},
  };
  for (const auto& d : disks) {
    for (const Write& w : kWrites) {
      StorageHome home;
      fs::create_directories(home.workspaces() / "Web");
      auto got = testing::on_disk(d.disk, home.workspaces(), [&] { return answer(w, home.workspaces()); });
      if (!got) GTEST_SKIP() << "no small file system of our own here (needs root)";
      EXPECT_EQ(*got, d.expected) << w.name;
    }
  }
}

TEST(FailedSaves, OtherSystemErrorsKeepTheSystemsTextAfterAGermanLead) {
  for (const Write& w : kWrites) {
    StorageHome home;
    // A file stands where the workspaces folder belongs.
    write_text(home.workspaces(), "x");
    EXPECT_EQ(answer(w, home.workspaces()), "Systemfehler: Not a directory (os error 20)") << w.name;
  }
}

}  // namespace
}  // namespace morvik::storage_test
