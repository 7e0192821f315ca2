#include "commands/ssh/ssh_exec.hpp"

#include "platform/settings.hpp"

namespace morvik {

std::string ssh_program() { return platform::setting("ssh", "ssh"); }

std::string shell_quote(std::string_view value) {
  std::string out = "'";
  for (char ch : value) {
    if (ch == '\'')
      out += "'\\''";
    else
      out += ch;
  }
  out += "'";
  return out;
}

std::string quote_remote_path(std::string_view path) {
  if (path == "~") return "\"$HOME\"";
  if (path.substr(0, 2) != "~/") return shell_quote(path);
  std::string_view rest = path.substr(2);
  return "\"$HOME\"/" + (rest.empty() ? std::string() : shell_quote(rest));
}

std::vector<std::string> ssh_base_args(const SshConnection& c) {
  std::vector<std::string> args = {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new",
                                   "-o", "ConnectTimeout=10"};
  if (c.key_path && !c.key_path->empty()) {
    args.push_back("-i");
    args.push_back(*c.key_path);
  }
  if (c.port != 22) {
    args.push_back("-p");
    args.push_back(std::to_string(c.port));
  }
  return args;
}

std::vector<std::string> ssh_argv(const SshConnection& c, bool interactive,
                                  const std::optional<std::string>& remote_command) {
  std::vector<std::string> argv = {ssh_program()};
  for (auto& a : ssh_base_args(c)) argv.push_back(std::move(a));
  if (interactive) argv.push_back("-t");
  argv.push_back("--");
  argv.push_back(c.user + "@" + c.host);
  if (remote_command) argv.push_back(*remote_command);
  return argv;
}

std::optional<std::string> ssh_exec(const SshConnection& c, const std::string& remote_command,
                                    std::chrono::milliseconds timeout, SshRun& out) {
  platform::ProcessSpec spec;
  spec.argv = ssh_argv(c, false, remote_command);
  platform::CaptureOptions options;
  options.timeout = timeout;
  platform::CaptureResult result;
  std::string error;
  if (!platform::run_capture(spec, options, result, error)) return "SSH konnte nicht gestartet werden: " + error;
  if (result.timed_out) return std::string("SSH Timeout ueberschritten");
  out.stdout_text = std::move(result.stdout_text);
  out.stderr_text = std::move(result.stderr_text);
  out.exit_code = result.exit_code.value_or(-1);
  return std::nullopt;
}

std::string trim(std::string_view text) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

void stop_ssh_shell(SshShell& shell) {
  if (shell.child) {
    shell.child->kill_group(std::chrono::milliseconds(500));
    // SIGKILL follows the grace time, so the end comes; the bound only
    // guards against a process that cannot be stopped at all.
    shell.ended->wait_for(std::chrono::seconds(10), [&] { return shell.ended->exited; });
  }
  shell.child.reset();
  shell.stdin_sender.reset();  // ends the input writer
}

}  // namespace morvik
