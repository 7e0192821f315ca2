// write_knowledge: writes one knowledge file of a project, whole, as given.
#include "commands/storage/knowledge_helpers.hpp"
#include "commands/storage/storage_commands.hpp"

namespace morvik {

namespace {

// Both checks run before make_dirs, so a bad workspace, project or file name leaves no new folder
// behind.
Outcome write_knowledge(App&, const Args& args) {
  using namespace storage;
  const std::string& filename = args.text("filename");
  std::string error;
  auto dir = knowledge_dir(args.text("workspaceName"), args.text("projectId"), error);
  if (!dir) return Outcome::failure(error);
  if (!is_plain_name(filename)) return Outcome::failure(bad_file_name(filename));
  // The folder may not exist yet, so it is made before the file is written into it. An empty
  // content is not refused here.
  if (auto problem = make_dirs(*dir)) return Outcome::failure(*problem);
  if (auto problem = write_whole(*dir / filename, args.text("content"))) return Outcome::failure(*problem);
  return Outcome::success();
}

}  // namespace

// read_args checks these keys in the order listed, so the first bad one is reported.
CommandEntry write_knowledge_command() {
  return {"write_knowledge",
          CommandKind::Sync,
          CommandContext::None,
          {{"workspaceName", ArgKind::Text},
           {"projectId", ArgKind::Text},
           {"filename", ArgKind::Text},
           {"content", ArgKind::Text}},
          write_knowledge};
}

}  // namespace morvik
