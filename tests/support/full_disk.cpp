/*
 * Forks a child that mounts a 64k tmpfs over the folder, runs the body there and sends its answer
 * back through a pipe. The mount lives in the child's own namespace and goes away with it.
 */
#include "support/full_disk.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace morvik::testing {

namespace {

// The exit code of a child that could not set up its file system.
constexpr int kNoFullDisk = 3;

// Writes until write() fails and leaves the file in place, which keeps the disk full; at most 16
// blocks of 4096 bytes fit into 64k.
bool fill(const std::filesystem::path& folder) {
  int fd = ::open((folder / ".fuellung").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(4096, 'x');
  for (;;) {
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0) break;
  }
  ::close(fd);
  return true;
}

}  // namespace

std::optional<std::string> on_disk(Disk disk, const std::filesystem::path& folder, const std::function<std::string()>& body) {
  std::filesystem::create_directories(folder);
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  // Empties the stdio buffers, so the child cannot print the parent's pending text a second time.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // MS_PRIVATE comes before the tmpfs mount, which could otherwise spread to the parent's
    // namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", disk == Disk::ReadOnly ? MS_RDONLY : 0, "size=64k,mode=0700") != 0 ||
        (disk == Disk::Full && !fill(folder)))
      ::_exit(kNoFullDisk);
    std::string answer = body();
    ssize_t ignored = ::write(fds[1], answer.data(), answer.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[512];
  // Reads to the end before waitpid: a child with an answer larger than the pipe would block in
  // write and never exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == kNoFullDisk) return std::nullopt;
  return answer;
}

}  // namespace morvik::testing
