/*
 * Computes where custom tools are kept and decides which names may be joined to that path. The
 * name checks look only at the characters given and never at the disk, so they say nothing about
 * whether a tool or file exists.
 */
#include "commands/customtools/tool_folder.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/folders.hpp"
#include "platform/utf8.hpp"

namespace morvik::customtools {

std::filesystem::path custom_tools_dir() {
  if (auto roaming = platform::roaming_data_dir()) return *roaming / "morvik" / "custom-tools";
  // Taken against the working folder of this moment, as a relative path would be.
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  std::filesystem::path rel = std::filesystem::path("morvik") / "custom-tools";
  // Without a readable working folder the path stays relative and is resolved when it is used.
  return ec ? rel : cwd / rel;
}

bool tool_name_chars_ok(std::string_view name) {
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  int32_t len = static_cast<int32_t>(name.size());
  // U8_NEXT works with 32-bit indexes. A longer name would be cut by the cast, so it is refused.
  if (static_cast<size_t>(len) != name.size()) return false;
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    // Moves i past one whole character and sets c negative on an ill-formed sequence.
    U8_NEXT(s, i, len, c);
    if (c < 0) return false;  // not UTF-8
    if (c == '-' || c == '_') continue;
    // A precomposed "é" passes, but "e" followed by the combining accent U+0301 does not, as that
    // mark is neither alphabetic nor a number.
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    auto type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) continue;
    return false;
  }
  return true;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is needed to keep the NUL in the set; without it the view would end before it.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // A drive prefix ("C:") names another place on the systems that have drives.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return false;
  return true;
}

bool is_manifest_name(std::string_view name) {
  constexpr std::string_view manifest = "tool.json";
  if (name.size() != manifest.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Folds ASCII letters only, independent of the locale: "Tool.JSON" matches.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != manifest[i]) return false;
  }
  return true;
}

std::string path_text(const std::filesystem::path& p) { return platform::utf8_lossy(p.native()); }

}  // namespace morvik::customtools
