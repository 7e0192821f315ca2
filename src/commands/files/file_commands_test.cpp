// The local file commands through the real command table, on real files in a
// temporary home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <functional>
#include <future>
#include <thread>

#include "platform/process.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace morvik {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

// Keeps the order of the listing, so a comparison with the result checks sorting and filtering at
// once.
std::vector<std::string> names_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["name"].get<std::string>());
  return out;
}

// One folder holds names on both sides of the filter. "Target" stays because the match is
// case-sensitive, while the file "target" goes; ".envrc" stays through its ".env" prefix, while
// ".npmrc" and ".github" match no kept prefix.
TEST(ReadDirectoryTest, FilterAndOrder) {
  TempHome home;
  fs::path d = home.home() / "proj";
  // The literal for the umlaut is split because a hex escape takes in all hex digits that follow:
  // without the break, "be" would become part of the escape.
  for (const char* dir : {"A", "Target", "Zeta", "\xC3\x9C" "ber", "node_modules", "__pycache__", ".git", ".vscode",
                          ".github"})
    fs::create_directories(d / dir);
  for (const char* file : {"b.txt", "a.txt", "alpha", "alpha.txt", "Alpha2", "target", ".env", ".env.production",
                           ".envrc", ".eslintrc.json", ".gitignore", ".editorconfig", ".npmrc", ".prettierrc.js",
                           "\xC3\xA4pfel.txt", "istanbul2", "\xC4\xB0stanbul", "bad\xFF.txt"})
    write_text(d / file, "abc");
  fs::create_directory_symlink(d / "A", d / "link-to-dir");

  auto a = call("read_directory", {{"path", d.string()}});
  ASSERT_TRUE(a.ok) << a.error;
  // Folders first; then the full lower-case mapping compared bytewise: the
  // lower case of U+0130 is "i" + U+0307, so it follows "istanbul2".
  std::vector<std::string> expected = {
      "A", "Target", "Zeta", "\xC3\x9C" "ber",
      ".editorconfig", ".env", ".env.production", ".envrc", ".eslintrc.json", ".gitignore", ".prettierrc.js",
      "a.txt", "alpha", "alpha.txt", "Alpha2", "b.txt", "bad\xEF\xBF\xBD.txt", "istanbul2", "\xC4\xB0stanbul",
      "link-to-dir", "\xC3\xA4pfel.txt"};
  // "alpha.txt" comes before "Alpha2" because '.' (0x2E) is less than '2' (0x32). The link to a
  // folder sorts among the files, and the umlaut's first byte 0xC3 puts that name behind the ASCII
  // ones.
  EXPECT_EQ(names_of(a.value), expected);

  for (const auto& e : a.value) {
    // The four keys are checked in their order as well, which is not alphabetical, so the JSON
    // type has to keep the order of insertion.
    ASSERT_EQ(e.size(), 4u);
    auto it = e.items().begin();
    EXPECT_EQ(it.key(), "name");
    EXPECT_EQ((++it).key(), "path");
    EXPECT_EQ((++it).key(), "is_dir");
    EXPECT_EQ((++it).key(), "size");
    // For the name with the invalid byte this also means that the path carries the replacement
    // character, just as the name does.
    EXPECT_EQ(e["path"], d.string() + "/" + e["name"].get<std::string>());
    std::string n = e["name"];
    bool folder = n == "A" || n == "Target" || n == "Zeta" || n == "\xC3\x9C" "ber";
    EXPECT_EQ(e["is_dir"], folder) << n;  // the link to a folder is no folder
    // Each file was written with the three bytes "abc"; folders and the link report 0 instead of a
    // size from the file system.
    EXPECT_EQ(e["size"], folder || n == "link-to-dir" ? 0u : 3u) << n;
  }
}

