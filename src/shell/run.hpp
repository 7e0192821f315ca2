// The program's only entry into the shell.
#pragma once
#include <string_view>

#include "config/assets/asset_table.hpp"

namespace morvik::shell {

struct EmbeddedResources {
  const assets::AssetTable* assets;
  std::string_view default_icon_png;  // 16x16
  std::string_view window_icon_png;   // 128x128
};

[[noreturn]] void run(int argc, char** argv, const EmbeddedResources& resources);

}  // namespace morvik::shell
