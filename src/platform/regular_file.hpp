// Whole-file reads of the file commands and of the page's own file access,
// bounded: only a regular file (links followed) is read, and only up to a
// limit. A folder, a device such as /dev/zero, a pipe or a socket is refused
// before anything is read, so a read neither grows without end nor waits for
// a writer that never comes.
#pragma once
#include <cstdint>
#include <string>

namespace morvik::platform {

// The most the reading commands hand over: 50 MiB.
constexpr uint64_t kFileReadLimit = 52'428'800;

enum class ReadRefusal { None, Missing, NotRegular, TooLarge, OsError };

struct BoundedRead {
  ReadRefusal refusal = ReadRefusal::None;
  std::string bytes;  // the content, when refusal is None
  uint64_t size = 0;  // the size reported or read so far, when TooLarge
  int error = 0;      // errno, when OsError or Missing
};

// Reads `path` whole when it is a regular file of at most kFileReadLimit
// bytes; a file that grows past the limit while it is read is refused as well.
BoundedRead read_regular_file(const std::string& path);

// The failure text of a refused read: "Datei existiert nicht: {path}",
// "Keine regulaere Datei: {path}", "Datei zu gross: {whole MiB} MB (max 50 MB)"
// or the operating system's text.
std::string refusal_text(const std::string& path, const BoundedRead& read);

}  // namespace morvik::platform
