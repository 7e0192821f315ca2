// The application's fixed configuration: identity, window "main", build and
// packaging settings, plugin settings and security switches. Compiled into the
// program; nothing of it is read at run time.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace morvik::config {

inline constexpr std::string_view kProductName = "Morvik Desktop";
inline constexpr std::string_view kVersion = "0.2.11";
// Given by the build (CMakeLists.txt) to the platform layer, which names the
// application data folder after it, and to every layer above.
inline constexpr std::string_view kIdentifier = MORVIK_APP_IDENTIFIER;
inline constexpr std::string_view kDescription = "Morvik Desktop - KI-gestuetzter Programmier-Assistent";
inline constexpr std::string_view kPackageName = "morvik-desktop";
// The front end is served under its own scheme, as the page's origin. A local
// model server admits pages of app:// by default, so the page may talk to one
// started as its makers ship it.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kOrigin = "app://localhost";
inline constexpr std::string_view kDevServerUrl = "http://localhost:5173/";
inline constexpr std::string_view kFrontendDist = "../dist";
// Matches mailto:, tel:, http:// or https:// followed by a word character and
// at least one more character.
inline constexpr std::string_view kOpenRule = "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";

struct WindowConfig {
  std::string label = "main";
  std::string title = std::string(kProductName);
  std::string url = "index.html";
  double width = 1400.0;
  double height = 900.0;
  bool use_https_scheme = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct BuildConfig {
  std::string dev_url;  // parsed and checked development address
  std::string frontend_dist;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  BuildConfig build;
  std::vector<std::string> icons;
  Json plugins;  // plugin name -> settings
  bool csp_enabled = false;
  bool freeze_prototype = false;
  bool with_global_api = false;
};

// Parses "major.minor.patch"; false on anything else.
bool parse_semver(std::string_view text, SemVer& out);

// The release-feed address and the maker's name are settings.
std::string release_feed_url();
std::string maker_name();

AppConfig make_app_config();
PackageInfo make_package_info();

}  // namespace morvik::config
