/*
 * Replaces files whole and reads them whole, reporting failures as the errno of the failing call.
 * Both public writers go through one routine and differ only in whether they bring a mode; without
 * one, the umask decides for a new file. That routine fills a uniquely named temporary file beside
 * the target and renames it last, so an error on the way leaves the target as it was.
 */
#include "platform/atomic_file.hpp"
#include "platform/private_files.hpp"
#include "platform/stale_temp_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>

namespace morvik::platform {

namespace {

// Must be called before any further system call, such as close or unlink, which could overwrite
// errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Ten base-36 digits, lowest first: a value of 37 would give "1100000000". The generator belongs
// to the thread, so no lock is needed.
std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  auto v = rng();
  for (int i = 0; i < 10; ++i, v /= 36) s += digits[v % 36];
  return s;
}

// mode unset: a new file takes 0666 less the umask.
std::error_code write_atomic(const std::filesystem::path& path, std::string_view content, std::optional<unsigned> mode) {
  remove_stale_temp_files_once(path.parent_path());
  struct stat st{};
  // An existing target's mode wins over the caller's: 0640 stays 0640 when 0644 is asked for. The
  // mask drops the file type bits.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // Inside the program's own folders a file is the user's alone, also one written before.
  if (is_private_path(path)) mode = private_file_mode(path, mode.value_or(0600));
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    // The process id keeps forked children (which share the generator's
    // state) from trying the same names.
    tmp = path;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + random_suffix();
    // O_EXCL refuses a name already taken instead of writing into that file. Only this collision
    // leads to another try.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666));
    if (fd < 0 && errno != EEXIST) return last_error();
  }
  if (fd < 0) return last_error();
  // The umask has trimmed the mode given to open, so a known mode is set again in full.
  if (mode) ::fchmod(fd, *mode);
  const char* p = content.data();
  size_t left = content.size();
  // write may take only part of the data; the loop goes on from where it stopped.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      ::unlink(tmp.c_str());
      return ec;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto ec = last_error();
    ::unlink(tmp.c_str());
    return ec;
  }
  // Works as one step because both names lie in the same folder and so on one file system.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(tmp.c_str());
    return ec;
  }
  return {};
}

}  // namespace

std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  return write_atomic(path, content, mode);
}

std::error_code write_file_atomic_umask(const std::filesystem::path& path, std::string_view content) {
  return write_atomic(path, content, std::nullopt);
}

// If opening fails, `out` keeps its old content; if a read fails midway, it holds the part read so
// far.
bool read_file(const std::filesystem::path& path, std::string& out, std::error_code& ec) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ec = last_error();
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  ec.clear();
  return true;
}

std::string os_error_text(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

// Only the number is used, so `ec` has to carry an errno value.
std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace morvik::platform
