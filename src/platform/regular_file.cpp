#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.hpp"

namespace morvik::platform {

namespace {

BoundedRead refused(ReadRefusal why, uint64_t size = 0, int error = 0) {
  BoundedRead r;
  r.refusal = why;
  r.size = size;
  r.error = error;
  return r;
}

}  // namespace

BoundedRead read_regular_file(const std::string& path) {
  constexpr uint64_t limit = kFileReadLimit;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return refused(ReadRefusal::Missing, 0, errno);
  if (!S_ISREG(st.st_mode)) return refused(ReadRefusal::NotRegular);
  if (static_cast<uint64_t>(st.st_size) > limit) return refused(ReadRefusal::TooLarge, static_cast<uint64_t>(st.st_size));
  // Opened without blocking and checked again on the descriptor: a pipe put
  // in the file's place since the check above is refused, not waited for.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refused(ReadRefusal::OsError, 0, errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    ::close(fd);
    return S_ISREG(st.st_mode) ? refused(ReadRefusal::OsError, 0, err) : refused(ReadRefusal::NotRegular);
  }
  BoundedRead r;
  r.bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return refused(ReadRefusal::OsError, 0, err);
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<size_t>(n));
    if (r.bytes.size() > limit) {
      ::close(fd);
      return refused(ReadRefusal::TooLarge, r.bytes.size());
    }
  }
  ::close(fd);
  return r;
}

std::string refusal_text(const std::string& path, const BoundedRead& read) {
  switch (read.refusal) {
    case ReadRefusal::Missing:
      return "Datei existiert nicht: " + path;
    case ReadRefusal::NotRegular:
      return "Keine regulaere Datei: " + path;
    case ReadRefusal::TooLarge:
      return "Datei zu gross: " + std::to_string(read.size / 1'048'576) + " MB (max 50 MB)";
    case ReadRefusal::OsError:
      return os_error_text(read.error);
    case ReadRefusal::None:
      break;
  }
  return {};
}

}  // namespace morvik::platform
