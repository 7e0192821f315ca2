// execute_custom_tool: runs one tool's script with its interpreter. The call's
// parameters reach the script only through environment variables (data, never
// part of a command line); the wait is bounded by the tool's time-out, after
// which the script runs on untracked.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <sys/stat.h>
#include <variant>

#include "commands/customtools/commands.hpp"
#include "commands/customtools/manifest.hpp"
#include "commands/customtools/tool_folder.hpp"
#include "commands/customtools/tool_output.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"
#include "platform/utf8.hpp"

namespace morvik::customtools {

namespace {

constexpr uint64_t kDefaultTimeoutMs = 30000;

std::string upper(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string lower(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Program and leading arguments for a script, by its lower-cased extension.
// Each program is a setting (MORVIK_<KEY> overrides it):
//   python       .py              "python3"
//   node         .js              "node"
//   bash         .sh, .bash       "bash"
//   powershell   .ps1             "pwsh" (PowerShell 7 where installed)
//   batch_shell  .bat, .cmd       "/bin/sh", the stand-in for the Windows command interpreter
struct Interpreter {
  std::string program;
  std::vector<std::string> args;
};

std::optional<Interpreter> interpreter_for(const std::string& ext) {
  if (ext == "py") return Interpreter{platform::setting("python", "python3"), {}};
  if (ext == "js") return Interpreter{platform::setting("node", "node"), {}};
  if (ext == "sh" || ext == "bash") return Interpreter{platform::setting("bash", "bash"), {}};
  if (ext == "ps1")
    return Interpreter{platform::setting("powershell", "pwsh"),
                       {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"}};
  // Batch files go to the command interpreter that stands in for cmd.exe here.
  if (ext == "bat" || ext == "cmd") return Interpreter{platform::setting("batch_shell", "/bin/sh"), {}};
  return std::nullopt;
}

std::string extension_of(const std::string& script) {
  auto dot = script.rfind('.');
  return lower(dot == std::string::npos ? script : script.substr(dot + 1));
}

// TOOL_PARAM_<KEY> for each key of an object (in byte order of the keys; a
// later key that gives the same name wins), then TOOL_PARAMS.
std::vector<std::pair<std::string, std::string>> tool_environment(const Json& params) {
  Json sorted = sorted_keys(params);
  std::vector<std::pair<std::string, std::string>> env;
  auto set = [&env](std::string name, std::string value) {
    for (auto& [k, v] : env)
      if (k == name) {
        v = std::move(value);
        return;
      }
    env.emplace_back(std::move(name), std::move(value));
  };
  if (sorted.is_object()) {
    for (auto it = sorted.begin(); it != sorted.end(); ++it) {
      const Json& v = it.value();
      set("TOOL_PARAM_" + upper(it.key()), v.is_string() ? v.get<std::string>() : dump_compact(v));
    }
  }
  set("TOOL_PARAMS", dump_compact(sorted));
  return env;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The runner's deadline is "now + time-out"; a time-out beyond what the clock
// can hold means no limit.
std::optional<std::chrono::milliseconds> wait_limit(uint64_t ms) {
  using Clock = std::chrono::steady_clock;
  auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - Clock::now()).count();
  const int64_t margin = 24LL * 3600 * 1000;  // the runner reads the clock again a moment later
  if (room <= margin || ms >= static_cast<uint64_t>(room - margin)) return std::nullopt;
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

Outcome execute_custom_tool(App&, const Args& a) {
  const std::string& name = a.text("name");
  const Json& params = a.json("params");
  auto cwd = a.opt_text("cwd");
  const std::string not_found = "Tool '" + name + "' nicht gefunden";
  if (!is_tool_name(name)) return Outcome::failure(not_found);

  auto tool_dir = custom_tools_dir() / name;
  auto manifest_path = tool_dir / "tool.json";
  struct stat st{};
  if (::stat(manifest_path.c_str(), &st) != 0) return Outcome::failure(not_found);

  std::string text;
  std::error_code ec;
  if (!platform::read_file(manifest_path, text, ec))
    return Outcome::failure("Kann Manifest nicht lesen: " + platform::os_error_text(ec));
  if (!platform::is_valid_utf8(text))
    return Outcome::failure("Kann Manifest nicht lesen: stream did not contain valid UTF-8");
  auto read = read_manifest(text);
  if (auto* fault = std::get_if<std::string>(&read)) return Outcome::failure("Manifest ungueltig: " + *fault);
  const auto& m = std::get<CustomToolManifest>(read);

  // The script must be a file of the tool's own folder; a manifest (written by
  // hand or imported) cannot point the run at a file elsewhere.
  const std::string script_missing = "Script '" + m.script + "' nicht gefunden in Tool '" + name + "'";
  if (!is_plain_file_name(m.script)) return Outcome::failure(script_missing);
  auto script_path = tool_dir / m.script;
  if (::stat(script_path.c_str(), &st) != 0) return Outcome::failure(script_missing);

  const uint64_t timeout_ms = m.timeout_ms.value_or(kDefaultTimeoutMs);

  platform::ProcessSpec proc;
  if (m.interpreter) {
    proc.argv = {*m.interpreter};
  } else {
    std::string ext = extension_of(m.script);
    auto interp = interpreter_for(ext);
    if (!interp)
      return Outcome::failure("Unbekannte Script-Endung: ." + ext + " - Nutze .ps1, .py, .js, .bat oder .sh");
    proc.argv = {interp->program};
    proc.argv.insert(proc.argv.end(), interp->args.begin(), interp->args.end());
  }
  proc.argv.push_back(path_text(script_path));
  if (cwd) proc.cwd = std::filesystem::path(*cwd);
  proc.env_set = tool_environment(params);

  // A NUL cannot travel in an argument or a variable: refuse instead of cutting it off.
  bool nul = (cwd && has_nul(*cwd));
  for (const auto& arg : proc.argv) nul = nul || has_nul(arg);
  for (const auto& [k, v] : proc.env_set) nul = nul || has_nul(k) || has_nul(v);
  if (nul) return Outcome::failure("Script-Ausfuehrung fehlgeschlagen: " + platform::os_error_text(EINVAL));

  platform::CaptureOptions options;
  options.timeout = wait_limit(timeout_ms);
  platform::CaptureResult result;
  std::string error;
  if (!platform::run_capture(proc, options, result, error))
    return Outcome::failure("Script-Ausfuehrung fehlgeschlagen: " + error);

  CommandOutput out;
  if (result.timed_out) {
    out.stderr_text = "Timeout nach " + std::to_string(timeout_ms) + "ms";
    out.timed_out = true;
  } else {
    out.stdout_text = std::move(result.stdout_text);
    out.stderr_text = std::move(result.stderr_text);
    out.exit_code = result.exit_code;
  }
  return Outcome::success(command_output_json(out));
}

}  // namespace

CommandEntry execute_custom_tool_command() {
  return {"execute_custom_tool",
          CommandKind::Async,
          CommandContext::None,
          {{"name", ArgKind::Text}, {"params", ArgKind::AnyJson}, {"cwd", ArgKind::OptText}},
          execute_custom_tool};
}

}  // namespace morvik::customtools
