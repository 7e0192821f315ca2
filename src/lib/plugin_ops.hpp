// The platform operations the front end calls directly ("plugin:<plugin>|<op>"),
// after the access table has admitted them: files and folders inside the
// file scope, well-known folders, running a program of the shell scope,
// opening an address under the open rule, the application's identity, the
// protection of secrets and the outside origins the page may fetch. Granted operations that nothing in this program
// calls answer that they are not available on this platform.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/access_table.hpp"
#include "lib/app.hpp"
#include "lib/command_table.hpp"
#include "lib/outcome.hpp"

namespace morvik {

struct PluginContext {
  const config::AccessTable* table = nullptr;
  config::ScopeFolders folders;
  config::Caller caller;
  std::string app_name, app_version, app_identifier;
  // Opens a target with the system's handler; returns "" or the reason.
  std::function<std::string(const std::string&)> open_target;
  // Resolves the program of a shell-scope entry without a fixed command
  // ("claude-abs"): the discovered Claude Code executable.
  std::function<std::optional<std::string>()> discovered_claude;
  // Replaces the web view's cross-origin exemptions with these patterns.
  std::function<void(const std::vector<std::string>&)> set_cors_allowlist;
};

// Loopback: always exempt from the web view's cross-origin check (the local
// model server does not know our origin).
const std::vector<std::string>& loopback_cors_patterns();

// The exemption patterns for outside origins: loopback, then "<scheme>://<host>/*"
// for each origin ("http" or "https", a host and an optional port, which the
// web view's patterns cannot carry). Answers nullopt and the reason when an
// origin is anything else.
std::optional<std::vector<std::string>> cors_allowlist_for(const Json& origins, std::string& error);

// Decides and runs one operation; answers through `reply` exactly once.
// Long-running operations (running a program) answer from the task runtime.
void run_plugin_operation(App& app, const PluginContext& ctx, const std::string& id, const Json& args,
                          std::shared_ptr<Reply> reply);

// As run_plugin_operation, but in the runtime's ordered queue behind every
// call posted before it (dispatch_command_queued), so that an operation sees
// the work of the commands called before it and answers after them. Nothing
// runs on the calling thread; ctx's functions are called on the queue's.
void run_plugin_operation_queued(App& app, PluginContext ctx, std::string id, Json args,
                                 std::shared_ptr<Reply> reply);

// Folders of the file scope for the current user.
config::ScopeFolders current_scope_folders();

}  // namespace morvik
