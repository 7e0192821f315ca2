/*
 * Carries out plugin operations that a page requests by id, such as file access, running a program
 * or protecting a value. run_plugin_operation first asks config::check_operation, which also
 * receives the scopes list, then splits the id and picks the handler. Handlers return an Outcome
 * or throw on a bad argument; guarded turns the throw into a failure, and answer sends the result
 * to the Reply. File handlers also check each path against the scope before touching it. Running a
 * program goes to the runtime's blocking tasks, while the rest is answered on the thread that made
 * the call.
 */
#include "lib/plugin_ops.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "config/open_rule.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/german_os_error.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "platform/protect.hpp"
#include "platform/regular_file.hpp"
#include "platform/utf8.hpp"

namespace morvik {

namespace fs = std::filesystem;

namespace {

// For required arguments: a missing key or a value that is not a string throws, and guarded turns
// the message into the rejected answer.
std::string arg_text(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    throw std::runtime_error(std::string("missing or invalid argument `") + key + "`");
  return args[key].get<std::string>();
}

// A missing flag or one that is not a boolean counts as false, so a text "true" does not switch on
// a recursive removal.
bool arg_flag(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// Keeps the permission bits and drops the file type, so a whole st_mode as reported by stat can be
// passed back: 0100644 becomes 0644. A negative or non-integer mode counts as not given.
std::optional<unsigned> arg_mode(const Json& args) {
  if (args.is_object() && args.contains("mode") && args["mode"].is_number_integer() && args["mode"].get<int64_t>() >= 0)
    return static_cast<unsigned>(args["mode"].get<int64_t>()) & 0777u;
  return std::nullopt;
}

// Full groups take the fast loop: TWFu has the values 19, 22, 5 and 46, which join to 0x4D616E,
// the text Man. With TWE= the '=' has no value, so the slow loop takes over, writes M after the
// second character and a after the third, then stops.
std::string decode_base64(const std::string& in) {
  // Six-bit value of each Base64 character, -1 for every other byte.
  static const auto values = [] {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(chars[i])] = static_cast<int8_t>(i);
    return v;
  }();
  // Four characters at a time while no padding or bad byte is in sight;
  // the rest one at a time, stopping at the first '='.
  std::string out(in.size() / 4 * 3 + 3, '\0');
  // The buffer holds three bytes for each full group and three spare, which covers whatever the
  // slow loop adds; the resize at the end cuts it to the bytes written.
  char* o = out.data();
  const char* p = in.data();
  const char* end = p + in.size();
  while (end - p >= 4) {
    int a = values[static_cast<unsigned char>(p[0])], b = values[static_cast<unsigned char>(p[1])],
        c = values[static_cast<unsigned char>(p[2])], d = values[static_cast<unsigned char>(p[3])];
    // One -1 among the four makes the whole OR negative, so a single test finds padding or a bad
    // byte. The group is then left unread for the slow loop, which tells the two apart.
    if ((a | b | c | d) < 0) break;
    uint32_t v = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) | (static_cast<uint32_t>(c) << 6) |
                 static_cast<uint32_t>(d);
    *o++ = static_cast<char>(v >> 16);
    *o++ = static_cast<char>(v >> 8);
    *o++ = static_cast<char>(v);
    p += 4;
  }
  // bits starts at -8 and grows by 6 per character; a byte is ready once it reaches zero or more,
  // and bits then says how far val must be shifted.
  int val = 0, bits = -8;
  for (; p < end; ++p) {
    char c = *p;
    if (c == '=') break;
    int pos = values[static_cast<unsigned char>(c)];
    // Blanks and line breaks have no value either, so wrapped Base64 text is refused as a whole.
    if (pos < 0) throw std::runtime_error("invalid Base64 data");
    // The mask keeps the last 24 bits, enough for the next byte, so val cannot overflow on long
    // input.
    val = ((val << 6) + pos) & 0xFFFFFF;
    bits += 6;
    if (bits >= 0) {
      *o++ = static_cast<char>((val >> bits) & 0xFF);
      bits -= 8;
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

// What `stat` (following a symbolic link) or `lstat` (the link itself) reports
// of one entry. `mode` is the whole st_mode (type and permission bits).
Outcome stat_entry(const std::string& path, bool follow) {
  struct stat st{};
  // With follow set, a link is described by its target and isSymlink is false; a dangling link
  // then fails. Without it the link itself is reported.
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
    return Outcome::failure(platform::german_os_error(errno, platform::Access::Read));
  // Whole milliseconds since the epoch: 5 s and 250000000 ns give 5250.
  auto ms = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
  return Outcome::success(Json{{"isFile", S_ISREG(st.st_mode)},
                               {"isDirectory", S_ISDIR(st.st_mode)},
                               {"isSymlink", S_ISLNK(st.st_mode)},
                               {"size", static_cast<uint64_t>(st.st_size)},
                               {"mtime", ms(st.st_mtim)},
                               {"mode", static_cast<uint32_t>(st.st_mode)},
                               {"uid", static_cast<uint32_t>(st.st_uid)},
                               {"gid", static_cast<uint32_t>(st.st_gid)}});
}

// Moves a file or a folder to a new name; both paths must lie in the scope.
// A stored file that cannot be read is kept aside this way, whatever it holds.
Outcome rename_entry(const PluginContext& ctx, const Json& args) {
  std::string from = arg_text(args, "oldPath"), to = arg_text(args, "newPath");
  // Both paths are checked before anything is moved, so a refused target leaves the source where
  // it was.
  for (const auto* p : {&from, &to})
    if (auto refusal = config::check_fs_path(*ctx.table, ctx.folders, *p)) return Outcome::failure(*refusal);
  if (::rename(from.c_str(), to.c_str()) != 0) return Outcome::failure(platform::german_os_error(errno, platform::Access::Write));
  return Outcome::success();
}

Outcome fs_operation(const PluginContext& ctx, const std::string& op, const Json& args) {
  if (op == "rename") return rename_entry(ctx, args);
  std::string path = arg_text(args, "path");
  if (auto refusal = config::check_fs_path(*ctx.table, ctx.folders, path)) return Outcome::failure(*refusal);
  std::error_code ec;
  // Looks at the link itself, so a dangling symbolic link counts as existing.
  if (op == "exists") return Outcome::success(fs::exists(fs::symlink_status(path, ec)));
  if (op == "mkdir") {
    auto mode = arg_mode(args).value_or(0755);
    if (arg_flag(args, "recursive")) {
      fs::path so_far;
      // Creates one level after another: /a/b is tried as /, /a and /a/b. EEXIST is passed over
      // because the upper levels are usually there already; without the recursive flag an existing
      // folder is an error.
      for (const auto& part : fs::path(path)) {
        so_far /= part;
        if (::mkdir(so_far.c_str(), platform::private_file_mode(so_far, mode)) != 0 && errno != EEXIST)
          return Outcome::failure(platform::german_os_error(errno, platform::Access::Write));
      }
    } else if (::mkdir(path.c_str(), platform::private_file_mode(path, mode)) != 0) {
      return Outcome::failure(platform::german_os_error(errno, platform::Access::Write));
    }
    return Outcome::success();
  }
  if (op == "read_text_file") {
    // Bounded as the file commands' reads: a pipe or a huge file would hold
    // this call, and with it the window, for good.
    platform::BoundedRead read = platform::read_regular_file(path);
    // A missing file is reported with the system's own error text; the other refusals get a text
    // built from the path and the read result.
    if (read.refusal == platform::ReadRefusal::Missing) return Outcome::failure(platform::german_os_error(read.error, platform::Access::Read));
    if (read.refusal != platform::ReadRefusal::None) return Outcome::failure(platform::refusal_text(path, read));
    return Outcome::success(platform::utf8_lossy(read.bytes));
  }
  if (op == "write_text_file" || op == "write_file") {
    // `data` is Base64 text, or the bytes themselves when the page posted
    // them as a call request's body.
    const bool raw = op == "write_file" && args.contains("data") && args["data"].is_binary();
    std::string decoded;
    if (!raw) decoded = op == "write_file" ? decode_base64(arg_text(args, "data")) : arg_text(args, "contents");
    // A view, so that bytes posted by the page are written without a copy. It points into decoded
    // or into args, and both outlive the write.
    std::string_view content = decoded;
    if (raw) {
      const auto& bytes = args["data"].get_binary();
      content = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    if (auto e = platform::write_file_atomic(path, content, arg_mode(args).value_or(0644)))
      return Outcome::failure(platform::german_os_error(e, platform::Access::Write));
    // Runs when the caller named a mode; the default of 0644 is used for the write alone.
    if (auto mode = arg_mode(args)) ::chmod(path.c_str(), platform::private_file_mode(path, *mode));
    return Outcome::success();
  }
  if (op == "remove") {
    auto st = fs::symlink_status(path, ec);
    // Checked here because fs::remove reports a missing path by returning false and leaves ec
    // clear, which would look like success.
    if (!fs::exists(st)) return Outcome::failure(platform::german_os_error(ENOENT, platform::Access::Write));
    // The status is that of the link itself, so a symbolic link to a folder is not a directory
    // here and only the link is removed. A folder without the recursive flag goes to fs::remove,
    // which fails unless it is empty.
    if (fs::is_directory(st) && arg_flag(args, "recursive"))
      fs::remove_all(path, ec);
    else
      fs::remove(path, ec);
    if (ec) return Outcome::failure(platform::german_os_error(ec, platform::Access::Write));
    return Outcome::success();
  }
  if (op == "read_dir") {
    Json list = Json::array();
    // An error in opening or advancing ends the loop with ec set, and the check after it then
    // drops the partial list.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      auto st = it->symlink_status();
      // The entry's own tests follow links while st does not, so a link to a folder has both
      // isDirectory and isSymlink true.
      list.push_back(Json{{"name", it->path().filename().string()},
                          {"isDirectory", it->is_directory()},
                          {"isFile", it->is_regular_file()},
                          {"isSymlink", fs::is_symlink(st)}});
    }
    if (ec) return Outcome::failure(platform::german_os_error(ec, platform::Access::Read));
    return Outcome::success(list);
  }
  if (op == "stat" || op == "lstat") return stat_entry(path, op == "stat");
  return Outcome::failure("Nicht verfuegbar auf dieser Plattform: plugin:fs|" + op);
}

Outcome resolve_directory(const PluginContext& ctx, const Json& args) {
  std::string which = arg_text(args, "directory");
  // A folder that could not be determined is empty and falls through to the failure, so the page
  // does not get an empty path as an answer.
  if (which == "home" && !ctx.folders.home.empty()) return Outcome::success(ctx.folders.home.string());
  if (which == "appData" && !ctx.folders.app_data.empty()) return Outcome::success(ctx.folders.app_data.string());
  return Outcome::failure("Unbekannter Ordner: " + which);
}

Outcome execute_program(const PluginContext& ctx, const std::vector<uint64_t>& scopes, const Json& args) {
  std::string name = arg_text(args, "program");
  config::ShellEntry entry;
  if (auto refusal = config::check_shell_program(*ctx.table, scopes, name, entry)) return Outcome::failure(*refusal);
  std::string program;
  // An entry without a fixed command is looked up through the discovered_claude callback; when
  // that is unset or finds nothing, the call fails before a process is started.
  if (entry.cmd) {
    program = *entry.cmd;
  } else {
    auto found = ctx.discovered_claude ? ctx.discovered_claude() : std::nullopt;
    if (!found) return Outcome::failure("program not found: " + name);
    program = *found;
  }
  platform::ProcessSpec spec;
  // The program itself is the first element of argv. Elements of args that are not text are
  // skipped, so "-p", 5, "x" passes on -p and x.
  spec.argv.push_back(program);
  if (args.contains("args") && args["args"].is_array())
    for (const auto& a : args["args"])
      if (a.is_string()) spec.argv.push_back(a.get<std::string>());
  if (args.contains("cwd") && args["cwd"].is_string()) spec.cwd = args["cwd"].get<std::string>();
  platform::CaptureResult r;
  std::string error;
  if (!platform::run_capture(spec, {}, r, error)) return Outcome::failure(error);
  Json out = Json::object();
  // Codes from 128 up are split off as signals: 3 gives code 3 and signal null, while 137 gives
  // code null and signal 9. Without an exit code both are null.
  out["code"] = r.exit_code && *r.exit_code < 128 ? Json(*r.exit_code) : Json();
  out["signal"] = r.exit_code && *r.exit_code >= 128 ? Json(*r.exit_code - 128) : Json();
  if (r.exit_code && *r.exit_code >= 128) out["code"] = nullptr;
  out["stdout"] = r.stdout_text;
  out["stderr"] = r.stderr_text;
  return Outcome::success(out);
}

void answer(Reply& reply, const Outcome& o) {
  if (o.ok)
    reply.resolve(dump_compact(o.value));
  else
    reply.reject(o.error);
}

// Turns an exception into a failed Outcome, so that answer still runs and the page is not left
// without a reply.
Outcome guarded(const std::function<Outcome()>& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return Outcome::failure(e.what());
  }
}

constexpr size_t kMaxCorsOrigins = 64;

}  // namespace

const std::vector<std::string>& loopback_cors_patterns() {
  static const std::vector<std::string> patterns = {"http://127.0.0.1/*", "http://localhost/*"};
  return patterns;
}

// The result begins with the loopback patterns, followed by one pattern per new host. The port is
// matched but not carried over, so origins that differ only in their port share a pattern. One bad
// entry refuses the whole list, with the reason in error.
std::optional<std::vector<std::string>> cors_allowlist_for(const Json& origins, std::string& error) {
  if (!origins.is_array()) {
    error = "missing or invalid argument `origins`";
    return std::nullopt;
  }
  // Counted before any entry is examined: 64 are accepted, 65 refused.
  if (origins.size() > kMaxCorsOrigins) {
    error = "Zu viele Urspruenge: " + std::to_string(origins.size());
    return std::nullopt;
  }
  // A host of letters, digits, dots and hyphens or a bracketed IPv6 address:
  // nothing that the web view would read as a wildcard or a path.
  static const std::regex origin_form(R"(^(https?)://([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?/?$)");
  std::vector<std::string> patterns = loopback_cors_patterns();
  for (const auto& entry : origins) {
    std::smatch m;
    // An entry that is not text is dumped as JSON, so the error message can still show it.
    const std::string text = entry.is_string() ? entry.get<std::string>() : entry.dump();
    // The order of the tests matters: m is filled by a successful match, and its second group then
    // has at least one character, so front and back are defined.
    if (!entry.is_string() || !std::regex_match(text, m, origin_form) || m[2].str().front() == '.' ||
        m[2].str().back() == '.') {
      error = "Ungueltiger Ursprung: " + text;
      return std::nullopt;
    }
    std::string host = m[2].str();
    // Lower case makes two spellings of one host the same pattern for the duplicate test below.
    // The parameter is unsigned char because tolower is undefined for negative values.
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string pattern = m[1].str() + "://" + host + "/*";
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) patterns.push_back(pattern);
  }
  return patterns;
}

void run_plugin_operation_queued(App& app, PluginContext ctx, std::string id, Json args,
                                 std::shared_ptr<Reply> reply) {
  // The task owns its context, id, arguments and reply, since the caller may have returned by the
  // time it runs; app is held by reference and must outlive the queue.
  app.runtime().post_ordered(
      [&app, ctx = std::move(ctx), id = std::move(id), args = std::move(args), reply = std::move(reply)] {
        run_plugin_operation(app, ctx, id, args, reply);
      });
}

config::ScopeFolders current_scope_folders() {
  // A folder the platform cannot name stays empty.
  config::ScopeFolders f;
  if (auto h = platform::home_dir()) f.home = *h;
  if (auto a = platform::app_data_dir()) f.app_data = *a;
  return f;
}

void run_plugin_operation(App& app, const PluginContext& ctx, const std::string& id, const Json& args,
                          std::shared_ptr<Reply> reply) {
  std::vector<uint64_t> scopes;
  // Comes before the id is split and before any argument is read, so a refused operation has no
  // effect beyond its rejection.
  if (auto refusal = config::check_operation(*ctx.table, id, ctx.caller, &scopes)) {
    reply->reject(*refusal);
    return;
  }
  // The first 7 characters are the prefix "plugin:". In plugin:fs|read_dir the bar is at index 9,
  // so the two characters from index 7 give fs and the rest gives read_dir.
  auto bar = id.find('|');
  std::string plugin = id.substr(7, bar - 7), op = id.substr(bar + 1);
  if (plugin == "shell" && op == "execute") {
    // Waiting for the program could take long and would hold up the calling thread or the ordered
    // queue. The captures are copies because ctx and args are references that may end with this
    // call; the answer comes from the runtime's thread.
    app.runtime().post_blocking([ctx, scopes, args, reply] {
      answer(*reply, guarded([&] { return execute_program(ctx, scopes, args); }));
    });
    return;
  }
  answer(*reply, guarded([&]() -> Outcome {
    if (plugin == "fs") return fs_operation(ctx, op, args);
    if (plugin == "path" && op == "resolve_directory") return resolve_directory(ctx, args);
    if (plugin == "app" && op == "version") return Outcome::success(ctx.app_version);
    if (plugin == "app" && op == "name") return Outcome::success(ctx.app_name);
    if (plugin == "app" && op == "identifier") return Outcome::success(ctx.app_identifier);
    if (plugin == "shell" && op == "open") {
      std::string target = arg_text(args, "path");
      if (!config::matches_open_rule(target)) return Outcome::failure("Ziel nicht erlaubt: " + target);
      // The opener reports its reason as text, and an empty text means the target was opened.
      // Without an opener the call fails too.
      std::string why = ctx.open_target ? ctx.open_target(target) : "no opener";
      if (!why.empty()) return Outcome::failure("Oeffnen fehlgeschlagen: " + why);
      return Outcome::success();
    }
    if (plugin == "protect" && op == "protect") return Outcome::success(platform::protect_secret(arg_text(args, "value")));
    if (plugin == "protect" && op == "unprotect") {
      auto plain = platform::unprotect_secret(arg_text(args, "value"));
      if (!plain) return Outcome::failure("Entschluesseln fehlgeschlagen");
      return Outcome::success(*plain);
    }
    if (plugin == "cors" && op == "allow_origins") {
      std::string error;
      // A missing list is passed as JSON null, which is no array and so gives the same error as a
      // list of the wrong type.
      auto patterns = cors_allowlist_for(args.is_object() && args.contains("origins") ? args["origins"] : Json(), error);
      if (!patterns) return Outcome::failure(error);
      if (ctx.set_cors_allowlist) ctx.set_cors_allowlist(*patterns);
      return Outcome::success();
    }
    // Reached by an id that passed the check but has no handler here.
    return Outcome::failure("Nicht verfuegbar auf dieser Plattform: " + id);
  }));
}

}  // namespace morvik
