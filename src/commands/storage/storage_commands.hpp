// The workspace, chat and knowledge storage commands (synchronous), one per file.
#pragma once
#include "lib/command_table.hpp"

namespace morvik {

// These factories are how register_storage_commands gets at handlers such as list_chats, which sit
// in unnamed namespaces of their own source files. Calling one just returns an entry; the caller
// still has to add it to a table.
CommandEntry list_workspaces_command();
CommandEntry get_workspace_command();
CommandEntry save_workspace_command();
CommandEntry delete_workspace_command();
CommandEntry save_chat_command();
CommandEntry load_chat_command();
CommandEntry delete_chat_command();
CommandEntry archive_chat_command();
CommandEntry list_chats_command();
CommandEntry load_archived_chat_command();
CommandEntry delete_archived_chat_command();
CommandEntry list_knowledge_command();
CommandEntry read_knowledge_command();
CommandEntry write_knowledge_command();
CommandEntry read_all_knowledge_command();

}  // namespace morvik
