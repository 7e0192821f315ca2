// The one process runner of the back end. Every command that starts a
// program goes through here: command lines, custom tools, SSH, the assistant
// CLI, the shells, helper scripts.
//
// - argv is passed as is (no shell) unless the caller builds
//   {"/bin/sh", "-c", line} itself; argv[0] without "/" is searched on PATH.
// - stdin is /dev/null unless the caller asks for a pipe.
// - Each child runs in its own process group, so a kill reaches its children.
// - Both output pipes are read at the same time (no deadlock on full pipes).
// - Exit codes: the code for a normal exit, 128 + signal for a signal death.
// - Every child is reaped, also one whose wait was abandoned after a time-out.
//
// Threading: all functions may be called from any thread. Streaming
// callbacks run on the runner's reader threads; on_exit runs once, after both
// readers have ended and the child has been reaped. run_capture calls
// stdout_sink on the calling thread, and stderr_sink there too until stderr
// has given more than a megabyte, then on a reader thread of its own: the two
// sinks may run at the same time, one sink never runs twice at once, and
// every call has returned when run_capture returns.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pseudo_terminal.hpp"

namespace morvik::platform {

struct ProcessSpec {
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> cwd;                // unset: inherit
  std::vector<std::pair<std::string, std::string>> env_set;  // added or replaced
  std::vector<std::string> env_unset;                      // removed
  bool pipe_stdin = false;                                 // else /dev/null
  bool new_session = false;  // own session (no controlling terminal); still its own group
  // Child::spawn only: run on a new pseudo-terminal of this size (implies a
  // new session and a writable stdin; pipe_stdin and new_session are not read).
  std::optional<TerminalSize> terminal;
};

struct CaptureOptions {
  std::optional<std::chrono::milliseconds> timeout;  // unset: wait for ever
  std::optional<std::string> stdin_data;             // written (then closed) while output is read
  size_t max_bytes_per_stream = 64u << 20;           // beyond it the rest is read and dropped
  // When set, a stream's kept bytes go to its sink as they are read (raw, in
  // pieces, in order) and its text in the result stays empty. The two sinks
  // may be called at the same time from two threads (see above), so they
  // must not share state without a lock.
  std::function<void(std::string_view bytes)> stdout_sink, stderr_sink;
};

struct CaptureResult {
  std::string stdout_text;  // UTF-8, invalid bytes replaced
  std::string stderr_text;
  std::optional<int32_t> exit_code;  // unset when timed out
  bool timed_out = false;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  bool stdin_failed = false;  // writing stdin_data failed (the child was killed and reaped)
  std::string stdin_error;
};

// Starts the program and waits for it (or for the time-out). Returns false
// with `error` ("No such file or directory (os error 2)") when it cannot start.
// On time-out the wait ends and the child keeps running: its output pipes
// stay open and what it still writes is read and dropped in the background
// (so a later write can neither block nor kill it), and it is reaped when it
// ends. Neither sink is called any more once run_capture has returned.
bool run_capture(const ProcessSpec& spec, const CaptureOptions& options, CaptureResult& result, std::string& error);

// A running child whose output is streamed to callbacks.
class Child {
 public:
  struct Callbacks {
    std::function<void(std::string_view bytes)> on_stdout;  // raw bytes as read (on a terminal: all output)
    std::function<void(std::string_view bytes)> on_stderr;  // never called for a child on a terminal
    std::function<void(std::optional<int32_t> exit_code)> on_exit;
    // Runs once when the child itself has ended and been reaped, before
    // on_exit; its output may still be flowing (a grandchild can hold the pipes).
    std::function<void(std::optional<int32_t> exit_code)> on_process_exit;
  };

  static std::shared_ptr<Child> spawn(const ProcessSpec& spec, Callbacks callbacks, std::string& error);

  ~Child();
  pid_t pid() const { return pid_; }

  // Writes to the child's stdin (pipe_stdin, or its terminal's master side,
  // unchanged). Returns an error text or "".
  std::string write_stdin(std::string_view data);
  void close_stdin();
  bool stdin_open() const;

  // SIGTERM to the whole group, SIGKILL after `grace` if still alive. A child
  // on a terminal leads a session whose jobs run in groups of their own: the
  // whole session gets SIGHUP (the terminal hangs up) and SIGTERM, then SIGKILL.
  void kill_group(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  // Sets the size of the child's terminal; false without one.
  bool resize_terminal(TerminalSize size);
  bool running() const;
  // Blocks until on_exit has run; returns the exit code.
  std::optional<int32_t> wait();

 private:
  Child() = default;
  struct Shared;
  std::shared_ptr<Shared> shared_;
  pid_t pid_ = -1;
  bool on_terminal_ = false;
  int terminal_fd_ = -1;  // the terminal's master side, for its size
};

// Splits a byte stream into lines ("\n", a preceding "\r" dropped). The last
// line without a line end comes out of finish().
class LineSplitter {
 public:
  template <typename F>
  void feed(std::string_view bytes, F&& on_line) {
    buffer_.append(bytes);
    size_t start = 0, nl;
    while ((nl = buffer_.find('\n', start)) != std::string::npos) {
      size_t end = nl;
      if (end > start && buffer_[end - 1] == '\r') --end;
      on_line(std::string_view(buffer_).substr(start, end - start));
      start = nl + 1;
    }
    buffer_.erase(0, start);
  }
  template <typename F>
  void finish(F&& on_line) {
    if (!buffer_.empty()) {
      std::string_view v(buffer_);
      if (v.back() == '\r') v.remove_suffix(1);
      on_line(v);
    }
    buffer_.clear();
  }

 private:
  std::string buffer_;
};

// Searches PATH (absolute entries only) for an executable file.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// Waits for `pid` on a background thread (no zombie is left behind).
void reap_in_background(pid_t pid);

}  // namespace morvik::platform
