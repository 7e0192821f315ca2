// list_workspaces: every workspace whose workspace.json reads, in the order
// of the folder listing. A workspace file that cannot be read or parsed is
// left as it is, reported on the error output and passed over, so one damaged
// file does not hide all the others.
#include "commands/storage/storage_commands.hpp"
#include "commands/storage/storage_json.hpp"
#include "commands/storage/storage_paths.hpp"
#include "commands/storage/storage_records.hpp"

namespace morvik {

namespace {

Outcome list_workspaces(App&, const Args&) {
  using namespace storage;
  fs::path dir = workspaces_dir();
  std::error_code ec;
  auto st = fs::status(dir, ec);
  if (ec || !fs::exists(st)) return Outcome::success(Json::array());
  fs::directory_iterator it(dir, ec);
  if (ec) return Outcome::failure(io_error(ec));
  Json list = Json::array();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    fs::path file = it->path() / "workspace.json";
    if (!exists_here(file)) continue;
    std::string text;
    if (auto problem = read_utf8(file, text)) {
      log_line("list_workspaces", "Workspace uebersprungen, " + file.string() + ": " + *problem);
      continue;
    }
    try {
      list.push_back(read_workspace_file(text));
    } catch (const ReadError& e) {
      log_line("list_workspaces", "Workspace uebersprungen, " + file.string() + ": " + e.what());
    }
  }
  if (ec) return Outcome::failure(io_error(ec));
  return Outcome::success(std::move(list));
}

}  // namespace

CommandEntry list_workspaces_command() {
  return {"list_workspaces", CommandKind::Sync, CommandContext::None, {}, list_workspaces};
}

}  // namespace morvik
