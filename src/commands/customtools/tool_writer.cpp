/*
 * Puts a tool's script and manifest on disk, through a staging folder for a new tool and directly
 * for an existing one. Both ways go through write_in_place, which fixes the order script, then
 * manifest. An empty optional means success throughout, and a failed or overtaken creation removes
 * its staging folder before returning.
 */
#include "commands/customtools/tool_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/atomic_file.hpp"

namespace morvik::customtools {

namespace fs = std::filesystem;

namespace {

void at(const StepHook& step, std::string_view name) {
  // Calling an empty std::function would throw, and the default hook is empty.
  if (step) step(name);
}

// Makes the folder's new entries last across a power cut.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the rename has already happened, so a failure here is not reported.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::optional<std::string> write_in_place(const fs::path& tool_dir, const ToolFiles& files, const StepHook& step) {
  if (auto ec = platform::write_file_atomic(tool_dir / files.script_name, files.script_content))
    return "Kann Script nicht schreiben: " + platform::os_error_text(ec);
  at(step, "script");
  if (auto ec = platform::write_file_atomic(tool_dir / "tool.json", files.manifest_text))
    return "Kann tool.json nicht schreiben: " + platform::os_error_text(ec);
  at(step, "manifest");
  return std::nullopt;
}

}  // namespace

std::string staging_name(const std::string& name) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  auto v = rng();
  // Takes base-36 digits from the low end: v = 71 gives "z" (35), then "1", then eight zeros.
  for (int i = 0; i < 10; ++i, v /= 36) suffix += digits[v % 36];
  return name + ".tmp-" + std::to_string(::getpid()) + "-" + suffix;
}

std::optional<std::string> write_tool_files(const fs::path& tools_dir, const std::string& name, const ToolFiles& files,
                                            const StepHook& step) {
  const fs::path tool_dir = tools_dir / name;
  std::error_code ec;
  fs::create_directories(tools_dir, ec);
  if (ec) return "Kann Tool-Ordner nicht erstellen: " + platform::os_error_text(ec);
  if (fs::exists(tool_dir, ec)) {
    if (!fs::is_directory(tool_dir, ec)) return "Kann Tool-Ordner nicht erstellen: " + platform::os_error_text(ENOTDIR);
    return write_in_place(tool_dir, files, step);
  }

  fs::path staging;
  for (int attempt = 0; attempt < 16; ++attempt) {
    staging = tools_dir / staging_name(name);
    // False without an error means the directory already exists, so another name is drawn; true
    // means this call made it.
    if (fs::create_directory(staging, ec)) break;
    if (ec) return "Kann Tool-Ordner nicht erstellen: " + platform::os_error_text(ec);
  }
  at(step, "folder");
  auto failed = write_in_place(staging, files, step);
  if (!failed) {
    // Staging lies in the same parent folder, so the rename moves the complete tool into view in
    // one step.
    if (::rename(staging.c_str(), tool_dir.c_str()) == 0) {
      sync_folder(tools_dir);
      at(step, "renamed");
      return std::nullopt;
    }
    // Saved at once, because later calls may overwrite errno.
    int err = errno;
    // Another creation of the same name came first: replace its files in place.
    if (err == EEXIST || err == ENOTEMPTY) failed = write_in_place(tool_dir, files, {});
    else failed = "Kann Tool-Ordner nicht erstellen: " + platform::os_error_text(err);
  }
  // Also reached after a successful in-place replacement, when failed is empty again.
  fs::remove_all(staging, ec);
  return failed;
}

}  // namespace morvik::customtools
