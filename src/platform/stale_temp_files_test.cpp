/*
 * Tries the stale-file sweep at three levels: the name test alone, the sweep of a folder with
 * mixed entries, and the sweep that an ordinary atomic write sets off. The folder tests build real
 * files under a temporary home and backdate them instead of waiting. Files therefore have to be
 * written first and aged afterwards, since writing would make them fresh again.
 */
#include "platform/stale_temp_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <filesystem>

#include "platform/atomic_file.hpp"
#include "support/temp_home.hpp"

namespace morvik::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Sets the access and modification time `seconds` into the past. lutimes changes a symbolic link
// itself, not its target, which the link case below relies on. A failed ASSERT leaves only this
// helper, so the calling test goes on.
void age(const fs::path& p, int seconds) {
  struct timeval times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
  times[0].tv_usec = times[1].tv_usec = 0;
  ASSERT_EQ(::lutimes(p.c_str(), times), 0) << p;
}

TEST(StaleTempFilesTest, OnlyTheAtomicWritersOwnNamesCount) {
  // The third name carries two suffixes: only the last one has to fit, and what stands before it
  // may look like a temporary name itself. The false cases each break one part, such as an empty
  // process id, 9 or 11 characters instead of 10, or capitals.
  const std::pair<const char*, bool> cases[] = {
      {"entries.json.tmp-4242-0a1b2c3d4e", true},
      {"current.json.tmp-1-zzzzzzzzzz", true},
      {"a.tmp-4242-0a1b2c3d4e.tmp-7-0123456789", true},
      {"entries.json", false},
      {"entries.json.tmp", false},
      {"entries.json.tmp-4242", false},
      {"entries.json.tmp--0a1b2c3d4e", false},
      {"entries.json.tmp-42x-0a1b2c3d4e", false},
      {"entries.json.tmp-4242-0a1b2c3d4", false},
      {"entries.json.tmp-4242-0a1b2c3d4e5", false},
      {"entries.json.tmp-4242-0A1B2C3D4E", false},
      {".tmp-4242-0a1b2c3d4e", false},
      {"notes.tmp-4242-0a1b2c3d4e.bak", false},
  };
  for (const auto& [name, own] : cases) EXPECT_EQ(is_atomic_temp_name(name), own) << name;
}

TEST(StaleTempFilesTest, RemovesOldOwnTemporaryFilesAndNothingElse) {
  testing::TempHome home;
  const fs::path dir = home.home() / "memory";
  const fs::path old_temp = dir / "entries.json.tmp-4242-0a1b2c3d4e";
  const fs::path fresh_temp = dir / "entries.json.tmp-4243-abcdefghij";
  const fs::path old_foreign = dir / "entries.json.tmp";
  const fs::path old_target = dir / "entries.json";
  const fs::path temp_named_folder = dir / "x.tmp-1-0123456789";
  write_text(old_temp, "{\"entries\": [");
  write_text(fresh_temp, "{}");
  write_text(old_foreign, "kept");
  write_text(old_target, "{}");
  fs::create_directories(temp_named_folder);
  // fresh_temp is left out, so its age stays near 0 and below the default 60 seconds, while 120 is
  // well past it.
  for (const auto& p : {old_temp, old_foreign, old_target, temp_named_folder}) age(p, 120);
  const fs::path link = dir / "y.tmp-1-0123456789";
  fs::create_symlink(old_target, link);
  // Aged separately so that the link is spared for being a link, not for being new.
  age(link, 120);

  EXPECT_EQ(remove_stale_temp_files(dir), 1u);
  EXPECT_FALSE(fs::exists(old_temp));
  for (const auto& p : {fresh_temp, old_foreign, old_target, temp_named_folder}) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(link));
  // A folder that does not exist counts as nothing removed and raises no error.
  EXPECT_EQ(remove_stale_temp_files(home.home() / "fehlt"), 0u);
}

TEST(StaleTempFilesTest, TheFirstAtomicWriteInAFolderSweepsIt) {
  testing::TempHome home;
  const fs::path dir = home.home() / "chats";
  const fs::path left_by_a_crash = dir / "current.json.tmp-99-0123456789";
  const fs::path other = dir / "archive.json";
  write_text(left_by_a_crash, std::string(1 << 20, 'x'));
  write_text(other, "[]");
  age(left_by_a_crash, 3600);
  age(other, 3600);

  // A result that tests as false means the write succeeded.
  ASSERT_FALSE(write_file_atomic(dir / "current.json", "[]"));
  EXPECT_FALSE(fs::exists(left_by_a_crash));
  EXPECT_EQ(read_text(other), "[]");
  EXPECT_EQ(read_text(dir / "current.json"), "[]");
  // Two files remain, the archive and the new target, so the write left no temporary file of its
  // own either.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace morvik::platform
