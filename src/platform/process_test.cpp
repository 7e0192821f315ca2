#include "platform/process.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "platform/utf8.hpp"

namespace morvik::platform {
namespace {

ProcessSpec sh(const std::string& line) { return ProcessSpec{{"/bin/sh", "-c", line}, {}, {}, {}, false}; }

// Compares long texts without printing them whole (gtest's diff of two
// megabyte strings takes more memory than the machine has).
::testing::AssertionResult same_text(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                       << at << ": got \"" << got.substr(at, 16) << "\", want \""
                                       << want.substr(at, 16) << "\"";
}

TEST(RunCaptureTest, ExitCodesAndStreams) {
  struct {
    const char* line;
    int code;
    const char* out;
    const char* err;
  } cases[] = {
      {"printf hi", 0, "hi", ""},
      {"printf oops >&2; exit 3", 3, "", "oops"},
      {"kill -9 $$", 128 + 9, "", ""},
      {"printf 'a\\377b'", 0, "a\xEF\xBF\xBD" "b", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    CaptureResult r;
    std::string error;
    ASSERT_TRUE(run_capture(sh(c.line), {}, r, error)) << error;
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.stdout_text, c.out);
    EXPECT_EQ(r.stderr_text, c.err);
    EXPECT_FALSE(r.timed_out);
  }
}

TEST(RunCaptureTest, MissingProgramIsAnOsError) {
  CaptureResult r;
  std::string error;
  EXPECT_FALSE(run_capture(ProcessSpec{{"/nonexistent/prog"}}, {}, r, error));
  EXPECT_EQ(error, "No such file or directory (os error 2)");
}

TEST(RunCaptureTest, BothPipesFullAtOnceDoNotDeadlock) {
  CaptureResult r;
  std::string error;
  ASSERT_TRUE(run_capture(sh("head -c 50000000 /dev/zero | tr '\\0' a & head -c 50000000 /dev/zero | tr '\\0' b >&2; wait"),
                          {}, r, error));
  EXPECT_EQ(r.stdout_text.size(), 50000000u);
  EXPECT_EQ(r.stderr_text.size(), 50000000u);
}

TEST(RunCaptureTest, StreamCapIsReported) {
  CaptureOptions o;
  o.max_bytes_per_stream = 1000;
  CaptureResult r;
  std::string error;
  ASSERT_TRUE(run_capture(sh("head -c 5000 /dev/zero"), o, r, error));
  EXPECT_EQ(r.stdout_text.size(), 1000u);
  EXPECT_TRUE(r.stdout_truncated);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(RunCaptureTest, SinksTakeTheKeptBytesAsTheyAreRead) {
  CaptureOptions o;
  o.max_bytes_per_stream = 1000;
  std::string out, err;
  o.stdout_sink = [&](std::string_view bytes) { out += bytes; };
  o.stderr_sink = [&](std::string_view bytes) { err += bytes; };
  CaptureResult r;
  std::string error;
  // Raw bytes, the bad one too: decoding is the sink's part.
  ASSERT_TRUE(run_capture(sh("printf 'ab\\377'; printf def >&2; head -c 5000 /dev/zero | tr '\\0' x"), o, r, error));
  EXPECT_EQ(out, "ab\xFF" + std::string(997, 'x'));
  EXPECT_EQ(err, "def");
  EXPECT_TRUE(r.stdout_truncated);
  EXPECT_FALSE(r.stderr_truncated);
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(RunCaptureTest, CharactersSplitAcrossReadsAndTheCap) {
  // The output is checked piece by piece as it is read: a character split
  // between two writes (and so two reads) must stay whole, a bad byte must
  // be replaced wherever it falls, and a character cut by the cap is one
  // replacement.
  const std::string R = "\xEF\xBF\xBD";
  const std::string a999(999, 'a');
  struct {
    const char* line;
    size_t cap;
    std::string out;
  } cases[] = {
      {"printf 'x\\342\\202'; sleep 0.1; printf '\\254y'", 1000, "x\xE2\x82\xAC" "y"},
      {"printf 'x\\360\\237'; sleep 0.1; printf '\\230\\200y'", 1000, "x\xF0\x9F\x98\x80" "y"},
      {"printf 'x\\342\\202'; sleep 0.1; printf 'y'", 1000, "x" + R + R + "y"},
      {"printf 'x'; sleep 0.1; printf '\\377y'", 1000, "x" + R + "y"},
      {"printf 'x\\342'", 1000, "x" + R},
      {"head -c 999 /dev/zero | tr '\\0' a; printf '\\342\\202\\254'", 1000, a999 + R},
      {"head -c 998 /dev/zero | tr '\\0' a; printf '\\303\\274'", 1000, std::string(998, 'a') + "\xC3\xBC"},
      {"head -c 999 /dev/zero | tr '\\0' a; printf '\\377'", 1000, a999 + R},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    CaptureOptions o;
    o.max_bytes_per_stream = c.cap;
    CaptureResult r;
    std::string error;
    ASSERT_TRUE(run_capture(sh(c.line), o, r, error)) << error;
    EXPECT_EQ(r.stdout_text, c.out);
  }
}

// A stream that gives more than a megabyte is read on a thread of its own.
// Whatever thread reads it, each stream arrives whole and in order: characters
// split between reads, bad bytes, the cap, a pipe closed early, a grandchild
// that holds stderr, a time-out while that reader waits.
TEST(RunCaptureTest, BusyStderrOnItsOwnReader) {
  auto repeat = [](const std::string& unit, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    s.resize(bytes);
    return s;
  };
  const std::string R = "\xEF\xBF\xBD";
  const std::string out_unit = "a\xC3\xBC\xE2\x82\xAC\n";         // aü€, 7 bytes
  const std::string err_unit = "\xC3\xB6\xF0\x9F\x98\x80\n";      // ö😀, 7 bytes
  const std::string out3m = repeat(out_unit, 3000000);            // ends after "aü"
  const std::string err2m = repeat(err_unit, 2000005);            // whole lines
  const std::string e2m(2000000, 'e'), o2m(2000000, 'o');
  struct {
    const char* label;
    std::string line;
    size_t cap;
    std::optional<int> timeout_ms;
    std::string out, err;
    bool out_cut, err_cut;
    std::optional<int32_t> code;  // unset: timed out
  } cases[] = {
      {"characters on both pipes at once",
       "o=$(printf 'a\\303\\274\\342\\202\\254'); e=$(printf '\\303\\266\\360\\237\\230\\200'); "
       "yes \"$o\" | head -c 3000000 & yes \"$e\" | head -c 2000005 >&2; wait",
       64u << 20, {}, out3m, err2m, false, false, 0},
      {"bad bytes and a cut character after the hand-over",
       "{ head -c 1500000 /dev/zero | tr '\\0' x; printf '\\377'; printf yyy; printf '\\342\\202'; } >&2; printf fertig",
       64u << 20, {}, "fertig", std::string(1500000, 'x') + R + "yyy" + R, false, false, 0},
      {"cap falls inside a character on the busy stderr",
       "o=$(printf 'a\\303\\274\\342\\202\\254'); e=$(printf '\\303\\266\\360\\237\\230\\200'); "
       "yes \"$o\" | head -c 3000000 & yes \"$e\" | head -c 3000000 >&2; wait",
       1200000, {}, repeat(out_unit, 1199999) + R, repeat(err_unit, 1199998) + R, true, true, 0},
      {"stdout closed at the start",
       "exec >&-; head -c 2000000 /dev/zero | tr '\\0' e >&2; exit 5", 64u << 20, {}, "", e2m, false, false, 5},
      {"stderr closed while stdout goes on",
       "head -c 2000000 /dev/zero | tr '\\0' e >&2; exec 2>&-; head -c 2000000 /dev/zero | tr '\\0' o", 64u << 20, {},
       o2m, e2m, false, false, 0},
      {"a grandchild writes stderr after the child ended",
       "(exec >&-; head -c 2000000 /dev/zero | tr '\\0' e >&2; sleep 0.3; printf spaet >&2) & exit 3", 64u << 20, {},
       "", e2m + "spaet", false, false, 3},
      {"time-out while a grandchild holds the busy stderr",
       "(exec >&-; head -c 2000000 /dev/zero | tr '\\0' e >&2; exec sleep 5) & exit 0", 64u << 20, 500, "", e2m, false,
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    for (bool sinks : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (sinks ? " (sinks)" : ""));
      CaptureOptions o;
      o.max_bytes_per_stream = c.cap;
      if (c.timeout_ms) o.timeout = std::chrono::milliseconds(*c.timeout_ms);
      std::string out_raw, err_raw;
      if (sinks) {
        o.stdout_sink = [&](std::string_view bytes) { out_raw += bytes; };
        o.stderr_sink = [&](std::string_view bytes) { err_raw += bytes; };
      }
      CaptureResult r;
      std::string error;
      auto t0 = std::chrono::steady_clock::now();
      ASSERT_TRUE(run_capture(sh(c.line), o, r, error)) << error;
      EXPECT_EQ(r.timed_out, !c.code.has_value());
      EXPECT_EQ(r.exit_code, c.code);
      if (!c.code) {
        // The wait ended at the time-out, not when the grandchild let go of stderr.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
        continue;  // what was read before is not part of a timed-out result
      }
      EXPECT_TRUE(same_text(sinks ? utf8_lossy(out_raw) : r.stdout_text, c.out));
      EXPECT_TRUE(same_text(sinks ? utf8_lossy(err_raw) : r.stderr_text, c.err));
      EXPECT_EQ(r.stdout_truncated, c.out_cut);
      EXPECT_EQ(r.stderr_truncated, c.err_cut);
    }
  }
}

TEST(RunCaptureTest, TimeOutEndsTheWaitAndTheChildIsReapedLater) {
  CaptureOptions o;
  o.timeout = std::chrono::milliseconds(200);
  CaptureResult r;
  std::string error;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_capture(sh("echo $$ > /tmp/morvik-timeout-pid; exec sleep 1"), o, r, error));
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.exit_code.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The child has ended and been reaped: no zombie of ours is left.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// A temporary folder, removed with everything in it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/morvik-process-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What descriptor `fd` of process `pid` is ("pipe:[4711]"), or "" when gone.
std::string descriptor_of(pid_t pid, int fd) {
  char buf[256];
  std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// True while one of this process's descriptors is `what`.
bool we_hold(const std::string& what) {
  DIR* dir = ::opendir("/proc/self/fd");
  bool held = false;
  while (dirent* e = dir ? ::readdir(dir) : nullptr) {
    if (e->d_name[0] != '.' && descriptor_of(::getpid(), std::atoi(e->d_name)) == what) held = true;
  }
  if (dir) ::closedir(dir);
  return held;
}

// True while the process exists, a zombie included.
bool process_exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid) + "/stat"); }

TEST(RunCaptureTest, AChildThatWritesOnAfterTheTimeOutRunsToItsOwnEnd) {
  // 100 lines of 16 KiB on each stream over about 2 s: more than a pipe holds,
  // all of it written after the wait has ended; the marker comes last.
  TempDir dir;
  auto pidfile = dir.path / "pid", marker = dir.path / "marker";
  std::string line = "echo $$ > '" + pidfile.string() + "'; sleep 0.3; l=$(head -c 16384 /dev/zero | tr '\\0' x); " +
                     "i=0; while [ $i -lt 100 ]; do echo \"$l\"; echo \"$l\" >&2; sleep 0.02; i=$((i+1)); done; " +
                     "echo fertig > '" + marker.string() + "'";
  CaptureOptions o;
  o.timeout = std::chrono::milliseconds(300);
  CaptureResult r;
  std::string error;
  ASSERT_TRUE(run_capture(sh(line), o, r, error)) << error;
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.exit_code.has_value());
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the call waited for the child";

