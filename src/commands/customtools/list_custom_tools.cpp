// list_custom_tools: the manifest of every tool folder, in the order the
// folder listing yields them. A tool whose tool.json cannot be read or parsed
// is left out with a line on standard error.
#include <cstdio>
#include <variant>

#include "commands/customtools/commands.hpp"
#include "commands/customtools/manifest.hpp"
#include "commands/customtools/tool_folder.hpp"
#include "commands/customtools/leftovers.hpp"
#include "platform/atomic_file.hpp"
#include "platform/stale_temp_files.hpp"
#include "platform/utf8.hpp"

namespace morvik::customtools {

namespace {

namespace fs = std::filesystem;

void error_line(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

Outcome list_custom_tools(App&, const Args&) {
  auto dir = custom_tools_dir();
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    ec.clear();
    fs::create_directories(dir, ec);
    if (ec) return Outcome::failure("Kann custom-tools Ordner nicht erstellen: " + platform::os_error_text(ec));
  }
  remove_custom_tool_leftovers_once(dir);
  fs::directory_iterator it(dir, ec);
  if (ec) return Outcome::failure("Kann custom-tools nicht lesen: " + platform::os_error_text(ec));

  Json tools = Json::array();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // A new tool still being put together (or cut short) is no tool yet.
    if (platform::is_atomic_temp_name(it->path().filename().native())) continue;
    if (!fs::is_directory(it->path(), sec)) continue;  // follows links: a link to a folder counts
    fs::path manifest_path = it->path() / "tool.json";
    if (!fs::exists(manifest_path, sec)) continue;
    std::string text;
    std::error_code rec;
    if (!platform::read_file(manifest_path, text, rec)) {
      error_line("Kann " + path_text(manifest_path) + " nicht lesen: " + platform::os_error_text(rec));
      continue;
    }
    if (!platform::is_valid_utf8(text)) {
      error_line("Kann " + path_text(manifest_path) + " nicht lesen: stream did not contain valid UTF-8");
      continue;
    }
    auto read = read_manifest(text);
    if (auto* fault = std::get_if<std::string>(&read)) {
      error_line("Fehler beim Parsen von " + path_text(manifest_path) + ": " + *fault);
      continue;
    }
    tools.push_back(manifest_json(std::get<CustomToolManifest>(read)));
  }
  if (ec) return Outcome::failure("Verzeichnis-Fehler: " + platform::os_error_text(ec));
  return Outcome::success(std::move(tools));
}

}  // namespace

CommandEntry list_custom_tools_command() {
  return {"list_custom_tools", CommandKind::Async, CommandContext::None, {}, list_custom_tools};
}

}  // namespace morvik::customtools
