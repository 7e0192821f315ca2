/*
 * Starts the helper as a child process, feeds it one JSON object and waits for its exit within a
 * time limit. run_helper does this for every mode; list_windows builds on it and hands the printed
 * text to parse_window_list. Output and exit state arrive through callbacks into a mutex-guarded
 * record shared with the waiting call. Text is decoded and trimmed before a caller sees it, and a
 * non-zero exit code is left for the caller to judge.
 */
#include "commands/desktop/automation_runner.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/process.hpp"
#include "platform/settings.hpp"
#include "platform/utf8.hpp"

namespace morvik::automation {

namespace fs = std::filesystem;

namespace {

std::string default_helper_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Two parent steps lead from the program to its prefix: /opt/m/bin/app gives
    // /opt/m/share/morvik-desktop/automation_helper.py.
    fs::path installed = exe.parent_path().parent_path() / "share" / "morvik-desktop" / "automation_helper.py";
    if (fs::exists(installed, ec)) return installed.string();
  }
  return (fs::path(__FILE__).parent_path() / "helpers" / "automation_helper.py").string();
}

std::string default_python() {
  // Debian's own interpreter carries the GObject bindings (python3-gi);
  // another python3 earlier on PATH may not.
  if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  return "python3";
}

// Decodes one UTF-8 sequence at `i`; returns its code point and advances `i`.
char32_t next_code_point(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte, so i never passes the end and
  // still advances.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  // Each continuation byte adds six bits: E2 80 83 gives 2, then 0x80, then 0x2003, which is a
  // space.
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool parse_window_list(const std::string& text, bool x11, std::vector<WindowInfo>& out, std::string& error) {
  Json list = Json::parse(text, nullptr, false);
  // Unparsable text, empty output included, is no array and therefore an error, not an empty
  // window list.
  if (!list.is_array()) {
    error = "PowerShell Fehler: unlesbare Fensterliste: " + text;
    return false;
  }
  for (const auto& w : list) {
    if (!w.is_object() || !w.contains("name") || !w["name"].is_string()) continue;
    WindowInfo info;
    info.name = w["name"].get<std::string>();
    info.ref = w;
    if (x11 && w.contains("id") && w["id"].is_number_unsigned()) info.x_id = w["id"].get<uint64_t>();
    out.push_back(std::move(info));
  }
  return true;
}

bool list_windows(std::string_view mode, bool x11, std::vector<WindowInfo>& out, std::string& error) {
  HelperOutput o;
  if (!run_helper(mode, Json::object(), std::chrono::seconds(30), o, error)) return false;
  if (o.exit_code != 0) {
    error = "PowerShell Fehler: " + trim_unicode(o.stderr_text);
    return false;
  }
  return parse_window_list(o.stdout_text, x11, out, error);
}

}  // namespace

std::string xdotool_program() { return platform::setting("xdotool", "xdotool"); }
std::string import_program() { return platform::setting("import", "import"); }

std::string trim_unicode(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end) {
    size_t i = begin;
    if (!is_unicode_space(next_code_point(text, i))) break;
    begin = i;
  }
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t i = start;
    // The backward step may land on a space followed by a stray continuation byte; then i stops
    // short of end, and trimming ends there instead of cutting unread bytes.
    if (!is_unicode_space(next_code_point(text, i)) || i != end) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

bool run_helper(std::string_view mode, const Json& values, std::chrono::milliseconds limit, HelperOutput& out,
                std::string& error) {
  platform::ProcessSpec spec;
  spec.argv = {platform::setting("automation_python", default_python()),
               platform::setting("automation_helper", default_helper_path()), std::string(mode)};
  spec.pipe_stdin = true;

  // Held through a shared_ptr by each callback, because after a time-out this call returns while a
  // callback may still run.
  struct Collected {
    std::mutex mutex;
    std::condition_variable cv;
    std::string out, err;
    std::optional<int32_t> code;
    bool done = false;
  };
  auto collected = std::make_shared<Collected>();
  platform::Child::Callbacks callbacks;
  callbacks.on_stdout = [collected](std::string_view bytes) {
    std::lock_guard lock(collected->mutex);
    collected->out.append(bytes);
  };
  callbacks.on_stderr = [collected](std::string_view bytes) {
    std::lock_guard lock(collected->mutex);
    collected->err.append(bytes);
  };
  callbacks.on_exit = [collected](std::optional<int32_t> code) {
    std::lock_guard lock(collected->mutex);
    collected->code = code;
    collected->done = true;
    collected->cv.notify_all();
  };
  std::string start_error;
  auto child = platform::Child::spawn(spec, std::move(callbacks), start_error);
  if (!child) {
    error = "PowerShell Fehler: " + start_error;
    return false;
  }
  // A helper that ends before reading its values closes the pipe; what it
  // printed still decides.
  // Written beside the wait, so a helper that never reads cannot block us.
  std::thread([child, data = dump_compact(values)] {
    child->write_stdin(data);
    // Closing the pipe gives the helper its end of input.
    child->close_stdin();
  }).detach();

  uint64_t setting_ms = 0;
  std::string configured = platform::setting("automation_timeout_ms", "180000");
  auto res = std::from_chars(configured.data(), configured.data() + configured.size(), setting_ms);
  // Unreadable, zero or too large settings fall back to 180000. The setting can only shorten the
  // caller's limit: 700 turns the 30 s of a window listing into 700 ms.
  if (res.ec != std::errc() || setting_ms == 0) setting_ms = 180000;
  limit = std::min(limit, std::chrono::milliseconds(static_cast<int64_t>(std::min<uint64_t>(setting_ms, 1ull << 40))));

  std::unique_lock lock(collected->mutex);
  // Testing done covers an exit that came before the wait as well as spurious wake-ups.
  if (!collected->cv.wait_for(lock, limit, [&] { return collected->done; })) {
    // The callbacks need this mutex, so it is released before the helper is stopped; otherwise
    // on_exit would block.
    lock.unlock();
    child->kill_group(std::chrono::milliseconds(500));
    out.timed_out = true;
    // The limit is rounded up to whole seconds: (700 + 999) / 1000 gives 1, so a short limit is
    // not shown as 0 s.
    error = "PowerShell Fehler: Das Hilfsprogramm hat nach " +
            std::to_string((limit.count() + 999) / 1000) + " s nicht geantwortet und wurde beendet";
    return false;
  }
  out.stdout_text = trim_unicode(platform::utf8_lossy(collected->out));
  out.stderr_text = platform::utf8_lossy(collected->err);
  // An exit without a code becomes -1, which list_windows treats as a failure like other non-zero
  // codes.
  out.exit_code = collected->code.value_or(-1);
  return true;
}

bool list_accessible_windows(std::vector<WindowInfo>& out, std::string& error) {
  return list_windows("windows", false, out, error);
}

bool list_x_windows(std::vector<WindowInfo>& out, std::string& error) {
  return list_windows("x-windows", true, out, error);
}

}  // namespace morvik::automation
