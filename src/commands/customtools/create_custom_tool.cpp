// create_custom_tool: writes a tool's folder, its tool.json and its script;
// the tool appears whole or not at all (see tool_writer.hpp).
// The name and the script file name are checked before any path is built, so
// nothing can be written outside the tool's own folder.
#include "commands/customtools/commands.hpp"
#include "commands/customtools/manifest.hpp"
#include "commands/customtools/tool_folder.hpp"
#include "commands/customtools/leftovers.hpp"
#include "commands/customtools/tool_writer.hpp"

namespace morvik::customtools {

namespace {

Outcome create_custom_tool(App&, const Args& a) {
  const std::string& name = a.text("name");
  const std::string& script_name = a.text("scriptFilename");
  if (!tool_name_chars_ok(name)) return Outcome::failure("Tool-Name darf nur Buchstaben, Zahlen, - und _ enthalten");
  // An empty name would put the tool's files straight into the tools folder.
  if (name.empty()) return Outcome::failure("Tool-Name darf nicht leer sein");
  if (!is_plain_file_name(script_name))
    return Outcome::failure("Ungueltiger Script-Dateiname: '" + script_name +
                            "' (nur ein Dateiname ohne Ordner ist erlaubt)");
  // The script would replace the manifest just written (in any case, for file systems that ignore it).
  if (is_manifest_name(script_name))
    return Outcome::failure("Ungueltiger Script-Dateiname: '" + script_name + "' (tool.json ist das Manifest des Tools)");

  const auto tools_dir = custom_tools_dir();
  remove_custom_tool_leftovers_once(tools_dir);

  CustomToolManifest m;
  m.name = name;
  m.description = a.text("description");
  m.parameters = sorted_keys(a.json("parameters"));
  m.script = script_name;
  m.timeout_ms = 30000;
  m.created_at = rfc3339_utc_now();
  m.created_by = "ai";

  std::string text;
  try {
    text = manifest_file_text(m);
  } catch (const std::exception& e) {
    return Outcome::failure(std::string("JSON Serialisierung fehlgeschlagen: ") + e.what());
  }
  if (auto failed = write_tool_files(tools_dir, name, {text, script_name, a.text("scriptContent")}))
    return Outcome::failure(*failed);
  return Outcome::success(manifest_json(m));
}

}  // namespace

CommandEntry create_custom_tool_command() {
  return {"create_custom_tool",
          CommandKind::Async,
          CommandContext::None,
          {{"name", ArgKind::Text},
           {"description", ArgKind::Text},
           {"parameters", ArgKind::AnyJson},
           {"scriptFilename", ArgKind::Text},
           {"scriptContent", ArgKind::Text}},
          create_custom_tool};
}

}  // namespace morvik::customtools
