// The test-only command host: serves the release command table and the
// platform operations of window "main" (under the same access table) over
// standard input and output, for front-end tests against the real back end.
//
//   in:  one JSON object per line   {"id": <any>, "cmd": "<name>", "args": {...}}
//   out: one JSON object per line   {"id", "ok": true, "value"} | {"id", "ok": false, "error"}
//                                   {"event": "<name>", "payload": <value>}
//
// Synchronous commands run on the reading thread one at a time, as on the
// shell's UI thread; asynchronous ones and program runs answer from the task
// runtime. The host ends when its input closes: it ends every process it
// started (it is their subreaper, so orphans come back to it) and exits.
// Never installed, and not part of the release executable.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/claude/claude_discovery.hpp"
#include "commands/composition.hpp"
#include "config/access_table.hpp"
#include "config/app_config.hpp"
#include "lib/app.hpp"
#include "lib/command_table.hpp"
#include "lib/plugin_ops.hpp"
#include "platform/opener.hpp"
#include "platform/private_files.hpp"

namespace morvik::testonly {

namespace {

std::mutex g_out_mutex;
std::atomic<int> g_open_calls{0};

void write_line(const Json& message) {
  std::string line = dump_compact(message);
  line += '\n';
  std::lock_guard lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

class LineReply final : public Reply {
 public:
  explicit LineReply(Json id) : id_(std::move(id)) { ++g_open_calls; }
  ~LineReply() override {
    if (!answered_) write_line(Json{{"id", id_}, {"ok", false}, {"error", "call ended without an answer"}});
    --g_open_calls;
  }
  void resolve(std::string json) override {
    answered_ = true;
    Json value = Json::parse(json, nullptr, false);
    if (value.is_discarded()) {
      write_line(Json{{"id", id_}, {"ok", false}, {"error", "answer is not valid JSON"}});
      return;
    }
    write_line(Json{{"id", id_}, {"ok", true}, {"value", std::move(value)}});
  }
  void reject(std::string text) override {
    answered_ = true;
    write_line(Json{{"id", id_}, {"ok", false}, {"error", std::move(text)}});
  }

 private:
  Json id_;
  bool answered_ = false;
};

class LineEvents final : public EventSink {
 public:
  void deliver(std::string name, std::string payload_json) override {
    Json payload = Json::parse(payload_json, nullptr, false);
    write_line(Json{{"event", std::move(name)}, {"payload", payload.is_discarded() ? Json() : std::move(payload)}});
  }
};

// Every descendant of this process, found through /proc (children first
// listed by their parent id, then theirs).
std::set<pid_t> descendants() {
  std::map<pid_t, std::vector<pid_t>> children;
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid) children[ppid].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::set<pid_t> out;
  std::vector<pid_t> todo{::getpid()};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children[p])
      if (out.insert(c).second) todo.push_back(c);
  }
  return out;
}

void signal_all(const std::set<pid_t>& pids, int sig) {
  for (pid_t p : pids) {
    pid_t group = ::getpgid(p);
    if (group > 0 && group != ::getpgrp()) ::kill(-group, sig);
    ::kill(p, sig);
  }
}

// Ends every process this host started, with their process groups. Calls
// still running may start a process while this runs, so it goes on until
// no call is open (or two seconds have passed) and no process is left.
void stop_started_processes() {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::seconds(2);
  int quiet_rounds = 0;
  for (int round = 0; quiet_rounds < 2; ++round) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    auto pids = descendants();
    if (pids.empty() && (g_open_calls == 0 || clock::now() > deadline)) {
      ++quiet_rounds;
    } else {
      quiet_rounds = 0;
      signal_all(pids, round < 4 ? SIGTERM : SIGKILL);
    }
    if (round > 400) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

PluginContext plugin_context(const config::AccessTable& table) {
  static const config::AppConfig app_config = config::make_app_config();
  static const config::PackageInfo package = config::make_package_info();
  PluginContext ctx;
  ctx.table = &table;
  ctx.folders = current_scope_folders();
  ctx.caller = config::Caller{true, "main"};
  ctx.app_name = package.name;
  ctx.app_version = package.version_text;
  ctx.app_identifier = app_config.identifier;
  ctx.open_target = [](const std::string& target) { return platform::open_with_system(target); };
  ctx.discovered_claude = []() -> std::optional<std::string> {
    if (auto p = claude::find_claude_binary()) return p->string();
    return std::nullopt;
  };
  return ctx;
}

}  // namespace

int run_host() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::signal(SIGPIPE, SIG_IGN);
  platform::tighten_private_folders();
  static App app;
  if (!register_managed_states(app.states())) {
    std::fprintf(stderr, "state type registered twice\n");
    return 101;
  }
  app.set_event_sink(std::make_shared<LineEvents>());
  const CommandTable& table = command_table();
  static const config::AccessTable access = config::make_access_table();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      write_line(Json{{"id", message.is_object() && message.contains("id") ? message["id"] : Json()},
                      {"ok", false},
                      {"error", "invalid call"}});
      continue;
    }
    Json id = message.contains("id") ? message["id"] : Json();
    std::string cmd = message["cmd"].get<std::string>();
    auto args = std::make_shared<Json>(message.contains("args") && message["args"].is_object() ? message["args"]
                                                                                                : Json::object());
    auto reply = std::make_shared<LineReply>(id);
    if (cmd.rfind("plugin:", 0) == 0) {
      run_plugin_operation_queued(app, plugin_context(access), cmd, std::move(*args), reply);
      continue;
    }
    if (!dispatch_command_queued(app, table, cmd, std::move(args), false, reply)) reply->reject(command_not_found(cmd));
  }
  // Calls still waiting in the ordered queue are answered before the host ends.
  std::promise<void> queue_done;
  app.runtime().post_ordered([&queue_done] { queue_done.set_value(); });
  queue_done.get_future().wait();
  stop_started_processes();
  std::fflush(stdout);
  // Runtime threads may still hold calls of ended processes: leave without
  // tearing them down.
  std::_Exit(0);
}

}  // namespace morvik::testonly

int main() { return morvik::testonly::run_host(); }
