// The application context that start-up hands to the shell: configuration,
// package identity, embedded front end, icons and the access rights of
// window "main".
#pragma once
#include <string_view>

#include "config/access_table.hpp"
#include "config/app_config.hpp"
#include "config/assets/asset_table.hpp"

namespace morvik::config {

struct AppContext {
  AppConfig config;
  PackageInfo package;
  const assets::AssetTable* assets = nullptr;
  std::string_view default_icon_png;  // 16x16, decoded by the shell
  std::string_view window_icon_png;   // 128x128, set by the setup step
  AccessTable access;
};

// Builds the context from the program's constants. Throws on a value that
// does not parse (it cannot with the built-in values).
AppContext build_app_context(const assets::AssetTable* assets, std::string_view default_icon_png,
                             std::string_view window_icon_png);

}  // namespace morvik::config
