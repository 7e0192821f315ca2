// Platform operations of the page: the call is decided against the access
// table of window "main" and run by the core (lib/plugin_ops), off the UI
// thread in the ordered queue of the back-end commands, in call order.
#include "commands/claude/claude_discovery.hpp"
#include "lib/plugin_ops.hpp"
#include "platform/opener.hpp"
#include "shell/plugins.hpp"
#include "shell/shell.hpp"
#include "shell/ui_thread.hpp"

namespace morvik::shell {

void handle_plugin_call(Shell& shell, const std::string& id, std::shared_ptr<Json> args, bool binary,
                        std::shared_ptr<Reply> reply) {
  PluginContext ctx;
  ctx.table = &shell.context->access;
  ctx.folders = current_scope_folders();
  ctx.caller = config::Caller{true, "main"};
  ctx.app_name = shell.context->package.name;
  ctx.app_version = shell.context->package.version_text;
  ctx.app_identifier = shell.context->config.identifier;
  ctx.open_target = [](const std::string& target) { return platform::open_with_system(target); };
  ctx.discovered_claude = []() -> std::optional<std::string> {
    if (auto p = claude::find_claude_binary()) return p->string();
    return std::nullopt;
  };
  // Called on the queue's thread: the view is changed on the UI thread, which
  // runs it before the operation's answer (both are queued there in turn).
  ctx.set_cors_allowlist = [&shell](const std::vector<std::string>& patterns) {
    run_on_ui([&shell, patterns] {
      if (!shell.view) return;
      std::vector<const gchar*> list;
      for (const auto& p : patterns) list.push_back(p.c_str());
      list.push_back(nullptr);
      webkit_web_view_set_cors_allowlist(shell.view, list.data());
    });
  };
  run_plugin_operation_queued(*shell.app, std::move(ctx), id, binary ? Json::object() : *args, std::move(reply));
}

}  // namespace morvik::shell
