/*
 * Probes a fixed series of places for the CLI and returns the first hit. find_claude_binary drives
 * the search, list_highest_first gives it folder names in descending byte order, and npm_prefix
 * works out the last place to look. Nothing is cached, so each call sees the current disk and
 * environment.
 */
#include "commands/claude/claude_discovery.hpp"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace morvik::claude {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a failed lookup count as absent instead of throwing. The check
// follows symlinks, so a dangling link is absent too.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Names in `dir` that are valid UTF-8 and pass `keep`, highest first (plain
// byte order, reversed). nullopt when the folder exists but cannot be listed.
template <typename Keep>
std::optional<std::vector<std::string>> list_highest_first(const fs::path& dir, Keep keep) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!platform::is_valid_utf8(name) || !keep(name)) continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::reverse(names.begin(), names.end());
  return names;
}

std::string trim_ascii(std::string s) {
  const char* ws = " \t\r\n";
  // On a blank string the search gives npos, so everything is erased; below, npos + 1 wraps to 0,
  // which is harmless on the empty rest.
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

// npm's global prefix for this user, as far as it can be known without
// running npm.
fs::path npm_prefix(const fs::path& home) {
  for (const char* var : {"NPM_CONFIG_PREFIX", "npm_config_prefix"}) {
    if (const char* v = std::getenv(var); v && v[0] == '/') return fs::path(v);
  }
  // A missing .npmrc leaves the stream failed, so the loop never runs and the default below
  // applies.
  std::ifstream rc(home / ".npmrc");
  std::string line;
  while (std::getline(rc, line)) {
    line = trim_ascii(line);
    if (line.rfind("prefix", 0) != 0) continue;
    auto eq = line.find('=');
    // Only blanks may stand between key and '='. "prefix = /x" has eq 7 and passes;
    // "prefix-dir=/x" is skipped. The key holds no '=', so eq is at least 6 and the subtraction
    // cannot wrap.
    if (eq == std::string::npos || trim_ascii(line.substr(6, eq - 6)) != "") continue;
    std::string value = trim_ascii(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (value.rfind("~/", 0) == 0) return home / value.substr(2);
    // An empty or relative value does not end the loop, so a later prefix line can still decide.
    if (!value.empty() && value.front() == '/') return fs::path(value);
  }
  return home / ".npm-global";
}

}  // namespace

std::optional<fs::path> find_claude_binary() {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;

  if (auto on_path = platform::find_on_path("claude")) return on_path;

  const fs::path extensions = *home / ".vscode" / "extensions";
  if (entry_exists(extensions)) {
    constexpr std::string_view prefix = "anthropic.claude-code-";
    auto names = list_highest_first(extensions, [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
    if (!names) return std::nullopt;
    for (const auto& n : *names) {
      fs::path candidate = extensions / n / "resources" / "native-binary" / "claude";
      if (entry_exists(candidate)) return candidate;
    }
  }

  const fs::path downloads = *home / ".claude" / "downloads";
  if (entry_exists(downloads)) {
    auto names = list_highest_first(downloads, [](const std::string& n) { return n.rfind("claude", 0) == 0; });
    if (!names) return std::nullopt;
    if (!names->empty()) {
      fs::path candidate = downloads / names->front();
      if (entry_exists(candidate)) return candidate;
    }
  }

  fs::path npm = npm_prefix(*home) / "bin" / "claude";
  if (entry_exists(npm)) return npm;
  return std::nullopt;
}

}  // namespace morvik::claude
