/*
 * Decides by an flock on a file in the private folder whether this process becomes the listener or
 * passes its start on. The lock alone settles the role; the socket just carries one line of
 * compact JSON with "args" and "cwd" one way and one acknowledgement line back. The order matters:
 * the folder is checked before a file in it is opened, and the old socket file is unlinked only
 * after the lock is held. Later starts arrive through a GLib source, so the callback runs from the
 * main loop.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/json.hpp"

namespace morvik::shell {

namespace {

// Handed to GLib as a raw pointer and never freed, so on_accept can use it for as long as the
// source exists.
struct Listener {
  int fd = -1;
  SecondStartCallback callback;
};

// Reads one byte at a time and leaves the newline out of the result. Gives false on end of stream,
// error or timeout, and when `limit` bytes came without a newline: with 64, at most 63 characters
// and the newline fit.
bool read_line(int fd, std::string& out, size_t limit) {
  char c;
  while (out.size() < limit) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    out += c;
  }
  return false;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the process. Errors are dropped here; hand_over notices them by the missing acknowledgement.
void write_all(int fd, const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Every path returns G_SOURCE_CONTINUE, because G_SOURCE_REMOVE after one bad client would end
// listening for all later starts.
gboolean on_accept(gint fd, GIOCondition, gpointer data) {
  auto* l = static_cast<Listener*>(data);
  int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return G_SOURCE_CONTINUE;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
    ::close(client);
    return G_SOURCE_CONTINUE;
  }
  // The reads below block the main loop, so each one waits two seconds at most for a silent
  // client.
  timeval tv{2, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string line;
  bool ok = read_line(client, line, 1 << 20);
  // The acknowledgement goes out before the line is parsed: it tells the sender that a full line
  // arrived, not that its content was usable.
  if (ok) write_all(client, "activated\n");
  ::close(client);
  if (!ok) return G_SOURCE_CONTINUE;
  std::vector<std::string> args;
  std::string cwd;
  try {
    auto msg = Json::parse(line);
    args = msg.at("args").get<std::vector<std::string>>();
    cwd = msg.at("cwd").get<std::string>();
  } catch (...) {
    return G_SOURCE_CONTINUE;
  }
  l->callback(std::move(args), std::move(cwd));
  return G_SOURCE_CONTINUE;
}

// An existing folder passes mkdir, so the checks below cover new and old folders alike. lstat does
// not follow a symbolic link, which therefore fails S_ISDIR. The mask 077 refuses any right for
// group or others: 0750 & 077 leaves 050.
bool make_private_dir(const std::string& dir, std::string& error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    error = "refusing unsafe instance folder " + dir + " (must be a folder owned by this user with mode 0700)";
    return false;
  }
  return true;
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

// Makes up to 100 attempts with a pause of 20 ms, about two seconds while connecting fails at
// once; an attempt that connects can wait longer for its answer. Each attempt uses a new socket
// and sends the whole message again.
bool hand_over(const std::string& sock_path, const std::string& message) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    auto addr = socket_address(sock_path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      timeval tv{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      write_all(fd, message);
      std::string ack;
      bool ok = read_line(fd, ack, 64);
      ::close(fd);
      if (ok) return true;
    } else {
      ::close(fd);
    }
    g_usleep(20 * 1000);  // the running copy may still be setting up its socket
  }
  return false;
}

}  // namespace

// A relative or empty XDG_RUNTIME_DIR counts as unset. The uid in the /tmp name keeps the folders
// of different users apart.
std::string instance_dir(const std::string& identifier) {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  if (rt && *rt == '/') return std::string(rt) + "/" + identifier;
  return "/tmp/" + identifier + "-" + std::to_string(getuid());
}

InstanceRole claim_single_instance(const std::string& identifier, int argc, char** argv,
                                   SecondStartCallback on_second_start, std::string& error) {
  std::string dir = instance_dir(identifier);
  if (!make_private_dir(dir, error)) return InstanceRole::Failed;
  std::string lock_path = dir + "/instance.lock";
  std::string sock_path = dir + "/instance.sock";
  // The lock belongs to the open file, so O_CLOEXEC matters: a started program that inherited the
  // descriptor would keep the lock after this process has ended.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    error = "cannot open " + lock_path + ": " + std::strerror(errno);
    return InstanceRole::Failed;
  }
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    Json msg = {{"args", Json::array()}, {"cwd", ""}};
    for (int i = 0; i < argc; ++i) msg["args"].push_back(argv[i]);
    // When getcwd fails, "cwd" stays the empty string and the start is still handed over.
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) msg["cwd"] = cwd;
    if (hand_over(sock_path, dump_compact(msg) + "\n")) return InstanceRole::HandedOver;
    error = "another copy holds the instance lock but does not answer";
    return InstanceRole::Failed;
  }
  // We hold the lock: any socket file is a leftover of a crashed copy.
  ::unlink(sock_path.c_str());
  // Non-blocking, so that accept4 returns with an error instead of stalling the main loop when a
  // client has gone before it is accepted.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  auto addr = socket_address(sock_path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    error = "cannot listen on " + sock_path + ": " + std::strerror(errno);
    return InstanceRole::Failed;
  }
  auto* listener = new Listener{fd, std::move(on_second_start)};  // lives as long as the process
  // From listen() on a later copy can connect, but it is answered only once the main loop runs.
  g_unix_fd_add(fd, G_IO_IN, on_accept, listener);
  return InstanceRole::Primary;  // lock_fd stays open for the process's life
}

}  // namespace morvik::shell
