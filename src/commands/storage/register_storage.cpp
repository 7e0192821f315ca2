// Commands of this area, in the order of the command table.
#include "commands/storage/storage_commands.hpp"
#include "lib/command_table.hpp"

namespace morvik {

// Adds the entries one by one, so the sequence of these calls is the sequence in the table. A new
// storage command needs its factory declared in storage_commands.hpp and a call here; defining the
// factory alone does not register it.
void register_storage_commands(CommandTable& table) {
  table.add(list_workspaces_command());
  table.add(get_workspace_command());
  table.add(save_workspace_command());
  table.add(delete_workspace_command());
  table.add(save_chat_command());
  table.add(load_chat_command());
  table.add(delete_chat_command());
  table.add(archive_chat_command());
  table.add(list_chats_command());
  table.add(load_archived_chat_command());
  table.add(delete_archived_chat_command());
  table.add(list_knowledge_command());
  table.add(read_knowledge_command());
  table.add(write_knowledge_command());
  table.add(read_all_knowledge_command());
}

}  // namespace morvik
