// read_file_binary: a file of at most 50 MiB as Base64 text (RFC 4648, padded).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commands/files/file_commands.hpp"
#include "platform/atomic_file.hpp"

namespace morvik {

namespace {

constexpr uint64_t kMaxBinaryBytes = 52'428'800;

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t n = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t(uint8_t(in[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string too_large(uint64_t size) {
  return "Datei zu gross: " + std::to_string(size / 1'048'576) + " MB (max 50 MB)";
}

Outcome read_file_binary(App&, const Args& args) {
  const std::string& path = args.text("path");
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Outcome::failure("Datei existiert nicht: " + path);
  auto size = static_cast<uint64_t>(st.st_size);
  if (size > kMaxBinaryBytes) return Outcome::failure(too_large(size));
  // The read stops past the limit too, for a file that grew since, or a
  // device that reports no size.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Outcome::failure(platform::os_error_text(errno));
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Outcome::failure(platform::os_error_text(err));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > kMaxBinaryBytes) {
      ::close(fd);
      return Outcome::failure(too_large(bytes.size()));
    }
  }
  ::close(fd);
  return Outcome::success(Json(base64(bytes)));
}

}  // namespace

CommandEntry read_file_binary_command() {
  return {"read_file_binary", CommandKind::Sync, CommandContext::None, {{"path", ArgKind::Text}}, read_file_binary};
}

}  // namespace morvik