// The folder is put in front of the names exactly as it was given: "p" and "p/" both lead to
// "p/src", but "p//" keeps its double slash and gives "p//src".
TEST(ReadDirectoryTest, PathsAndFailures) {
  TempHome home;
  fs::path d = home.home() / "p";
  write_text(d / "src" / "x", "");
  write_text(d / "f.txt", "");
  // The last field holds the path of the first entry when the call succeeds and the error text
  // when it fails. The first entry is "src", since folders come before "f.txt".
  struct {
    std::string path;
    bool ok;
    std::string first_path_or_error;
  } cases[] = {
      {d.string(), true, d.string() + "/src"},
      {d.string() + "/", true, d.string() + "/src"},
      {d.string() + "//", true, d.string() + "//src"},
      {(d / "f.txt").string(), false, "Kein Verzeichnis: " + (d / "f.txt").string()},
      {(d / "missing").string(), false, "Pfad existiert nicht: " + (d / "missing").string()},
      {"", false, "Pfad existiert nicht: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = call("read_directory", {{"path", c.path}});
    ASSERT_EQ(a.ok, c.ok) << a.error;
    if (c.ok)
      EXPECT_EQ(a.value[0]["path"], c.first_path_or_error);
    else
      EXPECT_EQ(a.error, c.first_path_or_error);
  }
  // A folder whose sole content is left out must answer with an empty array, not with null or an
  // error.
  fs::create_directories(d / "empty" / "node_modules");
  auto empty = call("read_directory", {{"path", (d / "empty").string()}});
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value, Json::array());
  // Without the key the call is refused as an argument error, which differs from the empty path
  // above: that one counts as given and fails as a path that does not exist.
  EXPECT_EQ(call("read_directory", Json::object()).error,
            "invalid args `path` for command `read_directory`: command read_directory missing required key path");
}

// The digest has to follow what read_directory would show, and nothing else: changes below a
// subfolder, in left-out names or in content of equal length must not alter it.
TEST(ReadDirectoryDigestTest, ChangesExactlyWhenTheListingDoes) {
  TempHome home;
  fs::path d = home.home() / "p";
  write_text(d / "a.txt", "1");
  write_text(d / "sub" / "x.txt", "x");
  auto digest = [&] {
    auto a = call("read_directory_digest", {{"path", d.string()}});
    // EXPECT is used here because the ASSERT macros return without a value, which a lambda
    // returning a string does not allow.
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_string());
    // The empty fallback lets the test report a wrong type and go on, where get would throw.
    return a.value.is_string() ? a.value.get<std::string>() : std::string();
  };
  std::string before = digest();
  EXPECT_EQ(before.size(), 32u);
  // Two calls on an unchanged folder must agree, or the comparisons below would prove nothing.
  EXPECT_EQ(digest(), before);
  // The cases build on one another and cannot be reordered: "b.txt" is created, renamed to
  // "c.txt", replaced by a folder of that name and removed. As "b.txt" is empty, the step from
  // file to folder leaves the size at 0 and changes the kind alone.
  struct {
    const char* what;
    std::function<void()> change;
    bool changed;
  } cases[] = {
      {"a file inside a subfolder", [&] { write_text(d / "sub" / "y.txt", "y"); }, false},
      {"a left-out name", [&] { fs::create_directories(d / "node_modules" / "x"); write_text(d / ".cache", "c"); }, false},
      {"the same size rewritten", [&] { write_text(d / "a.txt", "2"); }, false},
      {"a size", [&] { write_text(d / "a.txt", "12"); }, true},
      {"a new file", [&] { write_text(d / "b.txt", ""); }, true},
      {"a rename", [&] { fs::rename(d / "b.txt", d / "c.txt"); }, true},
      {"a file becomes a folder", [&] { fs::remove(d / "c.txt"); fs::create_directory(d / "c.txt"); }, true},
      {"a removal", [&] { fs::remove(d / "c.txt"); }, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    std::string now = digest();
    EXPECT_EQ(now != before, c.changed);
    // The next case is measured against the state this one left, not against the start. Otherwise
    // one real change would make the later cases look changed too.
    before = now;
  }
  // A file and a missing path must fail with the same texts as the full listing, so that a caller
  // can swap the commands.
  for (const std::string& bad : {(d / "a.txt").string(), (d / "missing").string()}) {
    EXPECT_EQ(call("read_directory_digest", {{"path", bad}}).error, call("read_directory", {{"path", bad}}).error);
  }
}

// Rebuilds the full listing from the compact answer and compares the two, which shows that the
// short form loses nothing.
TEST(ReadDirectoryCompactTest, TheListingOfReadDirectoryWithItsDigest) {
  TempHome home;
  fs::path d = home.home() / "p";
  write_text(d / "b.txt", "12");
  write_text(d / "A.txt", "1");
  write_text(d / "sub" / "x", "");
  // The umlaut, the space and the double quotes must survive two layers of JSON, because the
  // compact answer is JSON text inside a string value.
  write_text(d / "\xC3\xA4 \"q\".txt", "");
  fs::create_directories(d / "node_modules");
  // With or without the slash at the end the entries get the same paths, so the rebuilt path below
  // uses the plain folder in both rounds.
  for (const std::string& folder : {d.string(), d.string() + "/"}) {
    SCOPED_TRACE(folder);
    auto compact = call("read_directory_compact", {{"path", folder}});
    ASSERT_TRUE(compact.ok) << compact.error;
    ASSERT_TRUE(compact.value.is_string());
    Json answer = Json::parse(compact.value.get<std::string>());
    // The digest inside the answer must equal the one from the digest command, so a caller can
    // keep it and later ask for the digest alone.
    EXPECT_EQ(answer["digest"], call("read_directory_digest", {{"path", folder}}).value);
    Json rebuilt = Json::array();
    // An entry is an array of name, folder flag and size. The flag is a number, 1 for a folder,
    // and the comparison turns it back into the boolean of the full listing.
    for (const auto& e : answer["entries"]) {
      Json entry = Json::object();
      entry["name"] = e[0];
      entry["path"] = d.string() + "/" + e[0].get<std::string>();
      entry["is_dir"] = e[1] == 1;
      entry["size"] = e[2];
      rebuilt.push_back(entry);
    }
    EXPECT_EQ(rebuilt, call("read_directory", {{"path", folder}}).value);
  }
  for (const std::string& bad : {(d / "b.txt").string(), (d / "missing").string()}) {
    EXPECT_EQ(call("read_directory_compact", {{"path", bad}}).error, call("read_directory", {{"path", bad}}).error);
  }
}

