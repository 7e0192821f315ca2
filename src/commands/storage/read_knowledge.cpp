// read_knowledge: the text of one knowledge file of a project.
#include "commands/storage/knowledge_helpers.hpp"
#include "commands/storage/storage_commands.hpp"

namespace morvik {

namespace {

// Names are tested in the order workspace, project, file, and the first bad one decides the error
// text.
Outcome read_knowledge(App&, const Args& args) {
  using namespace storage;
  const std::string& project_id = args.text("projectId");
  const std::string& filename = args.text("filename");
  std::string error;
  auto dir = knowledge_dir(args.text("workspaceName"), project_id, error);
  if (!dir) return Outcome::failure(error);
  // This has to precede the join below: appending an absolute path with `/` would discard the
  // folder, and ".." would lead out of it.
  if (!is_plain_name(filename)) return Outcome::failure(bad_file_name(filename));
  fs::path file = *dir / filename;
  // Tested separately so that a missing file gets a message with project and file name, such as
  // "p1/x.md", instead of a system error.
  if (!exists_here(file)) return Outcome::failure("Knowledge-Datei nicht gefunden: " + project_id + "/" + filename);
  std::string text;
  if (auto problem = read_utf8(file, text)) return Outcome::failure(*problem);
  return Outcome::success(std::move(text));
}

}  // namespace

CommandEntry read_knowledge_command() {
  return {"read_knowledge",
          CommandKind::Sync,
          CommandContext::None,
          {{"workspaceName", ArgKind::Text}, {"projectId", ArgKind::Text}, {"filename", ArgKind::Text}},
          read_knowledge};
}

}  // namespace morvik
