/*
 * Turns folder entries into JSON, builds their paths, decides which names a listing leaves out and
 * puts a listing in order. sort_listing pairs each entry with a key from unicode_lower, sorts the
 * pairs and moves the entries back into the caller's vector. Nothing here reads the disk.
 */
#include "commands/files/directory_entry.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

#include "platform/utf8.hpp"

namespace morvik {

Json to_json(const DirectoryEntry& entry) {
  Json j = Json::object();
  j["name"] = entry.name;
  j["path"] = entry.path;
  j["is_dir"] = entry.is_dir;
  j["size"] = entry.size;
  return j;
}

Json to_json(const std::vector<DirectoryEntry>& entries) {
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(to_json(e));
  return list;
}

std::string unicode_lower(std::string_view text) {
  std::string valid = platform::utf8_lossy(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The keys are computed once up front, because lower-casing inside the comparison would repeat the
// conversion for the same name many times over.
void sort_listing(std::vector<DirectoryEntry>& entries) {
  std::vector<std::pair<std::string, DirectoryEntry>> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries) {
    std::string key = unicode_lower(e.name);
    keyed.emplace_back(std::move(key), std::move(e));
  }
  // std::string compares like memcmp (unsigned bytes), a prefix first.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.is_dir != b.second.is_dir) return a.second.is_dir;
    return a.first < b.first;
  });
  entries.clear();
  for (auto& [key, e] : keyed) entries.push_back(std::move(e));
}

std::string join_entry_path(std::string_view folder, std::string_view name) {
  std::string p(folder);
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

bool is_hidden_listing_name(std::string_view name) {
  if (name == "target" || name == "__pycache__" || name == "node_modules") return true;
  if (name.empty() || name.front() != '.') return false;
  static constexpr std::string_view kKept[] = {".env", ".gitignore", ".dockerignore",
                                               ".editorconfig", ".eslintrc", ".prettierrc"};
  // A prefix is enough to be kept: ".env.local" passes through ".env". ".git" is shorter than
  // ".gitignore", matches none of the prefixes and stays hidden.
  for (auto k : kKept)
    if (name.substr(0, k.size()) == k) return false;
  return true;
}

}  // namespace morvik
