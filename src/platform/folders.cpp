/*
 * The lookups form a chain: app_data_dir asks roaming_data_dir, which falls back to home_dir, and
 * an empty result passes up unchanged.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace morvik::platform {

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_data_dir() {
  // A relative value counts as unset: XDG_DATA_HOME=data gives <home>/.local/share, not a path
  // below the working directory.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && x[0] == '/') return std::filesystem::path(x);
  if (auto h = home_dir()) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir() {
  if (auto r = roaming_data_dir()) return *r / std::string(MORVIK_APP_IDENTIFIER);
  return std::nullopt;
}

}  // namespace morvik::platform
