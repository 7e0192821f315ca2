#include "platform/pseudo_terminal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.hpp"

namespace morvik::platform {

std::optional<PseudoTerminalPair> open_pseudo_terminal(TerminalSize size, std::string& error) {
  PseudoTerminalPair pair;
  auto fail = [&] {
    error = os_error_text(errno);
    if (pair.master >= 0) ::close(pair.master);
    if (pair.terminal >= 0) ::close(pair.terminal);
    return std::nullopt;
  };
  pair.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pair.master < 0 || ::grantpt(pair.master) != 0 || ::unlockpt(pair.master) != 0) return fail();
  char name[128];
  if (int rc = ::ptsname_r(pair.master, name, sizeof name); rc != 0) {
    errno = rc;
    return fail();
  }
  pair.terminal_path = name;
  // Opened here without becoming our controlling terminal: it carries the
  // settings to the child, and while it is open the master never reads as
  // hung up before the child has the terminal.
  pair.terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pair.terminal < 0) return fail();
  termios modes{};
  if (::tcgetattr(pair.terminal, &modes) != 0) return fail();
  modes.c_iflag |= IUTF8;
  if (::tcsetattr(pair.terminal, TCSANOW, &modes) != 0) return fail();
  if (!set_terminal_size(pair.terminal, size)) return fail();
  return pair;
}

bool set_terminal_size(int fd, TerminalSize size) {
  winsize ws{};
  ws.ws_col = size.cols;
  ws.ws_row = size.rows;
  return ::ioctl(fd, TIOCSWINSZ, &ws) == 0;
}

void signal_session(pid_t sid, int sig) {
  if (sid <= 0) return;
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "pid (comm) state ppid pgrp session ...": the name may hold anything, even ')'.
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(line.substr(close_paren + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    if (fields >> state >> ppid >> pgrp >> session && session == sid) ::kill(static_cast<pid_t>(pid), sig);
  }
  ::closedir(proc);
}

}  // namespace morvik::platform
