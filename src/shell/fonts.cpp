// The font families installed on this machine, as fontconfig lists them,
// handed to the page before its first script: the page leaves families that
// are not installed out of its font stacks, so the web view never searches
// for them (each search costs a fontconfig match per font size and weight,
// which made the first style of the layout several times slower).
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/json.hpp"
#include "shell/shell.hpp"

namespace morvik::shell {

std::vector<std::string> installed_font_families() {
  std::set<std::string> names;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  if (fonts) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcChar8* family = nullptr;
      for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n) {
        std::string name(reinterpret_cast<const char*>(family));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        names.insert(std::move(name));
      }
    }
    FcFontSetDestroy(fonts);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return {names.begin(), names.end()};
}

std::string font_families_script() {
  Json list = Json::array();
  for (auto& name : installed_font_families()) list.push_back(std::move(name));
  return "window.__MORVIK_FONT_FAMILIES__=" + dump_compact(list) + ";";
}

}  // namespace morvik::shell
