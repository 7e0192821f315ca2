/*
 * Gathers the built configuration, package identity and access table into one context; the asset
 * table and icon bytes are only referred to, so they must outlive it.
 */
#include "config/app_context.hpp"

namespace morvik::config {

AppContext build_app_context(const assets::AssetTable* assets, std::string_view default_icon_png,
                             std::string_view window_icon_png) {
  AppContext ctx;
  ctx.config = make_app_config();
  ctx.package = make_package_info();
  ctx.access = make_access_table();
  ctx.assets = assets;
  ctx.default_icon_png = default_icon_png;
  ctx.window_icon_png = window_icon_png;
  return ctx;
}

}  // namespace morvik::config
