// ssh_read_directory: lists a remote folder with one ssh run of two stat
// calls (entries, then folders through the "*/" pattern) and answers the
// entries in listing order.
#include <set>

#include "commands/ssh/remote_records.hpp"
#include "commands/ssh/ssh_commands.hpp"
#include "commands/ssh/ssh_exec.hpp"
#include "platform/process.hpp"

namespace morvik {

namespace {

// The last component of a printed path; a trailing "/" is ignored.
std::string last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Decimal digits with one optional leading "+"; anything else gives 0.
uint64_t parse_size(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<remote::DirectoryEntry> parse_listing(const std::string& text) {
  std::vector<remote::DirectoryEntry> entries;
  std::set<std::string> seen;
  platform::LineSplitter lines;
  auto on_line = [&](std::string_view line) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
      auto bar = line.find('|', start);
      parts.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    if (parts.size() < 3) return;
    std::string name = last_component(parts[0]);
    if (name.empty() || seen.count(name)) return;
    if (name.front() == '.' || name == "target" || name == "__pycache__" || name == "node_modules") return;
    seen.insert(name);
    entries.push_back({name, std::string(parts[0]), parts[1].find("directory") != std::string_view::npos,
                       parse_size(parts[2])});
  };
  lines.feed(text, on_line);
  lines.finish(on_line);
  return entries;
}

Outcome ssh_read_directory(App& app, const Args& args) {
  auto state = app.states().get<SSHSessionState>();
  const std::string& id = args.text("serverId");
  std::lock_guard lock(state->connections->mutex);
  auto it = state->connections->value.find(id);
  if (it == state->connections->value.end()) return Outcome::failure("Keine SSH-Verbindung fuer Server: " + id);

  std::string q = quote_remote_path(args.text("path"));
  std::string remote = "stat -c '%n|%F|%s' " + q + "/* 2>/dev/null; stat -c '%n|%F|%s' " + q + "/*/ 2>/dev/null || true";
  SshRun run;
  if (auto error = ssh_exec(it->second, remote, std::chrono::seconds(10), run)) return Outcome::failure(*error);
  // The listing itself always succeeds on the server (a missing or empty
  // folder lists nothing), so a failed run is the connection failing:
  // unreachable, refused key. That is no empty folder.
  if (run.exit_code != 0) return Outcome::failure("Verzeichnis konnte nicht gelesen werden: " + trim(run.stderr_text));

  auto entries = parse_listing(run.stdout_text);
  remote::sort_entries(entries);
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(remote::to_json(e));
  return Outcome::success(std::move(list));
}

}  // namespace

CommandEntry ssh_read_directory_command() {
  return {"ssh_read_directory",
          CommandKind::Async,
          CommandContext::App,
          {{"serverId", ArgKind::Text}, {"path", ArgKind::Text}},
          ssh_read_directory};
}

}  // namespace morvik
