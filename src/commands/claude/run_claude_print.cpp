// run_claude_print: asks the Claude Code CLI one question in print mode and
// answers its whole standard output. No events, no shared state.
#include "commands/claude/claude_commands.hpp"
#include "commands/claude/claude_discovery.hpp"
#include "commands/claude/console.hpp"
#include "commands/claude/text_trim.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace morvik::claude {

namespace {

namespace fs = std::filesystem;

// A system prompt this long or longer goes to stdin instead of the command line.
constexpr size_t kSystemPromptArgLimit = 2000;

Outcome body(App&, const Args& args) {
  const std::string& prompt = args.text("prompt");
  auto system_prompt = args.opt_text("systemPrompt");
  auto model = args.opt_text("model");
  auto cwd = args.opt_text("cwd");
  auto allowed_tools = args.opt_text("allowedTools");

  auto program = find_claude_binary();
  if (!program) return Outcome::failure(std::string(kNotFound));
  console_line("[Claude Print] Binary: " + platform::utf8_lossy(program->native()));

  const bool system_on_line = system_prompt && system_prompt->size() < kSystemPromptArgLimit;
  platform::ProcessSpec spec;
  spec.argv = {program->native(), "--print"};
  if (allowed_tools && !allowed_tools->empty()) spec.argv.insert(spec.argv.end(), {"--allowedTools", *allowed_tools});
  if (model) spec.argv.insert(spec.argv.end(), {"--model", *model});
  if (system_on_line) spec.argv.insert(spec.argv.end(), {"--system-prompt", *system_prompt});
  // No prompt argument: the CLI reads the prompt from stdin. A "-" here would be read as the
  // prompt's first line, with stdin appended after it.
  spec.env_unset.push_back("CLAUDECODE");
  if (cwd && !cwd->empty()) {
    std::error_code ec;
    // Any existing entry is taken; a file makes the start fail.
    if (fs::exists(fs::path(*cwd), ec)) spec.cwd = fs::path(*cwd);
  }

  platform::CaptureOptions options;
  if (system_prompt && !system_on_line)
    options.stdin_data = "[System Instructions]\n" + *system_prompt + "\n[/System Instructions]\n\n" + prompt;
  else
    options.stdin_data = prompt;

  // stdin is written while both outputs are read, so neither a long prompt nor
  // a long answer can block the other side. A failed write kills and reaps
  // the child.
  platform::CaptureResult result;
  std::string error;
  if (!platform::run_capture(spec, options, result, error))
    return Outcome::failure("Claude CLI Start fehlgeschlagen: " + error);
  if (result.stdin_failed) return Outcome::failure("Prompt senden fehlgeschlagen: " + result.stdin_error);
  if (!result.exit_code) return Outcome::failure("Claude CLI Warten fehlgeschlagen: " + std::string("kein Exit-Code"));
  if (*result.exit_code == 0) {
    std::string answer = trim_unicode_space(result.stdout_text);
    console_line("[Claude Print] Antwort: " + std::to_string(answer.size()) + " bytes");
    return Outcome::success(answer);
  }
  console_line("[Claude Print] Fehler: " + result.stderr_text);
  return Outcome::failure("Claude CLI Fehler (code " + std::to_string(*result.exit_code) + "): " + result.stderr_text);
}

}  // namespace

CommandEntry run_claude_print_command() {
  return {"run_claude_print",
          CommandKind::Async,
          CommandContext::None,
          {{"prompt", ArgKind::Text},
           {"systemPrompt", ArgKind::OptText},
           {"model", ArgKind::OptText},
           {"cwd", ArgKind::OptText},
           {"allowedTools", ArgKind::OptText}},
          body};
}

}  // namespace morvik::claude
