#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/atomic_file.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace morvik::platform {

namespace {

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct Pipe {
  int r = -1, w = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<std::string> build_env(const ProcessSpec& spec) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    std::string_view key = kv.substr(0, eq);
    bool drop = false;
    for (const auto& u : spec.env_unset) drop = drop || key == u;
    for (const auto& [k, v] : spec.env_set) drop = drop || key == k;
    if (!drop) env.emplace_back(kv);
  }
  for (const auto& [k, v] : spec.env_set) env.push_back(k + "=" + v);
  return env;
}

int32_t decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Starts the child with its stdin (null or pipe), stdout and stderr pipes, in
// a process group of its own; or, with spec.terminal, on a new pseudo-terminal
// (then out.r is the master side, in.w a second handle of it, err.r unused).
// Returns the pid or -1 with `error` set.
pid_t start(const ProcessSpec& spec, Pipe& in, Pipe& out, Pipe& err, std::string& error) {
  ignore_sigpipe_once();
  if (spec.argv.empty()) {
    error = os_error_text(EINVAL);
    return -1;
  }
  std::optional<PseudoTerminalPair> pty;
  if (spec.terminal) {
    pty = open_pseudo_terminal(*spec.terminal, error);
    if (!pty) return -1;
    out.r = pty->master;
    in.w = ::fcntl(pty->master, F_DUPFD_CLOEXEC, 3);
    if (in.w < 0) {
      error = os_error_text(errno);
      close_fd(out.r);
      close_fd(pty->terminal);
      return -1;
    }
  } else if (!out.open() || !err.open() || (spec.pipe_stdin && !in.open())) {
    error = os_error_text(errno);
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (pty) {
    // Opened by the child itself after it has made its session (the spawn
    // does that first): the first terminal a session leader opens becomes
    // its controlling terminal.
    posix_spawn_file_actions_addopen(&fa, 0, pty->terminal_path.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_adddup2(&fa, 0, 2);
  } else {
    if (spec.pipe_stdin)
      posix_spawn_file_actions_adddup2(&fa, in.r, 0);
    else
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out.w, 1);
    posix_spawn_file_actions_adddup2(&fa, err.w, 2);
  }
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());
  // Only stdin, stdout and stderr reach the child: a long-lived program must
  // not keep other descriptors of ours (sockets, pipes of other children) open.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.new_session || pty) {
    flags |= POSIX_SPAWN_SETSID;  // a new session is also a new group led by the child
  } else {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> env = build_env(spec);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc;
  if (args[0].find('/') != std::string::npos) {
    rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  } else {
    auto found = find_on_path(args[0]);
    rc = found ? posix_spawn(&pid, found->c_str(), &fa, &attr, argv.data(), envp.data()) : ENOENT;
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The spawn returns once the child runs its program, its terminal open.
  if (pty) close_fd(pty->terminal);
  close_fd(out.w);
  close_fd(err.w);
  close_fd(in.r);
  if (rc != 0) {
    close_fd(out.r);
    close_fd(err.r);
    close_fd(in.w);
    error = os_error_text(rc);
    return -1;
  }
  return pid;
}

// A larger pipe buffer means fewer reads and fewer switches between the
// child and us on long outputs; the kernel may refuse, which is harmless.
void widen_pipe(int fd) {
  constexpr int kPipeBytes = 1 << 20;
  if (fd >= 0) ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}

// The piece of output one read takes at most.
constexpr size_t kReadPiece = 256u << 10;

// Appends a piece of kept output to `dst`. Reading into a reused piece (so it
// stays in the cache) and appending writes the output to memory once, where
// reading into room made at the end of `dst` would write it twice (a string's
// room is zeroed when it is made). Small outputs grow the string step by
// step; once one outgrows kEagerBytes, the whole cap (up to kReserveAtOnce) is
// reserved at once: address space only, so the pages are touched once, when
// the output fills them, and the output is never copied again as it grows.
// kNoteRoom more bytes are kept free for a short note the caller may append
// (the cut marker) without a copy.
void append_kept(std::string& dst, std::string_view got, size_t max_bytes) {
  constexpr size_t kEagerBytes = 1u << 20;
  constexpr size_t kReserveAtOnce = 256u << 20;
  constexpr size_t kNoteRoom = 64;
  size_t old = dst.size();
  if (dst.capacity() - old < got.size()) {
    size_t grown = std::max(old * 2, old + got.size());
    if (old + got.size() > kEagerBytes) grown = std::max(grown, std::min(max_bytes, kReserveAtOnce));
    dst.reserve(std::min(grown, max_bytes) + kNoteRoom);
  }
  dst.append(got);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty()) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / name;
      struct stat st{};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

namespace {

// One output stream of run_capture. It keeps at most max_bytes bytes, in its
// text or through its sink; the rest is read and dropped. A kept text is
// checked for valid UTF-8 while the child still writes; only a text found
// invalid is decoded again at the end.
struct CapturedStream {
  const std::function<void(std::string_view)>& sink;
  size_t max_bytes;
  std::string text;
  size_t kept = 0;
  size_t seen = 0;  // bytes read, the dropped ones included
  bool truncated = false;
  Utf8GrowingCheck check;

  // Reads one piece from `fd`; closes it at the stream's end or on an error.
  void read_from(int& fd, char* piece) {
    size_t room = max_bytes > kept ? max_bytes - kept : 0;
    ssize_t n = ::read(fd, piece, room == 0 ? kReadPiece : std::min(room, kReadPiece));
    if (n > 0) seen += static_cast<size_t>(n);
    if (n > 0 && room == 0) {
      truncated = true;
    } else if (n > 0) {
      std::string_view got(piece, static_cast<size_t>(n));
      kept += got.size();
      if (sink) {
        sink(got);
      } else {
        append_kept(text, got, max_bytes);
        check.advance(text);
      }
    }
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) close_fd(fd);
  }
};

// A stream that gives more than this is read on a thread of its own: reading
// and decoding both of two busy streams on one thread makes that thread the
// limit, where the child writes them at once.
constexpr size_t kOwnReaderBytes = 1u << 20;

// Reads one stream to its end on a thread of its own. The thread owns the
// descriptor from the start; `done` becomes readable when it has ended, and
// stop() ends it early (a time-out). Its stream is touched by no other thread
// until join() has returned; join() passes on what the sink threw.
class StreamReader {
 public:
  static std::unique_ptr<StreamReader> start(int& fd, CapturedStream& stream) {
    std::unique_ptr<StreamReader> reader(new StreamReader());
    reader->piece_ = std::make_unique_for_overwrite<char[]>(kReadPiece);
    reader->stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    reader->done_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (reader->stop_ < 0 || reader->done_ < 0) return nullptr;
    try {
      reader->thread_ = std::thread(&StreamReader::run, reader.get(), fd, std::ref(stream));
    } catch (const std::system_error&) {
      return nullptr;
    }
    fd = -1;
    return reader;
  }

  ~StreamReader() {
    if (thread_.joinable()) {
      stop();
      thread_.join();
    }
    close_fd(left_open_);
    close_fd(stop_);
    close_fd(done_);
  }

  int done_fd() const { return done_; }
  void stop() { ::eventfd_write(stop_, 1); }
  void join() {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }
  // After join(): the stream's descriptor when the reader was stopped before
  // the stream's end (still open, now the caller's), else -1.
  int take_fd() { return std::exchange(left_open_, -1); }

 private:
  StreamReader() = default;

  void run(int fd, CapturedStream& stream) {
    try {
      while (fd >= 0) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
        int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno != EINTR) break;
        if (rc <= 0) continue;
        if (fds[1].revents & POLLIN) {
          left_open_ = std::exchange(fd, -1);
          break;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) stream.read_from(fd, piece_.get());
      }
    } catch (...) {
      failure_ = std::current_exception();
    }
    close_fd(fd);
    ::eventfd_write(done_, 1);
  }

  std::unique_ptr<char[]> piece_;
  std::thread thread_;
  int stop_ = -1, done_ = -1;
  int left_open_ = -1;
  std::exception_ptr failure_;
};

