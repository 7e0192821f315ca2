/*
 * Builds the table of operations a page may call, with their scopes, and decides single calls
 * against it. A scoped call passes two stages: check_operation finds the grants for the operation
 * id and collects their scope keys, then check_http_url or check_shell_program looks those keys up
 * in command_scopes. File paths need no keys, as check_fs_path reads the global scope stored under
 * "fs". The checks return an empty optional for admission and the refusal text otherwise, so a
 * result that tests true means no.
 */
#include "config/access_table.hpp"

#include "config/app_config.hpp"

namespace morvik::config {

namespace {

// Without a scope argument the record carries no key: check_operation then admits the call but
// passes no key on.
GrantRecord main_window(std::optional<uint64_t> scope = std::nullopt) { return GrantRecord{{"main"}, {}, true, scope}; }

// Appends instead of assigning, so an operation granted twice keeps both records. The lookup in
// check_operation is exact, so the spelling here must equal the id that callers send.
void grant(AccessTable& t, const std::string& plugin, std::initializer_list<const char*> ops) {
  for (const char* op : ops) t.allowed["plugin:" + plugin + "|" + op].push_back(main_window());
}

}  // namespace

AccessTable make_access_table() {
  AccessTable t;
  grant(t, "app",
        {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
         "version", "shell_version"});
  grant(t, "event", {"emit", "emit_to", "listen", "unlisten"});
  grant(t, "fs",
        {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
         "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
         "seek", "size", "stat", "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"});
  // Keys 3 to 7 must each have an entry in command_scopes, which the loop over k below supplies.
  // check_http_url skips a key without one, so a new operation with key 8 would be granted yet
  // have every address refused.
  const std::pair<const char*, uint64_t> http_ops[] = {
      {"fetch", 3}, {"fetch_cancel", 4}, {"fetch_cancel_body", 7}, {"fetch_read_body", 6}, {"fetch_send", 5}};
  for (auto [op, key] : http_ops) t.allowed[std::string("plugin:http|") + op].push_back(main_window(key));
  grant(t, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
  grant(t, "menu",
        {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
         "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
         "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
         "text"});
  grant(t, "path",
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  grant(t, "resources", {"close"});
  // Being granted spawn or execute does not yet admit a program: keys 1 and 2 lead to the program
  // list below, which check_shell_program searches by name.
  t.allowed["plugin:shell|spawn"].push_back(main_window(1));
  t.allowed["plugin:shell|execute"].push_back(main_window(2));
  grant(t, "shell", {"kill", "open", "stdin_write"});
  grant(t, "tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
         "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  grant(t, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  grant(t, "window",
        {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
         "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
         "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
         "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
         "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"});
  // The protection of secrets for the current user, offered to the page as a
  // platform operation of its own (there is no per-user data protection here).
  grant(t, "protect", {"protect", "unprotect"});
  // The outside origins the page may fetch although they do not answer the
  // cross-origin check for it (the maker's server, status pages).
  grant(t, "cors", {"allow_origins"});

  Scope programs;
  programs.allow = {Json{{"name", "claude"}, {"cmd", "claude"}, {"args", true}},
                    Json{{"name", "claude-exe"}, {"cmd", "claude.exe"}, {"args", true}},
                    Json{{"name", "claude-abs"}, {"args", true}}};
  t.command_scopes[1] = programs;
  t.command_scopes[2] = programs;
  Scope urls;
  urls.allow = {Json{{"url", "https://*"}}, Json{{"url", "http://*"}}};
  for (uint64_t k = 3; k <= 7; ++k) t.command_scopes[k] = urls;
  Scope files;
  files.allow = {Json{{"path", "$HOME"}}, Json{{"path", "$HOME/**"}}, Json{{"path", "$APPDATA"}},
                 Json{{"path", "$APPDATA/**"}}};
  t.global_scopes["fs"] = files;
  return t;
}

bool glob_match(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      // The latest star takes one more character and matching resumes behind it. With "*ab" on
      // "aab" the star first takes nothing, "a" matches, "b" fails on the second "a"; then mark
      // becomes 1, the star covers the first "a" and "ab" matches the rest.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The text is used up here, so a pattern with anything but stars left over fails: "ab?" does not
  // match "ab".
  return pi == p.size();
}

bool is_local_page(std::string_view uri) {
  if (uri.substr(0, kOrigin.size()) != kOrigin) return false;
  return uri.size() == kOrigin.size() || uri[kOrigin.size()] == '/';
}

std::optional<std::string> check_operation(const AccessTable& table, const std::string& id, const Caller& caller,
                                           std::vector<uint64_t>* scopes) {
  std::string refusal = "Command " + id + " not allowed by ACL";
  // Looked up before the grants, so a denied id is refused even if it is also allowed.
  if (table.denied.count(id)) return refusal;
  auto it = table.allowed.find(id);
  if (it == table.allowed.end()) return refusal;
  bool admitted = false;
  // Does not stop at the first match, so that scopes receives the keys of all matching grants.
  // Keys are appended and the vector is not cleared, so the caller should pass an empty one.
  for (const auto& rec : it->second) {
    if (rec.local_origin != caller.local_origin) continue;
    bool window_ok = false;
    for (const auto& w : rec.windows) window_ok = window_ok || glob_match(w, caller.window);
    if (!window_ok) continue;
    admitted = true;
    if (scopes && rec.scope) scopes->push_back(*rec.scope);
  }
  if (!admitted) return refusal;
  return std::nullopt;
}

std::filesystem::path normalize_lexically(const std::filesystem::path& path) {
  std::filesystem::path out = "/";
  // relative_path drops the root and out starts at "/", so a relative "a/b" would come out as
  // "/a/b". Callers that must refuse relative paths have to test for them first.
  for (const auto& part : path.relative_path()) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      // At the root ".." has no effect: "/home/u/../../../etc" becomes "/etc".
      if (out != "/") out = out.parent_path();
      continue;
    }
    out /= part;
  }
  return out;
}

namespace {

// Walks both paths in step, so "/home/u2" is not taken for something in "/home/u", as a comparison
// of string prefixes would do.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder, bool below) {
  auto p = path.begin(), f = folder.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return below ? p != path.end() : p == path.end();
}

bool pattern_admits(const std::string& pattern, const ScopeFolders& folders, const std::filesystem::path& path) {
  auto resolve = [&](const std::string& var, const std::filesystem::path& folder, bool& below) -> bool {
    if (pattern == var) {
      below = false;
      return true;
    }
    if (pattern == var + "/**") {
      below = true;
      return true;
    }
    return false;
  };
  bool below = false;
  if (resolve("$HOME", folders.home, below)) return !folders.home.empty() && within(path, normalize_lexically(folders.home), below);
  if (resolve("$APPDATA", folders.app_data, below))
    return !folders.app_data.empty() && within(path, normalize_lexically(folders.app_data), below);
  return false;
}

bool admitted_by_scope(const Scope& scope, const ScopeFolders& folders, const std::filesystem::path& path) {
  for (const auto& entry : scope.allow)
    if (entry.contains("path") && pattern_admits(entry["path"].get<std::string>(), folders, path)) return true;
  return false;
}

}  // namespace

