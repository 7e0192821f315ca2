/*
 * Builds the chat folder paths below a workspace folder and supplies the title cut, the UTC date
 * and the folder flush that archiving needs. The functions share no state, and the path builders
 * do not check the workspace name, so callers test it first.
 */
#include "commands/storage/chat_helpers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace morvik::storage {

fs::path chats_dir(std::string_view workspace) { return workspace_dir(workspace) / "chats"; }
fs::path archive_dir(std::string_view workspace) { return chats_dir(workspace) / "archive"; }

std::string shorten_chat_title(std::string_view text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // Reached only at the lead byte of a 61st character, so the cut never splits a UTF-8 sequence.
    if (chars == 60) return std::string(text.substr(0, i)) + "...";
    ++chars;
  }
  return std::string(text);
}

std::string archive_date_text(uint64_t seconds) {
  // Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's civil_from_days).
  int64_t z = static_cast<int64_t>(seconds / 86400) + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // The computed year starts in March: 951782400 gives y 1999, mp 11, m 2, d 29, hence 2000-02-29.
  if (m <= 2) ++y;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace morvik::storage
