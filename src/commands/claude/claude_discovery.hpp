// Finding the Claude Code command-line tool that the user installed. The
// search runs afresh on every use and keeps nothing.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace morvik::claude {

// The failure texts of a search without result.
inline constexpr std::string_view kNotFoundLong =
    "Claude Code CLI nicht gefunden. Bitte installiere Claude Code ueber VS Code oder npm.";
inline constexpr std::string_view kNotFound = "Claude Code CLI nicht gefunden";

// Sources, in this order (every one but PATH lies under the home folder, and
// without a home folder there is no result at all):
//   1. an executable `claude` on PATH (absolute entries only)
//   2. <home>/.vscode/extensions/anthropic.claude-code-*/resources/native-binary/claude,
//      highest folder name (byte order) first
//   3. <home>/.claude/downloads/claude*: only the highest name is tried
//   4. <npm prefix>/bin/claude, the prefix taken from NPM_CONFIG_PREFIX, else
//      from the `prefix` line of <home>/.npmrc, else <home>/.npm-global
// An extensions or downloads folder that exists but cannot be listed ends the
// search without result. Never fails otherwise.
std::optional<std::filesystem::path> find_claude_binary();

}  // namespace morvik::claude
