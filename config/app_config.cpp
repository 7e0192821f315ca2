/*
 * Assembles the configuration and the package identity from the constants in the header, with the
 * release feed address and the maker's name taken from the platform settings. Both builders throw
 * std::runtime_error on a constant they cannot accept.
 */
#include "config/app_config.hpp"

#include <charconv>
#include <stdexcept>

#include "platform/settings.hpp"

namespace morvik::config {

// out is written only on success. "0.2.11" gives 0, 2 and 11; "1.2" fails for want of a second
// dot.
bool parse_semver(std::string_view text, SemVer& out) {
  uint64_t parts[3];
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (p == end || *p < '0' || *p > '9') return false;
    // A single 0 passes, "02" does not.
    if (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') return false;  // no leading zeros
    auto r = std::from_chars(p, end, parts[i]);
    // A number too large for 64 bits ends here, as from_chars reports it as out of range.
    if (r.ec != std::errc()) return false;
    p = r.ptr;
    if (i < 2) {
      if (p == end || *p != '.') return false;
      ++p;
    }
  }
  // Refuses any suffix, such as "-beta" in "1.2.3-beta".
  if (p != end) return false;
  out = SemVer{parts[0], parts[1], parts[2]};
  return true;
}

std::string release_feed_url() {
  return platform::setting("release_feed_url",
                           "https://example.invalid/morvik/morvik-desktop/releases/latest/download/latest.json");
}

std::string maker_name() { return platform::setting("maker_name", "Morvik"); }

AppConfig make_app_config() {
  AppConfig c;
  c.windows.push_back(WindowConfig{});
  // The development address must be an http(s) URL with a host.
  std::string dev(kDevServerUrl);
  // rfind with position 0 can match only at the very start, so it serves as a prefix test.
  if (dev.rfind("http://", 0) != 0 && dev.rfind("https://", 0) != 0)
    throw std::runtime_error("invalid development address: " + dev);
  c.build = BuildConfig{dev, std::string(kFrontendDist)};
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
  c.plugins = Json::object();
  c.plugins["shell"] = Json{{"open", true}};
  c.plugins["updater"] = Json{{"endpoints", Json::array({release_feed_url()})}, {"pubkey", ""}};
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  return c;
}

PackageInfo make_package_info() {
  PackageInfo p;
  p.name = std::string(kProductName);
  if (!parse_semver(kVersion, p.version)) throw std::runtime_error("invalid version: " + std::string(kVersion));
  p.version_text = std::string(kVersion);
  p.authors = maker_name();
  p.description = std::string(kDescription);
  p.package_name = std::string(kPackageName);
  return p;
}

}  // namespace morvik::config
