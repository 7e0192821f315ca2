// Writing a tool's files so that a tool appears whole or not at all: a new
// tool is put together in a staging folder beside the others and renamed
// into place; an existing tool gets its script first and its manifest last,
// each file replaced atomically, so its manifest never names a script that
// is not there yet.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvik::customtools {

struct ToolFiles {
  std::string manifest_text;
  std::string script_name;
  std::string script_content;
};

// Called after each step ("folder", "script", "manifest", "renamed"); a test
// stops the process there to see what a crash at that point leaves.
using StepHook = std::function<void(std::string_view step)>;

// Writes the tool `name` below `tools_dir`. Answers the error text
// ("Kann Tool-Ordner nicht erstellen: ...", "Kann tool.json nicht schreiben:
// ...", "Kann Script nicht schreiben: ...") or nothing on success.
std::optional<std::string> write_tool_files(const std::filesystem::path& tools_dir, const std::string& name,
                                            const ToolFiles& files, const StepHook& step = {});

// The staging folder's name for a tool: "<name>.tmp-<process id>-<10 characters 0-9a-z>",
// the form of the atomic writes' temporary files.
std::string staging_name(const std::string& name);

}  // namespace morvik::customtools
