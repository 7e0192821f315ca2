// The stored records: WorkspaceConfig (with ServerConfig, ProjectConfig,
// ProjectLocation, KiConfig, KiProviderConfig, TelegramConfig),
// ChatMessageData (with ChatUsage) and ChatHistoryEntry.
//
// In memory a record is a Json object with its keys in declared order:
// optional workspace fields hold null when empty, except `group`, which is
// left out; absent optional message fields are left out; `toolCalls` values
// have their object keys sorted. Written files are that object pretty-printed;
// command replies are the same object compact. A server's `api_token` is
// plain in memory and protected in workspace.json.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/protect.hpp"

namespace morvik::storage {

// Reads workspace.json text. Throws ReadError ("... at line {} column {}").
Json read_workspace_file(std::string_view text);
// The same, unprotecting the tokens through `secrets` (one key look-up for many files).
Json read_workspace_file(std::string_view text, platform::SecretReader& secrets);
// The reader's message when the text is not a valid workspace file (no token is unprotected).
std::optional<std::string> workspace_text_problem(std::string_view text);
// The pretty file text. Throws std::runtime_error when a token cannot be protected.
std::string write_workspace_file(const Json& workspace);
// RecordReader of the `config` argument.
std::optional<std::string> read_workspace_arg(const Json& in, Json& out);

// Reads a chat file (current.json or an archived conversation). Throws ReadError.
Json read_messages_file(std::string_view text);
std::string write_messages_file(const Json& messages);
std::optional<std::string> messages_text_problem(std::string_view text);
// RecordReader of one element of the `messages` argument.
std::optional<std::string> read_message_arg(const Json& in, Json& out);

// Reads an archive entry file (<id>.meta.json). Throws ReadError.
Json read_history_entry_file(std::string_view text);
Json history_entry(std::string id, std::string title, std::string date, uint64_t message_count);

}  // namespace morvik::storage
