// What every remote action shares: the client's argument list, the quoting
// of values for the remote shell, and the one-shot run of a remote command.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ssh/ssh_state.hpp"

namespace morvik {

// The client program: setting "ssh" (default "ssh", searched on PATH).
std::string ssh_program();

// Wraps the value in single quotes; a quote inside becomes '\'' so that a
// POSIX shell takes every character literally.
std::string shell_quote(std::string_view value);

// A path for the remote shell, quoted as above, except that a leading "~" or
// "~/" stands for the login's home ("$HOME"), as it does typed on a shell.
// "~name" and a "~" further in stay literal.
std::string quote_remote_path(std::string_view path);

// The fixed options, then -i KEY when a key is given, -p PORT when not 22.
std::vector<std::string> ssh_base_args(const SshConnection& c);

// The whole argv: program, options, "-t" for an interactive shell, "--",
// USER@HOST, and the remote command when there is one.
std::vector<std::string> ssh_argv(const SshConnection& c, bool interactive,
                                  const std::optional<std::string>& remote_command);

struct SshRun {
  std::string stdout_text;
  std::string stderr_text;
  int32_t exit_code = 0;
};

// Runs the remote command once. Returns the error text ("SSH konnte nicht
// gestartet werden: {}", "SSH Timeout ueberschritten") or nothing. A non-zero
// exit code is no error here. After a time-out the client keeps running on
// its own and is reaped when it ends.
std::optional<std::string> ssh_exec(const SshConnection& c, const std::string& remote_command,
                                    std::chrono::milliseconds timeout, SshRun& out);

// Leading and trailing white space removed.
std::string trim(std::string_view text);

// Stops a remote shell's ssh process (its whole group) and waits for its end.
void stop_ssh_shell(SshShell& shell);

}  // namespace morvik
