// Shared helpers of the storage command tests.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/json.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace morvik::storage_test {

namespace fs = std::filesystem;

// A temporary home whose secrets go to the key file, never to a real keyring.
class StorageHome : public testing::TempHome {
 public:
  StorageHome() { setenv("MORVIK_SECRET_STORE", "file", 1); }
  ~StorageHome() { unsetenv("MORVIK_SECRET_STORE"); }
  fs::path workspaces() const { return home() / ".morvik" / "workspaces"; }
  fs::path ws_file(const std::string& name) const { return workspaces() / name / "workspace.json"; }
  fs::path chats(const std::string& name) const { return workspaces() / name / "chats"; }
  fs::path archive(const std::string& name) const { return chats(name) / "archive"; }
};

inline std::string fixture(const std::string& name) {
  return testing::read_text(fs::path(MORVIK_SOURCE_DIR) / "tests" / "fixtures" / name);
}

// Every path below a folder, relative to it.
inline std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(fs::relative(it->path(), root).string());
  return out;
}

// A small valid workspace value.
inline Json workspace(const std::string& name) {
  Json w = Json::parse(R"({"name":"","type":"local","local_paths":[],"servers":[],"projects":[],
    "ki":{"primary":"claude","provider_config":{}},"telegram":{"enabled":false,"bot":null,"notifications":[]}})");
  w["name"] = name;
  return w;
}

inline Json message(const std::string& id, const std::string& role, const std::string& content, uint64_t ts = 1) {
  return Json{{"id", id}, {"role", role}, {"content", content}, {"timestamp", ts}};
}

}  // namespace morvik::storage_test
