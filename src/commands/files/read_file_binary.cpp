// read_file_binary: a regular file of at most 50 MiB as Base64 text (RFC 4648, padded).
#include "commands/files/file_commands.hpp"
#include "platform/regular_file.hpp"

namespace morvik {

namespace {

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The uint8_t casts matter where char is signed: a byte of 0x80 or more would otherwise
    // sign-extend over its neighbours' bits and push the table index past 63.
    uint32_t n = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes may remain; the missing ones count as zero bits and "=" fills the group. The
  // single byte "M" (0x4D) gives indexes 19 and 16, so "TQ==".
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

Outcome read_file_binary(App&, const Args& args) {
  const std::string& path = args.text("path");
  platform::BoundedRead read = platform::read_regular_file(path);
  if (read.refusal != platform::ReadRefusal::None) return Outcome::failure(platform::refusal_text(path, read));
  return Outcome::success(Json(base64(read.bytes)));
}

}  // namespace

CommandEntry read_file_binary_command() {
  return {"read_file_binary", CommandKind::Sync, CommandContext::None, {{"path", ArgKind::Text}}, read_file_binary};
}

}  // namespace morvik