  ASSERT_TRUE(wait_until([&] { return !read_all(pidfile).empty(); }, std::chrono::seconds(30)));
  pid_t pid = std::stoi(read_all(pidfile));
  std::string out = descriptor_of(pid, 1), err = descriptor_of(pid, 2);
  ASSERT_EQ(out.rfind("pipe:", 0), 0u) << out;
  ASSERT_EQ(err.rfind("pipe:", 0), 0u) << err;
  // Our ends of both pipes are still open: the output is read on.
  EXPECT_TRUE(we_hold(out));
  EXPECT_TRUE(we_hold(err));

  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(marker); }, std::chrono::seconds(60)))
      << "the child died before its end";
  EXPECT_TRUE(wait_until([&] { return read_all(marker) == "fertig\n"; }, std::chrono::seconds(10)));
  // Once the child has ended it is reaped and the pipes are let go.
  EXPECT_TRUE(wait_until([&] { return !process_exists(pid) && !we_hold(out) && !we_hold(err); },
                         std::chrono::seconds(30)));
}

TEST(RunCaptureTest, ARunningDrainerDoesNotHoldUpTheProgramsExit) {
  TempDir dir;
  auto pidfile = dir.path / "pid";
  std::fflush(nullptr);
  pid_t forked = ::fork();
  ASSERT_GE(forked, 0);
  if (forked == 0) {
    // The program: leaves a child running past its time-out and ends once
    // the child has started, while the child still holds its pipes.
    CaptureOptions o;
    o.timeout = std::chrono::milliseconds(100);
    CaptureResult r;
    std::string error;
    bool ok = run_capture(sh("echo $$ > '" + pidfile.string() + "'; echo los; exec sleep 120"), o, r, error);
    ok = ok && r.timed_out && wait_until([&] { return !read_all(pidfile).empty(); }, std::chrono::seconds(30));
    std::exit(ok ? 0 : 3);
  }
  int status = 0;
  bool ended = wait_until([&] { return ::waitpid(forked, &status, WNOHANG) == forked; }, std::chrono::seconds(60));
  if (!ended) ::kill(forked, SIGKILL), ::waitpid(forked, &status, 0);
  EXPECT_TRUE(ended) << "the program did not end while its child ran on";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::string text = read_all(pidfile);
  if (!text.empty()) {
    pid_t child = std::stoi(text);
    EXPECT_EQ(::kill(child, 0), 0) << "the child should outlive the program";
    ::kill(-child, SIGKILL);
  }
}

