// list_knowledge: the names of a project's knowledge files (*.md), sorted by bytes.
#include <algorithm>

#include "commands/storage/knowledge_helpers.hpp"
#include "commands/storage/storage_commands.hpp"
#include "platform/utf8.hpp"

namespace morvik {

namespace {

// The handler returns names only and opens none of the files, so a file with unreadable content is
// still listed.
Outcome list_knowledge(App&, const Args& args) {
  using namespace storage;
  std::string error;
  auto dir = knowledge_dir(args.text("workspaceName"), args.text("projectId"), error);
  if (!dir) return Outcome::failure(error);
  if (!exists_here(*dir)) return Outcome::success(Json::array());
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return Outcome::failure(io_error(ec));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A name that is not valid UTF-8 is converted instead of skipped, so the listed name can
    // differ from the one on disk.
    std::string name = platform::utf8_lossy(it->path().filename().string());
    if (is_knowledge_file(name)) names.push_back(std::move(name));
  }
  // An error in mid-listing ends the loop like a normal end; here it fails the call, whereas
  // read_all_knowledge goes on with what it has.
  if (ec) return Outcome::failure(io_error(ec));
  // Folder iteration has no defined order, so the sort is what makes the answer repeatable.
  std::sort(names.begin(), names.end());
  return Outcome::success(Json(names));
}

}  // namespace

CommandEntry list_knowledge_command() {
  return {"list_knowledge",
          CommandKind::Sync,
          CommandContext::None,
          {{"workspaceName", ArgKind::Text}, {"projectId", ArgKind::Text}},
          list_knowledge};
}

}  // namespace morvik