using Sink = std::function<void(std::string_view)>;
using ExitNote = std::function<void(std::optional<int32_t>)>;

// Reads both output pipes as they become readable until each reaches its end
// (a sink that is unset drops what is read) and reaps the child when its
// process descriptor says it has ended; pid < 0 means it was reaped before.
// on_process_exit runs once, when the child has been reaped here; the pipes
// may still be open then (a grandchild can hold them). Closes the descriptors
// it is given and answers the exit code (unset when pid < 0). The buffer is
// fixed: whatever the child writes, the memory stays the same.
std::optional<int32_t> pump_to_end(pid_t pid, int pidfd, int out_fd, int err_fd, const Sink& on_stdout,
                                   const Sink& on_stderr, const ExitNote& on_process_exit) {
  int fds_open[2] = {out_fd, err_fd};
  const Sink* sinks[2] = {&on_stdout, &on_stderr};
  bool reaped = pid < 0;
  int status = 0;
  std::optional<int32_t> code;
  auto note_exit = [&] {
    reaped = true;
    code = decode_status(status);
    if (on_process_exit) on_process_exit(code);
  };
  char buf[65536];
  while (fds_open[0] >= 0 || fds_open[1] >= 0 || !reaped) {
    pollfd fds[3];
    int idx[3] = {-1, -1, -1};  // stdout, stderr, process
    int nfds = 0;
    for (int k = 0; k < 2; ++k)
      if (fds_open[k] >= 0) idx[k] = nfds, fds[nfds++] = {fds_open[k], POLLIN, 0};
    if (!reaped && pidfd >= 0) idx[2] = nfds, fds[nfds++] = {pidfd, POLLIN, 0};
    // Without a process descriptor (old kernels) the end is looked for every 20 ms.
    int rc = ::poll(fds, static_cast<nfds_t>(nfds), !reaped && pidfd < 0 ? 20 : -1);
    if (rc < 0 && errno != EINTR) break;
    for (int k = 0; k < 2 && rc > 0; ++k) {
      if (idx[k] < 0 || !(fds[idx[k]].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      ssize_t n = ::read(fds_open[k], buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A terminal's master answers EIO once every program has let go of
      // the terminal (what was written before is read first): its end.
      if (n <= 0) {
        close_fd(fds_open[k]);
        continue;
      }
      if (*sinks[k]) (*sinks[k])(std::string_view(buf, static_cast<size_t>(n)));
    }
    if (!reaped && (pidfd < 0 || (idx[2] >= 0 && (fds[idx[2]].revents & POLLIN)))) {
      pid_t w = ::waitpid(pid, &status, pidfd < 0 ? WNOHANG : 0);
      if (w == pid || (w < 0 && errno != EINTR)) note_exit();
    }
  }
  close_fd(fds_open[0]);
  close_fd(fds_open[1]);
  if (pidfd >= 0) ::close(pidfd);
  if (!reaped) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    note_exit();
  }
  return code;
}

// A child whose wait ended at its time-out runs on by itself. Its output pipes
// stay open and are read and dropped on a thread of its own until they reach
// their end, so a later write neither blocks on a full pipe nor dies of
// SIGPIPE; the child is reaped when it ends (pid < 0: it was reaped already).
// The thread is detached: it never holds up the program's exit.
void drain_in_background(pid_t pid, int pidfd, int out_fd, int err_fd) {
  try {
    std::thread([pid, pidfd, out_fd, err_fd] {
      pump_to_end(pid, pidfd, out_fd, err_fd, Sink(), Sink(), ExitNote());
    }).detach();
    return;
  } catch (const std::system_error&) {
    // No thread to be had: the child is at least reaped.
  }
  close_fd(out_fd);
  close_fd(err_fd);
  if (pidfd >= 0) ::close(pidfd);
  if (pid > 0) reap_in_background(pid);
}

}  // namespace

bool run_capture(const ProcessSpec& spec_in, const CaptureOptions& options, CaptureResult& result, std::string& error) {
  if (spec_in.terminal) {  // a terminal is for interactive children (Child::spawn)
    error = os_error_text(EINVAL);
    return false;
  }
  ProcessSpec spec = spec_in;
  if (options.stdin_data) spec.pipe_stdin = true;
  Pipe in, out, err;
  pid_t pid = start(spec, in, out, err, error);
  if (pid < 0) return false;

  using Clock = std::chrono::steady_clock;
  const bool has_deadline = options.timeout.has_value();
  const auto deadline_at = Clock::now() + options.timeout.value_or(std::chrono::milliseconds(0));
  int pidfd = open_pidfd(pid);
  widen_pipe(out.r);
  widen_pipe(err.r);
  CapturedStream out_stream{options.stdout_sink, options.max_bytes_per_stream};
  CapturedStream err_stream{options.stderr_sink, options.max_bytes_per_stream};
  // stdout, stdin and the child's end are served here; stderr too until it
  // turns out busy, then by its own reader.
  std::unique_ptr<StreamReader> err_reader;
  auto piece = std::make_unique_for_overwrite<char[]>(kReadPiece);
  const std::string& to_write = options.stdin_data ? *options.stdin_data : std::string();
  size_t written = 0;
  if (in.w >= 0) {
    ::fcntl(in.w, F_SETFL, ::fcntl(in.w, F_GETFL) | O_NONBLOCK);
    if (to_write.empty()) close_fd(in.w);
  }
  bool exited = false;
  int status = 0;
  // stdin counts too: a child that ends without reading all of it must be
  // reported as a failed write, not depending on which pipe was polled first.
  auto busy = [&] { return out.r >= 0 || err.r >= 0 || err_reader || in.w >= 0 || !exited; };
  while (busy()) {
    pollfd fds[5];
    int nfds = 0;
    int idx_out = -1, idx_err = -1, idx_reader = -1, idx_in = -1, idx_pid = -1;
    if (out.r >= 0) idx_out = nfds, fds[nfds++] = {out.r, POLLIN, 0};
    if (err.r >= 0) idx_err = nfds, fds[nfds++] = {err.r, POLLIN, 0};
    if (err_reader) idx_reader = nfds, fds[nfds++] = {err_reader->done_fd(), POLLIN, 0};
    if (in.w >= 0) idx_in = nfds, fds[nfds++] = {in.w, POLLOUT, 0};
    if (!exited && pidfd >= 0) idx_pid = nfds, fds[nfds++] = {pidfd, POLLIN, 0};
    int wait_ms = -1;
    if (has_deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_at - Clock::now()).count();
      wait_ms = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
    }
    if (!exited && pidfd < 0) wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);
    int rc = ::poll(fds, static_cast<nfds_t>(nfds), wait_ms);
    if (rc < 0 && errno != EINTR) break;
    auto readable = [&](int idx) { return idx >= 0 && (fds[idx].revents & (POLLIN | POLLHUP | POLLERR)); };
    if (rc > 0) {
      if (readable(idx_out)) out_stream.read_from(out.r, piece.get());
      if (readable(idx_err)) {
        err_stream.read_from(err.r, piece.get());
        if (err.r >= 0 && err_stream.seen > kOwnReaderBytes) err_reader = StreamReader::start(err.r, err_stream);
      }
      if (readable(idx_reader)) {
        err_reader->join();
        err_reader.reset();
      }
      if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t n = ::write(in.w, to_write.data() + written, to_write.size() - written);
        if (n > 0) {
          written += static_cast<size_t>(n);
          if (written == to_write.size()) close_fd(in.w);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          result.stdin_failed = true;
          result.stdin_error = os_error_text(errno);
          close_fd(in.w);
          if (!exited) ::kill(-pid, SIGKILL);
        }
      }
    }
    if (!exited && (pidfd < 0 || (idx_pid >= 0 && (fds[idx_pid].revents & POLLIN)))) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) exited = true;
    }
    if (has_deadline && Clock::now() >= deadline_at && busy()) {
      result.timed_out = true;
      break;
    }
  }
  if (err_reader) {  // still at work after a time-out
    err_reader->stop();
    err_reader->join();
    err.r = err_reader->take_fd();
    err_reader.reset();
  }
  close_fd(in.w);
  if (result.timed_out) {
    // The child keeps running: what it still writes is read and dropped.
    if (exited) close_fd(pidfd);
    drain_in_background(exited ? -1 : pid, pidfd, std::exchange(out.r, -1), std::exchange(err.r, -1));
    pidfd = -1;
    result.exit_code.reset();
  } else {
    close_fd(out.r);
    close_fd(err.r);
    close_fd(pidfd);
    if (!exited) {
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    result.exit_code = decode_status(status);
  }
  result.stdout_truncated = out_stream.truncated;
  result.stderr_truncated = err_stream.truncated;
  for (CapturedStream* stream : {&out_stream, &err_stream})
    if (!stream->check.valid(stream->text)) make_utf8_lossy(stream->text);
  result.stdout_text = std::move(out_stream.text);
  result.stderr_text = std::move(err_stream.text);
  return true;
}