TEST(RunCaptureTest, StdinIsWrittenWhileOutputIsRead) {
  std::string big(3 << 20, 'x');
  CaptureOptions o;
  o.stdin_data = big;
  CaptureResult r;
  std::string error;
  ASSERT_TRUE(run_capture(ProcessSpec{{"cat"}}, o, r, error)) << error;
  EXPECT_EQ(r.stdout_text.size(), big.size());
}

TEST(RunCaptureTest, ChildThatEndsWithoutReadingStdinIsAFailedWrite) {
  // More than a pipe holds, so the write cannot have gone through.
  for (int i = 0; i < 20; ++i) {
    CaptureOptions o;
    o.stdin_data = std::string(1 << 20, 'x');
    CaptureResult r;
    std::string error;
    ASSERT_TRUE(run_capture(sh("exit 0"), o, r, error)) << error;
    EXPECT_TRUE(r.stdin_failed);
    EXPECT_EQ(r.stdin_error, "Broken pipe (os error 32)");
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(ChildTest, KillReachesTheWholeGroup) {
  std::atomic<bool> exited{false};
  std::string out;
  std::mutex m;
  std::string error;
  auto child = Child::spawn(sh("sleep 30 & echo $!; wait"),
                            {[&](std::string_view b) {
                               std::lock_guard l(m);
                               out.append(b);
                             },
                             nullptr, [&](std::optional<int32_t>) { exited = true; }},
                            error);
  ASSERT_TRUE(child) << error;
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard l(m);
      if (out.find('\n') != std::string::npos) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_t grandchild = std::stoi(out);
  child->kill_group(std::chrono::milliseconds(500));
  auto code = child->wait();
  EXPECT_TRUE(exited);
  EXPECT_EQ(code, 128 + SIGTERM);
  // Gone with its group (or a zombie waiting for init to collect it).
  bool alive = true;
  for (int i = 0; i < 50 && alive; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, comm, state;
    alive = static_cast<bool>(stat >> pid >> comm >> state) && state != "Z";
    if (alive) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(alive);
}


// Both pipes are read to their ends, however the child fills them, and the
// exit code follows the last byte.
TEST(ChildTest, BothStreamsArriveWholeWithTheExitCode) {
  struct {
    const char* line;
    size_t out, err;
    int code;
  } cases[] = {
      {"exit 4", 0, 0, 4},
      {"head -c 3000000 /dev/zero", 3000000, 0, 0},
      {"head -c 3000000 /dev/zero >&2; exit 2", 0, 3000000, 2},
      // stderr fills its pipe first while stdout waits behind it, and the other way round
      {"head -c 1000000 /dev/zero >&2; head -c 2000000 /dev/zero; head -c 500000 /dev/zero >&2", 2000000, 1500000, 0},
      {"(head -c 2000000 /dev/zero &); head -c 2000000 /dev/zero >&2; wait", 2000000, 2000000, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::atomic<size_t> out{0}, err{0};
    std::optional<int32_t> process_code, end_code;
    size_t out_at_end = 0;
    std::string error;
    Child::Callbacks cb;
    cb.on_stdout = [&](std::string_view b) { out += b.size(); };
    cb.on_stderr = [&](std::string_view b) { err += b.size(); };
    cb.on_process_exit = [&](std::optional<int32_t> code) { process_code = code; };
    cb.on_exit = [&](std::optional<int32_t> code) {
      end_code = code;
      out_at_end = out + err;
    };
    auto child = Child::spawn(sh(c.line), std::move(cb), error);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(child->wait(), c.code);
    EXPECT_EQ(process_code, c.code);
    EXPECT_EQ(end_code, c.code);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(out_at_end, c.out + c.err);
    EXPECT_FALSE(child->running());
  }
}

TEST(ChildTest, OwnEndIsReportedWhileAGrandchildHoldsThePipes) {
  std::promise<std::optional<int32_t>> own_end;
  std::atomic<bool> output_ended{false};
  std::string error;
  ProcessSpec spec = sh("sleep 30 & cut -d' ' -f6 /proc/$$/stat; exit 7");
  spec.new_session = true;
  Child::Callbacks cb;
  std::string out;
  std::mutex m;
  cb.on_stdout = [&](std::string_view b) {
    std::lock_guard l(m);
    out.append(b);
  };
  cb.on_exit = [&](std::optional<int32_t>) { output_ended = true; };
  cb.on_process_exit = [&](std::optional<int32_t> code) { own_end.set_value(code); };
  auto child = Child::spawn(spec, std::move(cb), error);
  ASSERT_TRUE(child) << error;
  auto f = own_end.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
  EXPECT_FALSE(output_ended);  // sleep still holds stdout and stderr
  // The process's end is reported by the reaper, its output by the reader:
  // the line may still be on its way through the pipe.
  auto read_out = [&] {
    std::lock_guard l(m);
    return out;
  };
  for (int i = 0; i < 250 && read_out().find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_out(), std::to_string(child->pid()) + "\n");  // leads a session of its own
  child->kill_group(std::chrono::milliseconds(200));  // the group outlives its leader
  child->wait();
  EXPECT_TRUE(output_ended);
}

TEST(ChildTest, KillEndsAChildThatIgnoresTermWhileAWriteIsBlocked) {
  // The child never reads its stdin, so a large write blocks on the full pipe.
  std::atomic<bool> ready{false};
  std::string error;
  ProcessSpec spec = sh("trap '' TERM; echo ready; sleep 30");
  spec.pipe_stdin = true;
  auto child = Child::spawn(spec, {[&](std::string_view) { ready = true; }, nullptr, nullptr}, error);
  ASSERT_TRUE(child) << error;
  for (int i = 0; i < 250 && !ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string write_error;
  std::thread writer([&] { write_error = child->write_stdin(std::string(1 << 20, 'x')); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  child->kill_group(std::chrono::milliseconds(200));
  EXPECT_EQ(child->wait(), 128 + SIGKILL);
  writer.join();
  EXPECT_EQ(write_error, "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace morvik::platform