TEST(ReadFileBinaryTest, Base64AndLimit) {
  TempHome home;
  fs::path d = home.home();
  std::string all_bytes;
  // Covers each byte value once, including NUL and bytes that are not valid UTF-8.
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  write_text(d / "bytes.bin", all_bytes);
  platform::CaptureResult r;
  std::string error;
  // The expected text for the 256 bytes comes from the system's base64 tool, independent of the
  // code under test; -w0 keeps it from breaking the lines.
  ASSERT_TRUE(platform::run_capture({{"base64", "-w0", (d / "bytes.bin").string()}}, {}, r, error)) << error;

  // The short contents run through the padding: one byte ends in two '=', two bytes in one, three
  // bytes in none, and with four bytes the pattern starts again.
  struct {
    std::string content;
    std::string expected;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {all_bytes, r.stdout_text}};
  for (auto& c : cases) {
    write_text(d / "f.bin", c.content);
    auto a = call("read_file_binary", {{"path", (d / "f.bin").string()}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, c.expected);
  }

  // Sparse files of the sizes around the limit.
  auto sized = [&](uint64_t size) {
    // The size is part of the name, so each call gets a new file. Growing it with resize_file
    // writes no data, which keeps files of this size cheap.
    fs::path p = d / ("s" + std::to_string(size));
    write_text(p, "");
    fs::resize_file(p, size);
    return call("read_file_binary", {{"path", p.string()}});
  };
  // 52,428,800 is 50 * 1024 * 1024, the largest size still accepted.
  auto at_limit = sized(52'428'800);
  ASSERT_TRUE(at_limit.ok) << at_limit.error;
  // Base64 makes 4 characters from each started group of 3 bytes: 52,428,800 bytes are 17,476,267
  // groups, and times 4 that is 69,905,068. The reference avoids copying the text just to measure
  // it.
  EXPECT_EQ(at_limit.value.get_ref<const std::string&>().size(), 69'905'068u);
  // One byte over is refused, though the message still says 50 MB because the size is rounded
  // down. In the same way 105,000,000 / 1,048,576 = 100.1 is shown as 100.
  EXPECT_EQ(sized(52'428'801).error, "Datei zu gross: 50 MB (max 50 MB)");
  EXPECT_EQ(sized(105'000'000).error, "Datei zu gross: 100 MB (max 50 MB)");
  EXPECT_EQ(call("read_file_binary", {{"path", (d / "nope").string()}}).error,
            "Datei existiert nicht: " + (d / "nope").string());
}

// Text is either returned byte for byte, with its byte order mark and CR LF intact, or refused as
// a whole; invalid bytes are not replaced as they are in a listing.
TEST(ReadFileContentTest, StrictUtf8) {
  TempHome home;
  fs::path d = home.home();
  // The UTF-16 case gives its length of 6 explicitly, since its NUL bytes would end a plain C
  // string early. The cut sequence has the first two bytes of a three-byte character and then
  // stops.
  struct {
    const char* label;
    std::string bytes;
    bool ok;
    std::string expected;
  } cases[] = {
      {"plain", "gr\xC3\xBCn\r\nzwei", true, "gr\xC3\xBCn\r\nzwei"},
      {"bom kept", "\xEF\xBB\xBFtext", true, "\xEF\xBB\xBFtext"},
      {"empty", "", true, ""},
      {"latin-1", "gr\xFCn", false, "stream did not contain valid UTF-8"},
      {"utf-16", std::string("\xFF\xFEh\0i\0", 6), false, "stream did not contain valid UTF-8"},
      {"cut sequence", "ab\xE2\x82", false, "stream did not contain valid UTF-8"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_text(d / "t.txt", c.bytes);
    auto a = call("read_file_content", {{"path", (d / "t.txt").string()}});
    ASSERT_EQ(a.ok, c.ok) << a.error;
    EXPECT_EQ(c.ok ? a.value.get<std::string>() : a.error, c.expected);
  }
  EXPECT_EQ(call("read_file_content", {{"path", (d / "nope").string()}}).error,
            "Datei existiert nicht: " + (d / "nope").string());
}

// Both reading commands refuse, before reading anything, what is no regular
// file after following links (a device that never ends, a pipe that waits for
// a writer, a folder) and a file above 50 MiB. A regression would hang or eat
// memory here, so each call runs aside and is given a generous time.
TEST(ReadFileTest, RefusesWhatIsNoRegularFileAndFilesAboveTheCap) {
  TempHome home;
  fs::path d = home.home();
  fs::path fifo = d / "pipe.log";
  // Nobody opens the other end of this pipe, so a plain blocking open for reading would wait
  // forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", d / "zero.txt");
  fs::create_symlink(fifo, d / "to-pipe.txt");
  fs::create_directories(d / "ordner.md");
  fs::path big = d / "big.log";
  write_text(big, "");
  // 60u << 20 is 60 MiB, over the cap, and again without data being written.
  fs::resize_file(big, 60u << 20);
  struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/dev/zero", "Keine regulaere Datei: /dev/zero"},
      {(d / "zero.txt").string(), "Keine regulaere Datei: " + (d / "zero.txt").string()},
      {fifo.string(), "Keine regulaere Datei: " + fifo.string()},
      {(d / "to-pipe.txt").string(), "Keine regulaere Datei: " + (d / "to-pipe.txt").string()},
      {(d / "ordner.md").string(), "Keine regulaere Datei: " + (d / "ordner.md").string()},
      {big.string(), "Datei zu gross: 60 MB (max 50 MB)"},
  };
  for (const char* command : {"read_file_content", "read_file_binary"}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.path);
      // The call runs on its own thread so that this one can watch the time.
      auto pending = std::async(std::launch::async, [&] { return call(command, {{"path", c.path}}); });
      if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        // Opening and closing the write end gives a waiting reader its end of file. Without this,
        // pending.get() below would hang as well. O_NONBLOCK makes the open fail at once when
        // there is no reader, so the test itself does not get stuck here.
        int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets a reader that waits go on
        if (unblock >= 0) ::close(unblock);
      }
      EXPECT_EQ(pending.get().error, c.error);
    }
  }
  // A regular file under the cap, also through a link, reads as before.
  write_text(d / "klein.txt", "gr\xC3\xBCn");
  fs::create_symlink(d / "klein.txt", d / "link.txt");
  EXPECT_EQ(call("read_file_content", {{"path", (d / "link.txt").string()}}).value, "gr\xC3\xBCn");
  EXPECT_EQ(call("read_file_binary", {{"path", (d / "link.txt").string()}}).value, "Z3LDvG4=");
}

