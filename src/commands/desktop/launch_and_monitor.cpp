// launch_and_monitor: starts a command line through /bin/sh and waits for a
// window with a given title, for a local TCP port, or half a second. The
// started program runs on untracked; a thread of the process runner waits
// for it, so it never lingers as a zombie.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "commands/desktop/automation_records.hpp"
#include "commands/desktop/automation_runner.hpp"
#include "commands/desktop/desktop_commands.hpp"
#include "commands/desktop/title_match.hpp"
#include "platform/process.hpp"

namespace morvik {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kDefaultPortTimeoutMs = 15'000;
constexpr int kWindowTries = 60;

uint64_t ms_since(Clock::time_point start) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool port_answers(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

// One look at the X11 client windows. Fails only when the helper cannot be
// started; a helper that fails or hangs counts as "not found this time".
bool window_present(const std::string& title, bool& present, std::string& error) {
  present = false;
  automation::HelperOutput out;
  if (!automation::run_helper("x-windows", Json::object(), std::chrono::seconds(20), out, error))
    return out.timed_out;
  if (out.exit_code != 0) return true;
  Json list = Json::parse(out.stdout_text, nullptr, false);
  if (!list.is_array()) return true;
  for (const auto& w : list) {
    if (!w.is_object() || !w.contains("name") || !w["name"].is_string()) continue;
    const auto& name = w["name"].get_ref<const std::string&>();
    if (automation::equals_ignore_case(name, title) || automation::title_contains(name, title)) {
      present = true;
      return true;
    }
  }
  return true;
}

Outcome launch_and_monitor(App&, const Args& args) {
  const std::string& command = args.text("command");
  auto cwd = args.opt_text("cwd");
  auto wait_window = args.opt_text("waitForWindow");
  auto wait_port = args.opt_u16("waitForPort");
  uint64_t timeout_ms = args.opt_u64("timeoutMs").value_or(kDefaultPortTimeoutMs);
  const auto start = Clock::now();

  // The outer shell turns into the one that runs the line, with no input and
  // its output going nowhere; the pid stays the same.
  platform::ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", "exec /bin/sh -c \"$1\" </dev/null >/dev/null 2>&1", "sh", command};
  if (cwd) spec.cwd = *cwd;
  std::string error;
  auto child = platform::Child::spawn(spec, {}, error);
  if (!child) return Outcome::failure("Start fehlgeschlagen: " + error);
  automation::LaunchMonitorResult r;
  r.pid = static_cast<uint32_t>(child->pid());
  child.reset();  // the runner's own thread waits for it and reaps it

  if (wait_window) {
    bool present = false;
    for (int i = 0; i < kWindowTries; ++i) {
      if (!window_present(*wait_window, present, error)) return Outcome::failure(error);
      if (present) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    r.window_title = *wait_window;
    r.ready = present;
    r.startup_time_ms = ms_since(start);
    r.message = present ? "Fenster '" + *wait_window + "' erschienen nach " + std::to_string(ms_since(start)) + "ms"
                        : "Timeout: Fenster '" + *wait_window + "' nicht erschienen";
  } else if (wait_port) {
    const auto now = Clock::now();
    auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
    auto deadline = timeout_ms >= static_cast<uint64_t>(room) ? Clock::time_point::max()
                                                              : now + std::chrono::milliseconds(timeout_ms);
    bool open = false;
    while (Clock::now() < deadline) {
      if (port_answers(*wait_port)) {
        open = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    r.port_open = open;
    r.ready = open;
    r.startup_time_ms = ms_since(start);
    r.message = open ? "Port " + std::to_string(*wait_port) + " offen nach " + std::to_string(ms_since(start)) + "ms"
                     : "Timeout: Port " + std::to_string(*wait_port) + " nicht offen";
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r.ready = true;
    r.startup_time_ms = ms_since(start);
    r.message = "Gestartet (PID: " + std::to_string(*r.pid) + ")";
  }
  return Outcome::success(automation::to_json(r));
}

}  // namespace

CommandEntry launch_and_monitor_command() {
  return {"launch_and_monitor", CommandKind::Async, CommandContext::None,
          {{"command", ArgKind::Text},
           {"cwd", ArgKind::OptText},
           {"waitForWindow", ArgKind::OptText},
           {"waitForPort", ArgKind::OptU16},
           {"timeoutMs", ArgKind::OptU64}},
          launch_and_monitor};
}

}  // namespace morvik
