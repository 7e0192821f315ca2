#include "commands/ssh/remote_records.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace morvik::remote {

namespace {

std::string lower(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

Json to_json(const DirectoryEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["path"] = e.path;
  j["is_dir"] = e.is_dir;
  j["size"] = e.size;
  return j;
}

void sort_entries(std::vector<DirectoryEntry>& entries) {
  struct Keyed {
    bool is_file;
    std::string key;
    DirectoryEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries) keyed.push_back({!e.is_dir, lower(e.name), std::move(e)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.is_file != b.is_file) return !a.is_file;
    return a.key < b.key;
  });
  entries.clear();
  for (auto& k : keyed) entries.push_back(std::move(k.entry));
}

Json to_json(const CommandOutput& o) {
  Json j = Json::object();
  j["stdout"] = o.stdout_text;
  j["stderr"] = o.stderr_text;
  j["exit_code"] = o.exit_code ? Json(*o.exit_code) : Json(nullptr);
  j["timed_out"] = o.timed_out;
  return j;
}

}  // namespace morvik::remote
