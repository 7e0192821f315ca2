// list_workspaces: every workspace whose workspace.json reads, in the order
// of the folder listing. A workspace file that cannot be read or parsed is
// left as it is, reported on the error output and passed over, so one damaged
// file does not hide all the others.
//
// The front end asks for the list every few seconds on the UI thread, so the
// files are opened relative to the open workspaces folder (no path walk from
// the root per file, no separate existence check), the tokens of all files
// share one key look-up, and each record is written into the answer text as
// soon as it is read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands/storage/storage_commands.hpp"
#include "commands/storage/storage_json.hpp"
#include "commands/storage/storage_paths.hpp"
#include "commands/storage/storage_records.hpp"
#include "platform/utf8.hpp"

namespace morvik {

namespace {

using namespace storage;

constexpr const char* kFileName = "workspace.json";

struct OpenDir {
  DIR* dir = nullptr;
  ~OpenDir() {
    if (dir) ::closedir(dir);
  }
};

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

// Reads <folder>/<entry>/workspace.json into `text` (its room is used again
// from file to file). False when the file is not there (a folder without it,
// a plain file, a dangling link): such entries are no workspaces. Otherwise
// true, with `problem` set when the file cannot be used.
bool read_workspace_text(int folder, const char* entry, std::string& text, std::optional<std::string>& problem) {
  std::string rel = std::string(entry) + "/" + kFileName;
  text.clear();
  int fd = ::openat(folder, rel.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int open_errno = errno;
    struct stat st{};
    // A file that cannot be looked at counts as absent; one that is there but
    // cannot be opened is reported.
    if (open_errno == ENOENT || open_errno == ENOTDIR || ::fstatat(folder, rel.c_str(), &st, 0) != 0) return false;
    problem = io_error(errno_code(open_errno));
    return true;
  }
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      problem = io_error(errno_code(errno));
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!problem && !platform::is_valid_utf8(text)) problem = "stream did not contain valid UTF-8";
  return true;
}

Outcome list_workspaces(App&, const Args&) {
  fs::path dir = workspaces_dir();
  std::error_code ec;
  auto st = fs::status(dir, ec);
  if (ec || !fs::exists(st)) return Outcome::success(Json::array());
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Outcome::failure(io_error(errno_code(errno)));
  OpenDir listing{::fdopendir(fd)};
  if (!listing.dir) {
    int e = errno;
    ::close(fd);
    return Outcome::failure(io_error(errno_code(e)));
  }

  platform::SecretReader secrets;
  std::string text;
  std::string answer = "[";
  bool first = true;
  auto skip = [&](const char* entry, const std::string& why) {
    log_line("list_workspaces", "Workspace uebersprungen, " + (dir / entry / kFileName).string() + ": " + why);
  };
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(listing.dir);
    if (!e) {
      if (errno != 0) return Outcome::failure(io_error(errno_code(errno)));
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::optional<std::string> problem;
    if (!read_workspace_text(::dirfd(listing.dir), e->d_name, text, problem)) continue;
    if (problem) {
      skip(e->d_name, *problem);
      continue;
    }
    try {
      Json workspace = read_workspace_file(text, secrets);
      if (!first) answer += ',';
      first = false;
      append_compact(answer, workspace);
    } catch (const ReadError& err) {
      skip(e->d_name, err.what());
    }
  }
  answer += ']';
  return Outcome::success_text(std::move(answer));
}

}  // namespace

CommandEntry list_workspaces_command() {
  return {"list_workspaces", CommandKind::Sync, CommandContext::None, {}, list_workspaces};
}

}  // namespace morvik
