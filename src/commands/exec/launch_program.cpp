// launch_program: writes the command line into a shell script and opens it in
// a terminal of its own (the setting "terminal"); with checkPorts a detached
// watch probes 127.0.0.1 and sends `server:ready` for the first port that
// accepts.
//
// The script lives in a private per-user folder (mode 0700) under a unique
// name created exclusively, so another user cannot plant or read it and two
// quick launches never share a file. It removes itself once the shell has
// opened it. The title and the folder are quoted for sh; the command line
// runs as given, since running it is the point.
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "commands/exec/exec_commands.hpp"
#include "commands/exec/launch_script.hpp"
#include "platform/atomic_file.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"

namespace morvik {

namespace {

using namespace std::chrono_literals;

void log_line(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string text = "[launch_program] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string port_list(const std::vector<uint16_t>& ports) {
  std::string s = "[";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(ports[i]);
  }
  return s + "]";
}

// One connection attempt to 127.0.0.1:port, abandoned after 300 ms.
asio::awaitable<bool> port_answers(uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  auto socket = std::make_shared<asio::ip::tcp::socket>(ex);
  asio::steady_timer guard(ex, 300ms);
  guard.async_wait([socket](std::error_code ec) {
    if (!ec) {
      std::error_code ignored;
      socket->close(ignored);
    }
  });
  std::error_code ec;
  co_await socket->async_connect({asio::ip::address_v4::loopback(), port}, asio::redirect_error(asio::use_awaitable, ec));
  guard.cancel();
  bool open = !ec && socket->is_open();
  std::error_code ignored;
  socket->close(ignored);
  co_return open;
}

asio::awaitable<void> wait_for_ports(App& app, std::vector<uint16_t> ports) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  for (int pass = 1; pass <= 40; ++pass) {
    timer.expires_after(500ms);
    co_await timer.async_wait(asio::use_awaitable);
    for (uint16_t port : ports) {
      if (!co_await port_answers(port)) continue;
      log_line("Port " + std::to_string(port) + " offen nach " + std::to_string(pass * 500) + "ms");
      timer.expires_after(2000ms);
      co_await timer.async_wait(asio::use_awaitable);
      std::string address = "http://localhost:" + std::to_string(port);
      log_line("Emitting server:ready: " + address);
      if (app.emit("server:ready", Json(address)))
        log_line("Event emittiert");
      else
        log_line("Event Fehler: Event konnte nicht gesendet werden");
      co_return;
    }
  }
  log_line("Timeout - kein Port hat geantwortet");
}

Outcome launch_program(App& app, const Args& args) {
  const std::string& command = args.text("command");
  std::string title = args.opt_text("title").value_or("Morvik");
  std::string folder = args.opt_text("cwd").value_or(".");

  std::string script_path, error;
  if (!write_launch_script(launch_script_text(title, folder, command), script_path, error))
    return Outcome::failure("Batch-Datei schreiben fehlgeschlagen: " + error);

  auto argv = platform::split_command_words(platform::setting("terminal", "x-terminal-emulator -e"));
  if (argv.empty()) {
    ::unlink(script_path.c_str());
    return Outcome::failure("Start fehlgeschlagen: kein Terminal eingestellt");
  }
  argv.push_back("/bin/sh");
  argv.push_back(script_path);
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  // Not waited for and not tracked: the runner drains its output and reaps it.
  if (!platform::Child::spawn(spec, {}, error)) {
    ::unlink(script_path.c_str());
    return Outcome::failure("Start fehlgeschlagen: " + error);
  }

  if (auto ports = args.opt_u16_list("checkPorts")) {
    log_line("Port-Checker gestartet fuer: " + port_list(*ports));
    asio::co_spawn(asio::make_strand(app.runtime().io()), wait_for_ports(app, *ports), asio::detached);
  }
  return Outcome::success(Json("Programm gestartet: " + command));
}

}  // namespace

CommandEntry launch_program_command() {
  return {"launch_program", CommandKind::Async, CommandContext::App,
          {{"command", ArgKind::Text}, {"cwd", ArgKind::OptText}, {"title", ArgKind::OptText},
           {"checkPorts", ArgKind::OptU16List}},
          launch_program};
}

}  // namespace morvik
