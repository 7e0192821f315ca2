/*
 * Gives a log file and its folder owner-only modes before a write reaches them.
 * keep_log_file_private matches the file's parent against the private folders, secures the folder,
 * then the file, and returns silently when a step it depends on fails.
 */
#include "commands/files/private_log_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/folders.hpp"

namespace morvik {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr const char* kPrivateFolders[] = {"logs", "audit"};

bool in_private_folder(const std::filesystem::path& folder) {
  auto data = platform::app_data_dir();
  if (!data) return false;
  // Compared as normalised text: "logs/../audit/x" under the data folder matches, "logs/sub/x"
  // does not.
  for (const char* name : kPrivateFolders)
    if (folder == (*data / name).lexically_normal()) return true;
  return false;
}

}  // namespace

void keep_log_file_private(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path file = fs::path(path).lexically_normal();
  fs::path folder = file.parent_path();
  if (file.filename().empty() || !in_private_folder(folder)) return;
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return;
  struct stat st{};
  // A link in the folder's place, or a folder of someone else, is not changed.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & 07777) != kFolderMode) ::chmod(folder.c_str(), kFolderMode);
  // Without O_TRUNC existing content stays; O_NONBLOCK keeps a pipe without a reader from blocking
  // the open.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
  if (fd < 0) return;
  // The mode given to open() applies only to a file it creates, so an existing one is tightened
  // here.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != kFileMode) ::fchmod(fd, kFileMode);
  ::close(fd);
}

}  // namespace morvik