// The second content is shorter than the first, so a write that did not replace the whole file
// would leave the tail of the old text behind.
TEST(WriteFileContentTest, CreatesParentsAndReplacesWhole) {
  TempHome home;
  fs::path p = home.home() / "one" / "two" / "three" / "f.txt";
  auto a = call("write_file_content", {{"path", p.string()}, {"content", "erster langer Inhalt \xC3\xA4"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(read_text(p), "erster langer Inhalt \xC3\xA4");
  ASSERT_TRUE(call("write_file_content", {{"path", p.string()}, {"content", "kurz\n"}}).ok);
  EXPECT_EQ(read_text(p), "kurz\n");

  // A file where a folder should be: the system's text after a German lead, nothing written.
  write_text(home.home() / "blocker", "x");
  // Error 20 arises because "blocker" is a file and cannot have children; creating the missing
  // parents fails before there is a place to write to.
  auto blocked = call("write_file_content", {{"path", (home.home() / "blocker" / "sub" / "f").string()}, {"content", "x"}});
  EXPECT_EQ(blocked.error, "Systemfehler: Not a directory (os error 20)");
  EXPECT_EQ(read_text(home.home() / "blocker"), "x");
  // A relative path without a folder is written to the working folder.
  auto old = fs::current_path();
  // The working folder belongs to the whole process, so it is put back right after the call.
  fs::current_path(home.home());
  EXPECT_TRUE(call("write_file_content", {{"path", "rel.txt"}, {"content", "r"}}).ok);
  fs::current_path(old);
  EXPECT_EQ(read_text(home.home() / "rel.txt"), "r");
}

// Runs write_file_content in a forked child, under a file-size limit when
// `max_bytes` is given (a write beyond it fails with EFBIG) and as the user
// nobody when `as_nobody` is set and we are root. Answers "ok" or the error text.
std::string write_in_child(const fs::path& path, const std::string& content, std::optional<rlim_t> max_bytes,
                           bool as_nobody = false, const char* command = "write_file_content") {
  // The child reports through this pipe. A separate process is needed because a lowered hard limit
  // and a dropped user id could not be undone for the tests that follow.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  // Empties the stdio buffers before the fork, so the child starts without a second copy of output
  // still waiting to be written.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored above because its default action ends the process; ignored, the write
    // beyond the limit fails with EFBIG and the command can answer.
    if (max_bytes) {
      rlimit limit{*max_bytes, *max_bytes};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The group has to go first, since after setuid the process no longer has the right to change
    // it. On failure the child leaves without writing, and the parent gets an empty answer that
    // matches neither "ok" nor an expected error.
    if (as_nobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    Json args = {{"path", path.string()}};
    // append_file_line takes its text as "line", the other command as "content".
    args[std::string(command) == "append_file_line" ? "line" : "content"] = content;
    auto a = call(command, args);
    std::string answer = a.ok ? "ok" : a.error;
    ssize_t ignored = ::write(fds[1], answer.data(), answer.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[512];
  // Reads until end of file, which comes once no write end is open. That is why the parent closed
  // its own copy first; with it open, this loop would not end. The child is collected after that.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return answer;
}

// Sorted because directory_iterator gives no fixed order. Hidden names are included, so a
// forgotten temporary file would show up here.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Under a limit of 64 KiB a write of 256 KiB starts well and then fails, much as on a full disk.
// The old file must come through untouched.
TEST(WriteFileContentTest, AWriteThatFailsPartWayLeavesTheOldContentWhole) {
  TempHome home;
  fs::path dir = home.home() / "proj";
  fs::path p = dir / "main.ts";
  write_text(p, "export const alt = 1;\n");
  const std::string big(256 * 1024, 'n');
  EXPECT_EQ(write_in_child(p, big, 64 * 1024), "Systemfehler: File too large (os error 27)");
  std::string now = read_text(p);
  // Compared inside EXPECT_TRUE so that a failure prints the size and the first 40 bytes rather
  // than up to 64 KiB of filler.
  EXPECT_TRUE(now == "export const alt = 1;\n") << now.size() << " bytes: " << now.substr(0, 40);
  EXPECT_EQ(entries_of(dir), std::vector<std::string>{"main.ts"});  // no temporary file left behind
  // A new file that cannot be written whole is not left half written either.
  EXPECT_EQ(write_in_child(dir / "neu.ts", big, 64 * 1024), "Systemfehler: File too large (os error 27)");
  EXPECT_EQ(entries_of(dir), std::vector<std::string>{"main.ts"});
  // Within the limit the same write goes through.
  EXPECT_EQ(write_in_child(p, "export const neu = 2;\n", 64 * 1024), "ok");
  EXPECT_EQ(read_text(p), "export const neu = 2;\n");
}

// Goes from plain appending to a failed append and then to the rights of new files.
TEST(AppendFileLineTest, AddsOneLineAtTheEndAndNothingHalf) {
  TempHome home;
  fs::path p = home.home() / "audit" / "neu" / "tag.jsonl";
  // Created with its folders; a line feed is added once.
  for (const char* line : {"{\"seq\":1}", "{\"seq\":2}\n", ""}) {
    auto a = call("append_file_line", {{"path", p.string()}, {"line", line}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, nullptr);
  }
  // The second line brought its own line feed and gets no further one; the empty third line
  // becomes a bare line feed, hence the two at the end.
  EXPECT_EQ(read_text(p), "{\"seq\":1}\n{\"seq\":2}\n\n");
  // The old lines stay byte for byte, also without a line feed at the end.
  fs::path q = home.home() / "alt.jsonl";
  write_text(q, "alt");
  // No line feed is put in front of the new text: "alt" and "\nneu" meet directly, and the break
  // between them comes from the caller's line.
  ASSERT_TRUE(call("append_file_line", {{"path", q.string()}, {"line", "\nneu"}}).ok);
  EXPECT_EQ(read_text(q), "alt\nneu\n");
  // A line that does not fit is cut back off whole.
  const std::string big(256 * 1024, 'n');
  // The file holds 8 bytes at this point, so the first write can take 65,528 bytes before the
  // limit and the next one fails. The command then cuts the file back to the 8 bytes it had when
  // it was opened.
  EXPECT_EQ(write_in_child(q, big, 64 * 1024, false, "append_file_line"), "Systemfehler: File too large (os error 27)");
  EXPECT_EQ(read_text(q), "alt\nneu\n");
  // Inside the program's own folders the new file and its folders are the user's alone.
  mode_t old_mask = ::umask(022);
  // With the mask at 022 a usual file would get 0644 and a folder 0755, so the stricter modes
  // below must come from the command itself.
  fs::path own = home.app_data() / "tage" / "a.jsonl";
  ASSERT_TRUE(call("append_file_line", {{"path", own.string()}, {"line", "x"}}).ok);
  ::umask(old_mask);
  struct stat st{};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(own.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Opening a pipe for writing normally waits for a reader. The command must refuse it at once, and
// the folder with the same text.
TEST(AppendFileLineTest, RefusesWhatIsNoRegularFileWithoutWaiting) {
  TempHome home;
  fs::path d = home.home();
  fs::path fifo = d / "pipe.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(d / "ordner.jsonl");
  for (const fs::path& path : {fifo, d / "ordner.jsonl"}) {
    SCOPED_TRACE(path.string());
    auto pending = std::async(std::launch::async, [&] { return call("append_file_line", {{"path", path.string()}, {"line", "x"}}); });
    if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      // The mirror image of the reading test: a read end lets a writer stuck in open go on, so
      // that pending.get() can return.
      int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      if (unblock >= 0) ::close(unblock);
    }
    auto a = pending.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "Keine regulaere Datei: " + path.string());
  }
}

// Replacing a file must not show from outside: its mode stays, and a link goes on pointing to the
// file that received the content.
TEST(WriteFileContentTest, ModeIsKeptAndLinksLeadToTheirTarget) {
  TempHome home;
  fs::path dir = home.home() / "proj";
  write_text(dir / "run.sh", "#!/bin/sh\necho alt\n");
  ::chmod((dir / "run.sh").c_str(), 0750);
  write_text(dir / "real" / "config.json", "{}");
  ::chmod((dir / "real" / "config.json").c_str(), 0600);
  // A relative target counts from the folder of the link, not from the working folder.
  fs::create_symlink("real/config.json", dir / "config.json");              // relative
  fs::create_symlink(dir / "config.json", dir / "chain.json");             // a link to a link
  fs::create_symlink(dir / "real" / "noch-nicht.txt", dir / "dangling.txt");  // target still missing
  // umask can be read only by setting it, so it is set to 0 for a moment and then put back.
  mode_t mask = ::umask(0);
  ::umask(mask);

  // Existing files must keep the modes set above, while new ones get 0666 less the mask, for
  // example 0644 with 022. The link whose target is missing must create that target.
  struct {
    const char* write_to;
    const char* content;
    const char* file;  // where the content must land
    unsigned mode;
  } cases[] = {
      {"run.sh", "#!/bin/sh\necho neu\n", "run.sh", 0750},
      {"config.json", "{\"a\":1}", "real/config.json", 0600},
      {"chain.json", "{\"b\":2}", "real/config.json", 0600},
      {"dangling.txt", "jetzt da", "real/noch-nicht.txt", 0666 & ~mask},
      {"frisch.txt", "neu", "frisch.txt", 0666 & ~mask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write_to);
    auto a = call("write_file_content", {{"path", (dir / c.write_to).string()}, {"content", c.content}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(read_text(dir / c.file), c.content);
    struct stat st{};
    // Looks at the file where the content had to land, so a link replaced by a regular file would
    // not pass as success.
    ASSERT_EQ(::stat((dir / c.file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  // The links are still links, to the same targets.
  EXPECT_EQ(fs::read_symlink(dir / "config.json"), "real/config.json");
  EXPECT_EQ(fs::read_symlink(dir / "chain.json"), dir / "config.json");
  EXPECT_EQ(fs::read_symlink(dir / "dangling.txt"), dir / "real" / "noch-nicht.txt");
  // The complete list also shows that no temporary file stays behind next to the targets.
  EXPECT_EQ(entries_of(dir), (std::vector<std::string>{"chain.json", "config.json", "dangling.txt", "frisch.txt",
                                                       "real", "run.sh"}));
}

TEST(WriteFileContentTest, AccessRightsDecideAsBefore) {
  // As nobody (when the tests run as root): a read-only file is refused and
  // unchanged; a writable file in a folder that cannot be changed is written.
  TempHome home;
  fs::path dir = home.home() / "rechte";
  fs::create_directories(dir / "fest");
  write_text(dir / "nur-lesen.txt", "alt");
  write_text(dir / "fest" / "offen.txt", "alt");
  // Root is not bound by the mode bits, so the child drops to nobody. For that, nobody must be
  // able to pass through the home folder and must own the files, which leaves the modes below as
  // the sole reason for a refusal.
  if (::geteuid() == 0) {
    ::chmod(home.home().c_str(), 0755);
    for (const fs::path& p : {dir, dir / "fest", dir / "nur-lesen.txt", dir / "fest" / "offen.txt"})
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  }
  ::chmod((dir / "nur-lesen.txt").c_str(), 0444);
  ::chmod((dir / "fest" / "offen.txt").c_str(), 0666);
  ::chmod((dir / "fest").c_str(), 0555);

  // Being allowed to swap files in the folder is not enough: a file marked read-only must stay as
  // it is, even though its folder could be written to.
  EXPECT_EQ(write_in_child(dir / "nur-lesen.txt", "neu", std::nullopt, true), "Keine Schreibrechte (os error 13)");
  EXPECT_EQ(read_text(dir / "nur-lesen.txt"), "alt");
  // The folder is 0555, so no temporary file can be created in it and renamed over the old one.
  // The content has to be written into the existing file, whose mode 0666 permits that.
  EXPECT_EQ(write_in_child(dir / "fest" / "offen.txt", "neu", std::nullopt, true), "ok");
  EXPECT_EQ(read_text(dir / "fest" / "offen.txt"), "neu");
  // A new file needs write permission on the folder, so here there is no other way and the call
  // fails.
  EXPECT_EQ(write_in_child(dir / "fest" / "nicht-da.txt", "neu", std::nullopt, true), "Keine Schreibrechte (os error 13)");
  ::chmod((dir / "fest").c_str(), 0755);
}

// What the program keeps in its data folder (logs and audit records of what
// the agents did among it) is written 0600 in folders of mode 0700, also when
// an earlier version left it open to others. Files elsewhere keep the usual mode.
TEST(WriteFileContentTest, LogAndAuditFilesAreTheUsersAlone) {
  TempHome home;
  // Fixes the mask, so that the usual modes expected for the file outside the data folder are 0644
  // and 0755 wherever the test runs.
  mode_t old_mask = ::umask(022);
  fs::path data = home.app_data();
  fs::create_directories(data / "audit");
  // The audit folder and its file start out readable by others, so the write has to tighten what
  // exists and not just create new things correctly.
  fs::permissions(data / "audit", fs::perms(0755));
  write_text(data / "audit" / "audit-2026-01-01.jsonl", "alt\n");
  fs::permissions(data / "audit" / "audit-2026-01-01.jsonl", fs::perms(0644));
  // Answers -1 for a missing path, which no expected mode equals.
  auto mode = [](const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  };
  // The path with ".." passes through "audit" but lands in "logs", and "logs/sub" is a folder
  // further down; both must be private too. The last case lies outside the data folder and shows
  // that ordinary files are left alone.
  struct {
    fs::path file;
    int file_mode;
    int folder_mode;
  } cases[] = {
      {data / "logs" / ".logdir", 0600, 0700},
      {data / "logs" / "agent-2026-01-01_10-00-00.log", 0600, 0700},
      {data / "audit" / "audit-2026-01-01.jsonl", 0600, 0700},
      {data / "audit" / ".." / "logs" / "agent-run-x.log", 0600, 0700},
      {data / "logs" / "sub" / "other.txt", 0600, 0700},
      {data / "resume-queue" / "queue.json", 0600, 0700},
      {home.home() / "projekt" / "notiz.txt", 0644, 0755},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    auto a = call("write_file_content", {{"path", c.file.string()}, {"content", "neu\n"}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(read_text(c.file), "neu\n");
    EXPECT_EQ(mode(c.file), c.file_mode);
    EXPECT_EQ(mode(c.file.parent_path()), c.folder_mode);
  }
  ::umask(old_mask);
}

// Links are resolved step by step from the left, and names that do not exist yet are kept, so the
// answer also fits files still to be created.
TEST(RealPathTest, LinksAndDotsLeadToTheFileAWriteWouldReach) {
  TempHome home;
  const fs::path h = home.home();
  fs::create_directories(h / ".morvik" / "memory");
  write_text(h / ".morvik" / "settings.json", "{}");
  fs::create_directories(h / "proj" / "src");
  fs::create_directory_symlink(h / ".morvik", h / "proj" / "cfg");                 // folder link, absolute
  fs::create_symlink("../.morvik/settings.json", h / "proj" / "settings-link");    // file link, relative
  fs::create_symlink(h / ".morvik" / "herz_cache.json", h / "proj" / "dangling");  // its target does not exist yet
  fs::create_symlink("cfg", h / "proj" / "cfg2");                                  // a link to a link
  // These two links point at each other, so resolving them has no end; that case is checked after
  // the table.
  fs::create_symlink("loop-b", h / "proj" / "loop-a");
  fs::create_symlink("loop-a", h / "proj" / "loop-b");
  auto old = fs::current_path();
  // The relative cases start from "proj".
  fs::current_path(h / "proj");
  const std::string m = (h / ".morvik").string();
  // In "proj/cfg/../x" the link leads to ".morvik" first, so ".." goes up to the home folder and
  // the result is "x" there; shortening the text first would wrongly give "proj/x". In
  // "missing/../../x" the first ".." cancels the missing name and the second leaves "proj".
  const struct {
    std::string path;
    std::string real;
  } cases[] = {
      {(h / "proj" / "src" / "a.ts").string(), (h / "proj" / "src" / "a.ts").string()},
      {(h / "proj" / "cfg" / "settings.json").string(), m + "/settings.json"},
      {(h / "proj" / "cfg2" / "memory" / "new" / "x.md").string(), m + "/memory/new/x.md"},
      {(h / "proj" / "settings-link").string(), m + "/settings.json"},
      {(h / "proj" / "dangling").string(), m + "/herz_cache.json"},
      {h.string() + "//proj/./src/../cfg//settings.json", m + "/settings.json"},
      {(h / "proj" / "cfg" / ".." / "x").string(), (h / "x").string()},  // ".." after the link leaves its target
      {"cfg/settings.json", m + "/settings.json"},                          // from the working folder
      {"missing/../../x", (h / "x").string()},
  };
  for (const auto& c : cases) {
    auto a = call("real_path", {{"path", c.path}});
    ASSERT_TRUE(a.ok) << c.path << ": " << a.error;
    EXPECT_EQ(a.value, c.real) << c.path;
  }
  // Error 40 must come back as a failure, even though the name asked for lies behind the loop.
  EXPECT_EQ(call("real_path", {{"path", (h / "proj" / "loop-a" / "x").string()}}).error,
            "Systemfehler: Too many levels of symbolic links (os error 40)");
  fs::current_path(old);
}

// A script stands in for the desktop's opener and records its arguments, one per line in angle
// brackets, so a path split into several words would be seen.
TEST(OpenPathTest, PathReachesTheOpenerAsOneArgument) {
  TempHome home;
  fs::path record = home.home() / "record";
  fs::path opener = home.home() / "opener.sh";
  // Writes to a temporary name and then renames, so the record appears in one step and the waiting
  // loop below cannot read it half written.
  write_text(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > \"" + record.string() + ".tmp\"\nmv \"" +
                         record.string() + ".tmp\" \"" + record.string() + "\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  // The variable may hold a program with arguments: "--flag" must arrive as a separate argument in
  // front of the path.
  setenv("MORVIK_OPENER", (opener.string() + " --flag").c_str(), 1);

  // If a shell ever read this name, the space and the semicolon would split it and the $(...)
  // would create "pwned" in the working folder, which is looked for at the end.
  fs::path odd = home.home() / "a b; $(touch pwned) 'q' \"dq\"";
  write_text(odd, "");
  auto old = fs::current_path();
  fs::current_path(home.home());
  write_text(home.home() / "-h", "");
  // "-h" must reach the opener as "./-h", since a bare "-h" could be taken for an option.
  struct {
    std::string path;
    std::string recorded;
  } cases[] = {{odd.string(), "<--flag>\n<" + odd.string() + ">\n"}, {"-h", "<--flag>\n<./-h>\n"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Without this the second round would find the first round's record and stop waiting at once.
    fs::remove(record);
    auto a = call("open_path", {{"path", c.path}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, nullptr);
    // open_path may answer before the opener has finished, so the record is awaited for up to 200
    // * 25 ms = 5 seconds.
    for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(read_text(record), c.recorded);
  }
  fs::current_path(old);
  EXPECT_FALSE(fs::exists(home.home() / "pwned"));

  EXPECT_EQ(call("open_path", {{"path", (home.home() / "nope").string()}}).error,
            "Pfad existiert nicht: " + (home.home() / "nope").string());
  setenv("MORVIK_OPENER", (home.home() / "no-such-opener").c_str(), 1);
  // The path exists here and the opener does not, so the error is about starting the program.
  EXPECT_EQ(call("open_path", {{"path", home.home().string()}}).error, "No such file or directory (os error 2)");
  // Takes the setting out of the environment again, which later tests in this process share.
  unsetenv("MORVIK_OPENER");
}

}  // namespace
}  // namespace morvik
