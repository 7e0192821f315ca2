/*
 * Compares the font list with fontconfig's own matching, then checks its form and the script that
 * carries it to the page. The expected families are asked of fontconfig at run time, so no font
 * name is fixed here, but the machine needs at least one installed font.
 */
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "platform/json.hpp"
#include "shell/shell.hpp"

namespace morvik::shell {
namespace {

// Lowers byte by byte just as installed_font_families does, so names with non-ASCII bytes compare
// equal too.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The family fontconfig picks for a generic name, as the web view would find it.
std::string matched_family(const char* generic) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(generic));
  // Both substitutions have to precede FcFontMatch, which expects a pattern completed by them.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string family;
  FcChar8* name = nullptr;
  // The name points into `match`, so it is copied before the pattern is destroyed.
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) family = reinterpret_cast<char*>(name);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

TEST(FontFamilies, ListsTheFamiliesTheGenericNamesResolveTo) {
  auto families = installed_font_families();
  ASSERT_FALSE(families.empty());
  for (const char* generic : {"sans-serif", "monospace", "serif"}) {
    auto family = lower(matched_family(generic));
    ASSERT_FALSE(family.empty()) << generic;
    EXPECT_NE(std::find(families.begin(), families.end(), family), families.end()) << generic << " -> " << family;
  }
}

TEST(FontFamilies, NamesAreLowerCaseSortedAndEachOnce) {
  auto families = installed_font_families();
  for (const auto& f : families) EXPECT_EQ(f, lower(f));
  EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
  // Looking at neighbours is enough to find duplicates because the list is sorted.
  EXPECT_EQ(std::adjacent_find(families.begin(), families.end()), families.end());
}

TEST(FontFamilies, ScriptAssignsTheListAsJson) {
  const std::string prefix = "window.__MORVIK_FONT_FAMILIES__=";
  auto script = font_families_script();
  ASSERT_EQ(script.rfind(prefix, 0), 0u);
  ASSERT_EQ(script.back(), ';');
  // Cuts off the prefix and the closing semicolon, leaving the bare JSON array.
  auto list = Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
  EXPECT_EQ(list.get<std::vector<std::string>>(), installed_font_families());
}

}  // namespace
}  // namespace morvik::shell