struct Child::Shared {
  std::mutex mutex;  // done, code
  std::condition_variable cv;
  // Guards stdin_fd only: a write blocked on a full pipe must not hold up the
  // end of the child (the SIGKILL after the grace waits on `mutex`).
  std::mutex stdin_mutex;
  int stdin_fd = -1;
  std::atomic<bool> exited{false};
  bool done = false;
  std::optional<int32_t> code;
};

Child::~Child() {
  if (shared_) {
    std::lock_guard lock(shared_->stdin_mutex);
    close_fd(shared_->stdin_fd);
  }
  close_fd(terminal_fd_);
}

std::shared_ptr<Child> Child::spawn(const ProcessSpec& spec, Callbacks callbacks, std::string& error) {
  Pipe in, out, err;
  pid_t pid = start(spec, in, out, err, error);
  if (pid < 0) return nullptr;
  std::shared_ptr<Child> child(new Child());
  child->pid_ = pid;
  child->shared_ = std::make_shared<Shared>();
  child->shared_->stdin_fd = in.w;
  if (spec.terminal) {
    child->on_terminal_ = true;
    child->terminal_fd_ = ::fcntl(out.r, F_DUPFD_CLOEXEC, 3);
  }
  auto shared = child->shared_;
  // One thread per child: it reads both pipes as they become readable and
  // reaps the child when its process descriptor says it has ended.
  std::thread([pid, shared, out_fd = out.r, err_fd = err.r, cb = std::move(callbacks)]() mutable {
    std::optional<int32_t> code =
        pump_to_end(pid, open_pidfd(pid), out_fd, err_fd, cb.on_stdout, cb.on_stderr, cb.on_process_exit);
    shared->exited = true;
    if (cb.on_exit) cb.on_exit(code);
    std::lock_guard lock(shared->mutex);
    shared->code = code;
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  return child;
}

std::string Child::write_stdin(std::string_view data) {
  std::lock_guard lock(shared_->stdin_mutex);
  if (shared_->stdin_fd < 0) return os_error_text(EBADF);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(shared_->stdin_fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

void Child::close_stdin() {
  std::lock_guard lock(shared_->stdin_mutex);
  close_fd(shared_->stdin_fd);
}

bool Child::stdin_open() const {
  std::lock_guard lock(shared_->stdin_mutex);
  return shared_->stdin_fd >= 0;
}

bool Child::running() const { return !shared_->exited.load(); }

void Child::kill_group(std::chrono::milliseconds grace) {
  if (!running()) return;
  const bool session = on_terminal_;
  if (session) {
    // As a closing terminal: the shell hangs up its jobs and ends.
    signal_session(pid_, SIGHUP);
    signal_session(pid_, SIGTERM);
  }
  ::kill(-pid_, SIGTERM);
  auto shared = shared_;
  pid_t pid = pid_;
  std::thread([shared, pid, grace, session] {
    std::unique_lock lock(shared->mutex);
    if (shared->cv.wait_for(lock, grace, [&] { return shared->done; })) return;
    ::kill(-pid, SIGKILL);
    if (session) signal_session(pid, SIGKILL);
  }).detach();
}

bool Child::resize_terminal(TerminalSize size) { return terminal_fd_ >= 0 && set_terminal_size(terminal_fd_, size); }

std::optional<int32_t> Child::wait() {
  std::unique_lock lock(shared_->mutex);
  shared_->cv.wait(lock, [&] { return shared_->done; });
  return shared_->code;
}

}  // namespace morvik::platform
