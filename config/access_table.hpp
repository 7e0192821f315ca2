// The access rights of window "main": which platform operations its pages may
// call, and within which scopes. Built once with the application context and
// read only afterwards.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace morvik::config {

struct GrantRecord {
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  bool local_origin = true;           // pages of the app's own front end
  std::optional<uint64_t> scope;      // command scope key
};

struct Scope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct AccessTable {
  std::map<std::string, std::vector<GrantRecord>> allowed;  // "plugin:<plugin>|<op>"
  std::map<std::string, std::vector<GrantRecord>> denied;
  std::map<uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // plugin name -> scope
};

AccessTable make_access_table();

// Whether the page at `uri` is a local page: one of the app's own origin
// (kOrigin, that exact host, no port), any path below it.
bool is_local_page(std::string_view uri);

// Who is calling: the page's origin kind and its window label.
struct Caller {
  bool local_origin = true;
  std::string window = "main";
};

// Step 3 of deciding a plugin call: admitted, or the refusal text
// "Command {id} not allowed by ACL". On success `scopes` receives the scope
// keys of the matching grant records.
std::optional<std::string> check_operation(const AccessTable& table, const std::string& id, const Caller& caller,
                                           std::vector<uint64_t>* scopes = nullptr);

// The folders "$HOME" and "$APPDATA" stand for.
struct ScopeFolders {
  std::filesystem::path home;
  std::filesystem::path app_data;
};

// Makes `path` absolute (relative to `base` when given, else refused as
// relative) and removes "." and ".." lexically.
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

// File scope: the path, normalised, must equal or lie below $HOME or
// $APPDATA, compared component by component; symbolic links must not lead
// outside either. Returns "forbidden path: {path}" otherwise.
std::optional<std::string> check_fs_path(const AccessTable& table, const ScopeFolders& folders,
                                         const std::string& path);

// HTTP scope of an operation: "url not allowed on the configured scope: {url}".
std::optional<std::string> check_http_url(const AccessTable& table, const std::vector<uint64_t>& scopes,
                                          const std::string& url);

// Shell scope: resolves the program name to its entry, or
// "program not allowed on the configured shell scope: {name}".
struct ShellEntry {
  std::string name;
  std::optional<std::string> cmd;  // the program started; unset for "claude-abs"
};
std::optional<std::string> check_shell_program(const AccessTable& table, const std::vector<uint64_t>& scopes,
                                               const std::string& name, ShellEntry& entry);

// Glob over labels and URLs: "*" any run of characters, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace morvik::config