std::optional<std::string> check_fs_path(const AccessTable& table, const ScopeFolders& folders,
                                         const std::string& path) {
  std::string refusal = "forbidden path: " + path;
  std::filesystem::path p(path);
  if (!p.is_absolute()) return refusal;
  auto it = table.global_scopes.find("fs");
  if (it == table.global_scopes.end()) return refusal;
  auto lexical = normalize_lexically(p);
  // A first pass on the text alone refuses paths such as "/home/u/../x" before any symbolic link
  // is resolved.
  if (!admitted_by_scope(it->second, folders, lexical)) return refusal;
  // A symbolic link below an admitted folder must not lead outside: the
  // resolved path (as far as it exists) must be admitted by the resolved folders.
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(lexical, ec);
  if (ec) return refusal;
  // The folders are resolved too, because they may themselves be reached through a link: if /home
  // points to /var/home, the real path begins with /var/home and would not match the folder as
  // given.
  ScopeFolders real_folders{folders.home.empty() ? folders.home : std::filesystem::weakly_canonical(folders.home, ec),
                            folders.app_data.empty() ? folders.app_data
                                                     : std::filesystem::weakly_canonical(folders.app_data, ec)};
  if (!admitted_by_scope(it->second, real_folders, real) && !admitted_by_scope(it->second, folders, real))
    return refusal;
  return std::nullopt;
}

std::optional<std::string> check_http_url(const AccessTable& table, const std::vector<uint64_t>& scopes,
                                          const std::string& url) {
  // An empty key list admits nothing, so an operation granted without a scope has every address
  // refused here.
  for (uint64_t key : scopes) {
    auto it = table.command_scopes.find(key);
    if (it == table.command_scopes.end()) continue;
    for (const auto& entry : it->second.allow)
      if (entry.contains("url") && glob_match(entry["url"].get<std::string>(), url)) return std::nullopt;
  }
  return "url not allowed on the configured scope: " + url;
}

std::optional<std::string> check_shell_program(const AccessTable& table, const std::vector<uint64_t>& scopes,
                                               const std::string& name, ShellEntry& out) {
  for (uint64_t key : scopes) {
    auto it = table.command_scopes.find(key);
    if (it == table.command_scopes.end()) continue;
    for (const auto& entry : it->second.allow) {
      if (!entry.contains("name") || entry["name"] != name) continue;
      // out is written only on admission, and cmd is reset when the entry has none, so no earlier
      // value survives in it.
      out.name = name;
      out.cmd = entry.contains("cmd") ? std::optional(entry["cmd"].get<std::string>()) : std::nullopt;
      return std::nullopt;
    }
  }
  return "program not allowed on the configured shell scope: " + name;
}

}  // namespace morvik::config
