// read_all_knowledge: every knowledge file of a project in one text, sorted by
// name: "### {name without .md}\n{text}", the sections joined by "\n\n".
#include <algorithm>

#include "commands/storage/knowledge_helpers.hpp"
#include "commands/storage/storage_commands.hpp"
#include "platform/utf8.hpp"

namespace morvik {

namespace {

Outcome read_all_knowledge(App&, const Args& args) {
  using namespace storage;
  std::string error;
  auto dir = knowledge_dir(args.text("workspaceName"), args.text("projectId"), error);
  if (!dir) return Outcome::failure(error);
  if (!exists_here(*dir)) return Outcome::success(std::string());
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return Outcome::failure(io_error(ec));
  std::vector<std::pair<std::string, fs::path>> files;
  // An entry that cannot be read ends the listing here; what was listed is used.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = platform::utf8_lossy(it->path().filename().string());
    if (is_knowledge_file(name)) files.emplace_back(std::move(name), it->path());
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  bool first = true;
  for (const auto& [name, path] : files) {
    std::string text;
    if (auto problem = read_utf8(path, text)) return Outcome::failure(*problem);
    std::string_view heading = name;
    while (is_knowledge_file(heading)) heading.remove_suffix(3);
    if (!first) out += "\n\n";
    first = false;
    out += "### ";
    out += heading;
    out += "\n";
    out += text;
  }
  return Outcome::success(std::move(out));
}

}  // namespace

CommandEntry read_all_knowledge_command() {
  return {"read_all_knowledge",
          CommandKind::Sync,
          CommandContext::None,
          {{"workspaceName", ArgKind::Text}, {"projectId", ArgKind::Text}},
          read_all_knowledge};
}

}  // namespace morvik
