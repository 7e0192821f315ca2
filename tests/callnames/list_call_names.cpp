// Prints every name the page can call, one per line: "command <name>" for each
// entry of the release command table, in its order, then "operation <id>" for
// each platform operation this program carries out. The operations are found
// by asking the real dispatcher about every operation the access table grants,
// with arguments that make no operation touch anything (a path below an empty
// temporary folder, no program, no value); an operation it does not carry out
// answers "Nicht verfuegbar auf dieser Plattform: <id>". The front end's map
// of calls is checked against this list.
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "commands/composition.hpp"
#include "config/access_table.hpp"
#include "lib/app.hpp"
#include "lib/command_table.hpp"
#include "lib/plugin_ops.hpp"

namespace {

class CapturedReply final : public morvik::Reply {
 public:
  void resolve(std::string) override { done_.set_value(""); }
  void reject(std::string text) override { done_.set_value(std::move(text)); }
  std::future<std::string> answer() { return done_.get_future(); }

 private:
  std::promise<std::string> done_;
};

}  // namespace

int main() {
  for (const auto& entry : morvik::command_table().entries()) std::cout << "command " << entry.name << '\n';

  char tmpl[] = "/tmp/morvik-call-names-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::cerr << "no temporary folder\n";
    return 1;
  }
  const std::filesystem::path probe = tmpl;
  const auto table = morvik::config::make_access_table();
  morvik::App app;
  morvik::PluginContext ctx;
  ctx.table = &table;
  ctx.folders = {probe, probe / "appdata"};
  ctx.open_target = [](const std::string&) { return std::string("not opened while listing"); };
  ctx.discovered_claude = [] { return std::optional<std::string>(); };
  const morvik::Json args = {{"path", (probe / "absent" / "absent").string()}};

  int status = 0;
  for (const auto& [id, grants] : table.allowed) {
    auto reply = std::make_shared<CapturedReply>();
    auto answer = reply->answer();
    morvik::run_plugin_operation(app, ctx, id, args, reply);
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      std::cerr << "no answer from " << id << '\n';
      status = 1;
      continue;
    }
    if (answer.get() != "Nicht verfuegbar auf dieser Plattform: " + id) std::cout << "operation " << id << '\n';
  }
  std::error_code ec;
  std::filesystem::remove_all(probe, ec);
  return status;
}
