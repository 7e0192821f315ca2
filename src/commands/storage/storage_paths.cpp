/*
 * Builds the paths of the workspace storage, tests names before they enter a path, and wraps file
 * access so that system failures come back as text. In the file helpers an empty optional means
 * success. A caller that replaces a file runs keep_damaged_file before write_whole and must stop
 * if it returns a text, because the old content is then still in place.
 */
#include "commands/storage/storage_paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/private_files.hpp"
#include "platform/utf8.hpp"

namespace morvik::storage {

fs::path workspaces_dir() {
  fs::path home = platform::home_dir().value_or(fs::path("."));
  return home / ".morvik" / "workspaces";
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // The cast matters where char is signed: without it, the bytes of UTF-8 letters such as "ü"
    // would be negative and rejected as control characters.
    if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 32) return false;
  }
  return true;
}

std::string bad_workspace_name(std::string_view name) {
  return "Ungueltiger Workspace-Name: '" + std::string(name) + "'";
}
std::string bad_project_id(std::string_view id) { return "Ungueltige Projekt-ID: '" + std::string(id) + "'"; }
std::string bad_chat_id(std::string_view id) { return "Ungueltige Chat-ID: '" + std::string(id) + "'"; }
std::string bad_file_name(std::string_view name) { return "Ungueltiger Dateiname: '" + std::string(name) + "'"; }

fs::path workspace_dir(std::string_view name) { return workspaces_dir() / std::string(name); }

std::string io_error(const std::error_code& ec, platform::Access access) { return platform::german_os_error(ec, access); }

// A failed query, for example for lack of permission, also counts as not existing.
bool exists_here(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

std::optional<std::string> read_utf8(const fs::path& p, std::string& out) {
  std::error_code ec;
  if (!platform::read_file(p, out, ec)) return io_error(ec);
  if (!platform::is_valid_utf8(out)) return std::string("stream did not contain valid UTF-8");
  return std::nullopt;
}

std::optional<std::string> make_dirs(const fs::path& p) {
  std::error_code ec;
  // ~/.morvik also holds tokens and keys: whoever creates it first makes it
  // the user's alone, the page's own start-up or a save from here.
  const fs::path root = workspaces_dir().parent_path();
  if (!exists_here(root)) {
    fs::create_directories(root.parent_path(), ec);
    if (ec) return io_error(ec, platform::Access::Write);
    // Created with 0700 from the start, so there is no moment with wider access. EEXIST is
    // accepted because another process may create the folder after the check above.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return io_error(std::error_code(errno, std::generic_category()), platform::Access::Write);
  }
  platform::create_directories_private(p, ec);
  if (ec) return io_error(ec, platform::Access::Write);
  return std::nullopt;
}

std::optional<std::string> write_whole(const fs::path& p, std::string_view content) {
  if (auto ec = platform::write_file_atomic(p, content)) return io_error(ec, platform::Access::Write);
  return std::nullopt;
}

std::optional<std::string> keep_damaged_file(const fs::path& p,
                                             std::optional<std::string> (*check)(std::string_view text),
                                             std::string_view log_prefix) {
  std::error_code ec;
  // Doesn't follow links, so a dangling link counts as existing: it can't be read, and the link
  // itself is renamed.
  auto st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  std::string text;
  std::optional<std::string> problem = read_utf8(p, text);
  if (!problem) problem = check(text);
  if (!problem) return std::nullopt;
  fs::path kept = p;
  // Appended to the full name: "current.json" becomes "current.json.defekt-1700000000000".
  kept += ".defekt-" + std::to_string(now_millis());
  fs::rename(p, kept, ec);
  if (ec) {
    return "Beschaedigte Datei " + p.string() + " konnte nicht gesichert werden: " + io_error(ec, platform::Access::Write);
  }
  log_line(log_prefix, "Unlesbare Datei " + p.string() + " aufbewahrt als " + kept.filename().string() + ": " + *problem);
  return std::nullopt;
}

uint64_t now_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() > 0 ? static_cast<uint64_t>(ms.count()) : 0;
}

void log_line(std::string_view prefix, std::string_view message) {
  std::string line = "[" + std::string(prefix) + "] " + std::string(message) + "\n";
  // One call for the whole line keeps threads from mixing their output, and a "%" in the message
  // has no effect.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace morvik::storage
